/*
 * Sends real HTTP requests over loopback with libcurl and compares what the client gets back with
 * what the service recorded. The in-process tests start a WebService, build URLs from its base
 * address and then inspect its request list by arrival order. The last test runs the separate
 * program as a child process and reaches it only through HTTP, a port file, a dump file and a
 * signal.
 */
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "sim/web/WebService.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/tirv-web-XXXXXX";
    // mkdtemp overwrites the X characters in place, so the template must be a writable array; path
    // copies the result before the array goes away.
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

struct Reply {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
};

// libcurl may deliver one body in several pieces, hence the append. Returning anything but the
// full byte count would abort the transfer.
size_t collect(char *data, size_t size, size_t n, void *user) {
  static_cast<std::string *>(user)->append(data, size * n);
  return size * n;
}

// One request through libcurl, the client the viewer uses.
struct Client {
  CURL *curl = curl_easy_init();
  curl_slist *headers = nullptr;
  curl_mime *mime = nullptr;
  // libcurl keeps pointers to the header list and the mime tree, so both must live until the
  // transfer is over.
  ~Client() {
    curl_slist_free_all(headers);
    if (mime) curl_mime_free(mime);
    curl_easy_cleanup(curl);
  }
  Reply perform(const std::string &url) {
    Reply r;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r.body);
    // Bypasses any proxy set in the environment, which could otherwise intercept the loopback
    // requests.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (mime) curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
    r.code = curl_easy_perform(curl);
    // Without a response the status stays 0, so a transport failure shows in code and not as an
    // HTTP status.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
    return r;
  }
};

Reply get(const std::string &url) { return Client().perform(url); }

Reply postForm(const std::string &url, const std::string &body) {
  Client c;
  c.headers = curl_slist_append(c.headers, "Content-Type: application/x-www-form-urlencoded");
  // Setting this option makes the request a POST, even with an empty body. The text is not copied
  // and its length is taken up to the first NUL, so body must outlive perform().
  curl_easy_setopt(c.curl, CURLOPT_POSTFIELDS, body.c_str());
  return c.perform(url);
}

nlohmann::json parseJson(const std::string &text) { return nlohmann::json::parse(text); }

}  // namespace

// The three kinds of request the viewer makes arrive whole in the record.
TEST(WebService, RecordsFormPostsMultipartUploadsAndTheAddressRequest) {
  WebService web;
  ASSERT_NE(web.start(), 0);

  Reply form = postForm(web.baseUrl() + "/history/add?x=1",
                        "sptid=S1&reportnum=7&fh_file_name=a b&c.txt&enc=%41%2b+z");
  EXPECT_EQ(form.code, CURLE_OK);
  EXPECT_EQ(form.status, 200);

  std::string jpeg(70000, '\0');
  // Multiplying by 7 runs through all 256 byte values, including NUL, CR and LF, so the upload
  // catches code that treats content as text.
  for (size_t i = 0; i < jpeg.size(); ++i) jpeg[i] = static_cast<char>(i * 7);
  {
    Client c;
    c.mime = curl_mime_init(c.curl);
    curl_mimepart *p = curl_mime_addpart(c.mime);
    curl_mime_name(p, "accesscode");
    curl_mime_data(p, "42", CURL_ZERO_TERMINATED);
    p = curl_mime_addpart(c.mime);
    curl_mime_name(p, "file");
    curl_mime_filename(p, "3_forUpdate.jpg");
    curl_mime_type(p, "image/jpeg");
    // The explicit length is required: the first byte is already 0, so a zero-terminated copy
    // would be empty.
    curl_mime_data(p, jpeg.data(), jpeg.size());
    Reply up = c.perform(web.baseUrl() + "/upload");
    EXPECT_EQ(up.status, 200);
  }
  {
    Client c;
    c.headers = curl_slist_append(c.headers, "QMT_Token: tok");
    Reply api = c.perform(web.baseUrl() + WebService::managerApiPath());
    EXPECT_EQ(api.status, 200);
    EXPECT_EQ(parseJson(api.body).at("data").get<std::string>(), "127.0.0.1");
  }

  auto all = web.requests();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].method, "POST");
  EXPECT_EQ(all[0].path, "/history/add");
  EXPECT_EQ(all[0].query, "x=1");
  EXPECT_EQ(all[0].body, "sptid=S1&reportnum=7&fh_file_name=a b&c.txt&enc=%41%2b+z");
  // Unencoded values split at '&', as any form reader would.
  EXPECT_EQ(all[0].field("fh_file_name"), "a b");
  // %41 gives A and %2b gives a literal plus, while the bare plus becomes a space. Turning pluses
  // into spaces after percent-decoding would lose the encoded one.
  EXPECT_EQ(all[0].field("enc"), "A+ z");
  EXPECT_EQ(all[0].field("reportnum"), "7");

  EXPECT_EQ(all[1].field("accesscode"), "42");
  const WebService::Part *file = all[1].part("file");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->fileName, "3_forUpdate.jpg");
  EXPECT_EQ(file->contentType, "image/jpeg");
  EXPECT_EQ(file->content, jpeg);
  // bodySize covers the whole multipart body, with boundaries, part headers and the other field,
  // so it must exceed the file alone.
  EXPECT_GT(all[1].bodySize, jpeg.size());

  EXPECT_EQ(all[2].method, "GET");
  EXPECT_EQ(all[2].header("qmt_token"), "tok");

  // The JSON dump tells the same.
  auto dump = parseJson(web.dumpJson());
  auto &requests = dump.at("requests");
  ASSERT_EQ(requests.size(), 3u);
  const auto &upload = requests.at(1);
  EXPECT_EQ(upload.at("path").get<std::string>(), "/upload");
  // Without this flag the loop would pass silently if the dump had no part named file.
  bool sawFile = false;
  for (const auto &part : upload.at("parts"))
    if (part.at("name").get<std::string>() == "file") {
      sawFile = true;
      EXPECT_EQ(part.at("size").get<size_t>(), jpeg.size());
      EXPECT_EQ(part.at("fileName").get<std::string>(), "3_forUpdate.jpg");
    }
  EXPECT_TRUE(sawFile);
}

// Per path: 404, stall until released or stopped; other paths unaffected.
TEST(WebService, AnswersNotFoundAndStallsPerPath) {
  WebService web;
  ASSERT_NE(web.start(), 0);
  web.setMode("/missing", WebService::Mode::NotFound);
  web.setMode("/slow", WebService::Mode::Stall);
  web.setAnswer("/custom", "{\"a\":1}", "application/json", 201);

  EXPECT_EQ(get(web.baseUrl() + "/missing").status, 404);
  Reply custom = get(web.baseUrl() + "/custom");
  EXPECT_EQ(custom.status, 201);
  EXPECT_EQ(custom.body, "{\"a\":1}");

  Reply stalled;
  std::thread slow([&] { stalled = get(web.baseUrl() + "/slow"); });
  // The third request is /slow, after /missing and /custom; it has to be recorded while its reply
  // is still held back.
  ASSERT_TRUE(web.waitForRequests(3, 10s));
  // Being recorded does not yet mean being counted as stalled, so this polls for up to 5 seconds
  // (500 times 10 ms).
  for (int i = 0; i < 500 && web.stalledCount() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(web.stalledCount(), 1);
  EXPECT_EQ(get(web.baseUrl() + "/other").status, 200);  // the rest keeps answering
  // Must come before the join, which would otherwise wait on a reply that is still held. Only
  // after the join may this thread read stalled.
  web.setMode("/slow", WebService::Mode::Answer);
  slow.join();
  EXPECT_EQ(stalled.status, 200);

  // A stall that is never released ends with stop().
  web.setMode("*", WebService::Mode::Stall);
  std::thread held([&] { stalled = get(web.baseUrl() + "/anything"); });
  for (int i = 0; i < 500 && web.stalledCount() == 0; ++i) std::this_thread::sleep_for(10ms);
  web.stop();
  held.join();
  EXPECT_EQ(web.stalledCount(), 0);
}

// HTTPS with a certificate made for the test: verified against it as CA,
// refused without it.
TEST(WebService, ServesHttpsWithAGeneratedCertificate) {
  // Declared before the service so that it is destroyed after it, keeping the certificate
  // directory in place while the service exists.
  TempDir dir;
  std::string cert, key;
  ASSERT_TRUE(makeTestCertificate(dir.path.string(), &cert, &key));
  WebService web(cert, key);
  ASSERT_NE(web.start(), 0);
  EXPECT_TRUE(web.tls());

  {
    Client c;
    curl_easy_setopt(c.curl, CURLOPT_CAINFO, cert.c_str());
    Reply r = c.perform(web.baseUrl() + WebService::managerApiPath());
    EXPECT_EQ(r.code, CURLE_OK) << curl_easy_strerror(r.code);
    EXPECT_EQ(r.status, 200);
  }
  {
    Client c;
    // Both the CA file and the CA directory are replaced, so the machine's own trust store plays
    // no part in the outcome.
    curl_easy_setopt(c.curl, CURLOPT_CAINFO, "/dev/null");
    curl_easy_setopt(c.curl, CURLOPT_CAPATH, dir.path.c_str());
    Reply r = c.perform(web.baseUrl() + "/x");
    EXPECT_NE(r.code, CURLE_OK);
  }
  auto all = web.requests();
  ASSERT_GE(all.size(), 1u);
  EXPECT_TRUE(all[0].tls);
}

// The program: reports its port, switches modes over HTTP, dumps to a file
// and ends on SIGTERM.
TEST(WebService, ProgramRecordsToItsDumpFile) {
  TempDir dir;
  fs::path program = fs::path(TIRV_BIN_DIR) / "tirvalescope-web";
  fs::path dump = dir.path / "dump.json", portFile = dir.path / "port";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    // The variadic argument list must end in a null pointer of type char*, hence the cast.
    execl(program.c_str(), program.c_str(), "--dump", dump.c_str(), "--port-file", portFile.c_str(), "--mode",
          "/gone=404", static_cast<char *>(nullptr));
    // Reached only if execl fails. _exit ends the child without running the parent's exit handlers
    // or flushing its copied output buffers.
    _exit(127);
  }
  int port = 0;
  // Waits up to 10 seconds. A missing or still empty file leaves port at 0, and reopening the file
  // each round drops the failed stream state.
  for (int i = 0; i < 1000 && !port; ++i) {
    std::ifstream in(portFile);
    if (!(in >> port)) std::this_thread::sleep_for(10ms);
  }
  ASSERT_GT(port, 0);
  std::string base = "http://127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(get(base + "/gone").status, 404);
  EXPECT_EQ(postForm(base + "/_web/mode?path=/gone&mode=ok", "").status, 200);
  EXPECT_EQ(postForm(base + "/gone", "a=1").status, 200);
  Reply record = get(base + "/_web/requests");
  // Only the two /gone requests count: the calls under /_web, including this one, are not in the
  // record.
  EXPECT_EQ(parseJson(record.body).at("requests").size(), 2u);

  // Read while the program is still running, so the dump has to be up to date before shutdown.
  std::ifstream in(dump);
  std::stringstream text;
  text << in.rdbuf();
  auto tree = parseJson(text.str());
  auto &requests = tree.at("requests");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests.back().at("body").get<std::string>(), "a=1");

  // The program must handle the signal and exit with 0; death by the signal itself would make
  // WIFEXITED false. waitpid also reaps the child.
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
