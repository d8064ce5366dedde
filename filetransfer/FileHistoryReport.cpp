#include "filetransfer/FileHistoryReport.h"

#include <curl/curl.h>

#include <cctype>
#include <mutex>

#include "base/Exception.h"
#include "base/TextCodec.h"
#include "session/MachineSettings.h"
#include "base/log/AppLog.h"
#include "session/proxy/CurlProxy.h"

namespace {

// The answer is kept up to this size; the rest is dropped.
constexpr size_t kMaxAnswer = 1024 * 1024;
constexpr long kPostTimeoutMs = 20000;

std::string urlEncode(const std::string &v) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : v) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(char(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

size_t collect(char *data, size_t size, size_t n, void *user) {
  auto *out = static_cast<std::string *>(user);
  size_t k = size * n;
  // The answer is a short result text: a service that sends more than the
  // bound is not answering, and reading it to its end could take for ever.
  if (k > kMaxAnswer - out->size()) return 0;
  out->append(data, k);
  return k;
}

std::string trim(const std::string &s) {
  size_t a = s.find_first_not_of(" \t\r\n\v\f");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n\v\f");
  return s.substr(a, b - a + 1);
}

void curlInitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::string buildHistoryBody(const FileHistorySettings &s, const std::string &fileName, uint64_t fileSize,
                             int action, const std::string &startTime, const std::string &endTime) {
  return "sptid=" + urlEncode(s.sptid) + "&reportnum=" + std::to_string(s.reportnum) +
         "&accesscode=" + std::to_string(s.accesscode) + "&rc_start_time=" + urlEncode(s.starttime) +
         "&fh_file_name=" + urlEncode(fileName) + "&fh_file_size=" + std::to_string(fileSize) +
         "&action_type=" + std::to_string(action) + "&start_time=" + urlEncode(startTime) +
         "&end_time=" + urlEncode(endTime);
}

bool CWinInetUtil::Excute(const std::string &body, const std::string &host, int port, const std::string &path,
                          bool secure, std::string &output) {
  curlInitOnce();
  output.clear();
  CURL *curl = curl_easy_init();
  if (!curl) {
    output = formatString("[CWinInetUtil::Excute] session connect fail <input : %s><error : %d>\r\n", body.c_str(), 0);
    return false;
  }
  std::string url = std::string(secure ? "https://" : "http://") + host + ":" + std::to_string(port) +
                    (path.empty() || path[0] != '/' ? "/" : "") + path;
  std::string answer;
  curl_slist *headers = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
  // A peer that sends nothing for 5 s ends the request, as the send and
  // receive time-outs did.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 5L);
  // A peer that trickles a few bytes now and then passes the speed check:
  // the whole post has a bound of its own, since it holds the transfer
  // queue that reports the file.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kPostTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  // The proxy every other connection of the viewer takes (the proxy
  // settings, else the system's configuration), never curl's own reading
  // of the environment: no proxy means straight to the server.
  const ProxySettings proxy = readProxySettings(systemProxySearch);
  if (secure) {
    bool insecure = MachineSettings::readDword("AllowInsecureTls").value_or(0) == 1;
    if (insecure) {
      curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
      curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    } else if (auto ca = MachineSettings::readString("TlsCaFile"); ca && !ca->empty()) {
      // The extra CA joins the system's trusted ones (the folder of
      // hashed system certificates stays in use beside the file).
      curl_easy_setopt(curl, CURLOPT_CAINFO, ca->c_str());
      curl_easy_setopt(curl, CURLOPT_CAPATH, "/etc/ssl/certs");
    }
  }
  CURLcode rc = CURLE_OK;
  // Two further attempts when the connection cannot be made.
  for (int attempt = 0; attempt < 3; ++attempt) {
    answer.clear();
    rc = curlproxy::perform(curl, proxy, 5000L);
    if (rc != CURLE_COULDNT_CONNECT) break;
  }
  long status = 0;
  bool ok = false;
  if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_OPERATION_TIMEDOUT ||
      rc == CURLE_SSL_CONNECT_ERROR || rc == CURLE_PEER_FAILED_VERIFICATION) {
    output = formatString("[CWinInetUtil::Excute] session connect fail <input : %s><error : %d>\r\n", body.c_str(),
                          int(rc));
    writeAppLog("[CWinInetUtil::Excute] %s", curl_easy_strerror(rc));
  } else if (rc != CURLE_OK) {
    output = formatString("[CWinInetUtil::Excute] send request fail <input : %s><error : %d>\r\n", body.c_str(),
                          int(rc));
    writeAppLog("[CWinInetUtil::Excute] %s", curl_easy_strerror(rc));
  } else if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) {
    output = formatString("[CWinInetUtil::Excute] query info status code fail <input : %s><error : %d>\r\n",
                          body.c_str(), 0);
  } else if (status != 200) {
    output = formatString("[CWinInetUtil::Excute] verify status code fail <input : %s><statusCode : %d>\r\n",
                          body.c_str(), int(status));
  } else {
    // The whole answer is decoded at once, so a character split between
    // two reads stays whole.
    output = trim(textcodec::utf16ToUtf8(textcodec::utf8ToUtf16(answer)));
    ok = true;
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return ok;
}

bool postFileHistory(const FileHistorySettings &s, const std::string &fileName, uint64_t fileSize, int action,
                     const std::string &startTime, const std::string &endTime) {
  std::string body = buildHistoryBody(s, fileName, fileSize, action, startTime, endTime);
  std::string output;
  bool ok = CWinInetUtil::Excute(body, s.webHost, s.webPort, s.subUrl, s.useHttps, output);
  if (ok) writeAppLog("Send FileTransfer History  Success [result : %s]", output.c_str());
  else writeAppLog("Send FileTransfer History Fail [result : %s]", output.c_str());
  return ok;
}
