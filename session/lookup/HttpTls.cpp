/*
 * Sets a libcurl handle's certificate checks from two machine settings, read again on every call.
 * For an extra CA file, apply just registers a callback and the file's name; the file is opened
 * later, when libcurl builds the TLS context during the transfer. A file that cannot be read
 * therefore shows up as a failed transfer, not as false from apply.
 */
#include "session/lookup/HttpTls.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <mutex>
#include <set>
#include <string>

#include "session/MachineSettings.h"
#include "base/log/AppLog.h"

namespace httptls {

namespace {

// Adds the extra CA to the store libcurl already filled with the system's.
CURLcode addExtraCa(CURL *, void *sslCtx, void *user) {
  const std::string *file = static_cast<const std::string *>(user);
  X509_STORE *store = SSL_CTX_get_cert_store(static_cast<SSL_CTX *>(sslCtx));
  if (store == nullptr || X509_STORE_load_file(store, file->c_str()) != 1) {
    writeAppLog("[Http] TlsCaFile %s could not be read", file->c_str());
    return CURLE_SSL_CACERT_BADFILE;
  }
  return CURLE_OK;
}

}  // namespace

bool apply(CURL *curl) {
  if (MachineSettings::readDword("AllowInsecureTls").value_or(0) == 1) {
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    return true;
  }
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  const std::string caFile = MachineSettings::readString("TlsCaFile").value_or(std::string());
  if (!caFile.empty()) {
    // Each file name is kept for the life of the process: handles may
    // outlive this call.
    static std::mutex mutex;
    // A std::set does not move its elements on insertion, so the address given to libcurl stays
    // valid, and a repeated name yields the element already there.
    static std::set<std::string> names;
    const std::string *kept;
    {
      std::lock_guard<std::mutex> g(mutex);
      kept = &*names.insert(caFile).first;
    }
    if (curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, addExtraCa) != CURLE_OK) {
      writeAppLog("[Http] TlsCaFile is not supported by this TLS library");
      return false;
    }
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, const_cast<std::string *>(kept));
  }
  return true;
}

}  // namespace httptls
