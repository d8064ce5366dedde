/*
 * Finds a helper by testing whether the caller's folder is called bin: from /usr/bin it tries
 * /usr/libexec/tirvalescope/name, and otherwise falls back to the caller's own folder.
 */
#include "base/InstallLayout.h"

#include <system_error>

namespace installlayout {

std::filesystem::path helperProgram(const std::filesystem::path &callerDir, const std::string &name) {
  std::filesystem::path dir = callerDir.lexically_normal();
  if (!dir.has_filename()) dir = dir.parent_path();  // "/usr/bin/" names the same folder as "/usr/bin"
  if (dir.filename() == "bin") {
    const std::filesystem::path installed = dir.parent_path() / kHelperSubdir / name;
    // With an error code, a failed lookup reads as not there instead of throwing.
    std::error_code ec;
    if (std::filesystem::is_regular_file(installed, ec)) return installed;
  }
  return callerDir / name;
}

}  // namespace installlayout
