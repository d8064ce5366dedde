#pragma once

#include <string>

// The questions every program of the suite answers the same way on its
// command line: "--help" (usage on standard output, exit 0), "--version"
// (one line "<program> <version>", exit 0) and a bad option (one line on
// standard error, exit 2).
namespace programinfo {

constexpr const char *kVersion = "1.0.0";
constexpr int kUsageError = 2;

enum class Request { None, Help, Version };
// "--help" or "-h" asks for the usage, "--version" for the version.
Request requestOf(const std::string &arg);

// Prints the usage or the version line; returns the exit status (0).
int answer(Request request, const std::string &program, const std::string &usage);

// "<program>: unknown option '<option>' (try --help)"; returns kUsageError.
int unknownOption(const std::string &program, const std::string &option);
// "<program>: <problem> (try --help)"; returns kUsageError.
int badUsage(const std::string &program, const std::string &problem);

// The two lines a usage text ends with.
constexpr const char *kInfoOptionsHelp =
    "  --help                  this text\n"
    "  --version               the program's version\n";

}  // namespace programinfo
