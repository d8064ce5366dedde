/*
 * Recognises the common command-line questions and prints the replies, returning an exit status
 * for the caller: 0 after an answer on stdout, kUsageError after a complaint on stderr.
 */
#include "base/ProgramInfo.h"

#include <cstdio>

namespace programinfo {

Request requestOf(const std::string &arg) {
  if (arg == "--help" || arg == "-h") return Request::Help;
  if (arg == "--version") return Request::Version;
  return Request::None;
}

int answer(Request request, const std::string &program, const std::string &usage) {
  // Any request other than Version prints the usage, None included.
  if (request == Request::Version)
    std::printf("%s %s\n", program.c_str(), kVersion);
  else
    std::fputs(usage.c_str(), stdout);
  std::fflush(stdout);
  return 0;
}

int unknownOption(const std::string &program, const std::string &option) {
  std::fprintf(stderr, "%s: unknown option '%s' (try --help)\n", program.c_str(), option.c_str());
  return kUsageError;
}

int badUsage(const std::string &program, const std::string &problem) {
  std::fprintf(stderr, "%s: %s (try --help)\n", program.c_str(), problem.c_str());
  return kUsageError;
}

}  // namespace programinfo
