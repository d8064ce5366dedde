#pragma once

#include <cstdint>
#include <string>

// The transfer history settings the supporter program sends (1242).
struct FileHistorySettings {
  std::string webHost;
  int webPort = 0;
  bool useHttps = false;
  std::string subUrl;
  std::string sptid;
  int32_t reportnum = 0;
  int32_t accesscode = 0;
  std::string starttime;
};

// The form body of one history record. Every value is URL-encoded, so a
// name with "&", "=" or blanks stays one field; the size is the whole
// 64-bit value.
std::string buildHistoryBody(const FileHistorySettings &s, const std::string &fileName, uint64_t fileSize,
                             int action, const std::string &startTime, const std::string &endTime);

// Posts one history record and writes the result line to the app log.
bool postFileHistory(const FileHistorySettings &s, const std::string &fileName, uint64_t fileSize, int action,
                     const std::string &startTime, const std::string &endTime);

// The HTTP helper of the report: one form post. TLS peers are verified
// (the setting "TlsCaFile" adds a CA file; "AllowInsecureTls" = 1 turns
// the checks off). Returns success and the output text: the server's
// answer (trimmed) or the failure line.
class CWinInetUtil {
public:
  static bool Excute(const std::string &body, const std::string &host, int port, const std::string &path,
                     bool secure, std::string &output);
};
