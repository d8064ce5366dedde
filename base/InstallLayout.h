#pragma once

#include <filesystem>
#include <string>

// Where the suite's programs find one another once installed. Programs
// people start sit in <prefix>/bin; helpers that only another program
// starts sit in <prefix>/libexec/tirvalescope. In a build tree every
// program sits in build/bin, so a helper is found beside its caller.
namespace installlayout {

constexpr const char *kHelperSubdir = "libexec/tirvalescope";

// The helper program `name` as seen from `callerDir`, the folder of the
// program that starts it: <prefix>/libexec/tirvalescope/<name> when the
// caller is an installed <prefix>/bin program and the helper is there,
// otherwise <callerDir>/<name>.
std::filesystem::path helperProgram(const std::filesystem::path &callerDir, const std::string &name);

}  // namespace installlayout
