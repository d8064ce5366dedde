/*
 * Resolves the recording and capture folders from the machine settings or the defaults, creates
 * them, and builds the log objects. The constructor and the setters share the same steps: clean
 * the text, fall back when it is empty, add the trailing slash. The setters change this object
 * only and write nothing back to the settings files.
 */
#include "session/PlovernestProperties.h"

#include "session/MachineSettings.h"
#include "base/log/LogFolders.h"

std::string normaliseFolderText(const std::string &text) {
  std::string s = text;
  // Each search restarts at the beginning, so a pair formed by closing a gap goes too; a run of
  // three backslashes leaves one.
  for (size_t pos; (pos = s.find("\\\\")) != std::string::npos;) s.erase(pos, 2);
  const char *blanks = " \t\r\n\v\f";
  size_t end = s.find_last_not_of(blanks);
  if (end == std::string::npos) return std::string();
  s.erase(end + 1);
  s.erase(0, s.find_first_not_of(blanks));
  return s;
}

std::string CPlovernestProperties::defaultRecordFolder() { return plovernest::documentsBase() + "Varel/Record/"; }

std::string CPlovernestProperties::defaultCaptureFolder() {
  return plovernest::documentsBase() + "Varel/Screen Capture/";
}

CPlovernestProperties::CPlovernestProperties() {
  m_recordFolder = folderSetting("vMobileRecordFolder", defaultRecordFolder());
  plovernest::makeFolders(m_recordFolder.get());
  m_captureFolder = folderSetting("vMobileScreenCaptureFolder", defaultCaptureFolder());
  plovernest::makeFolders(m_captureFolder.get());
}

CPlovernestProperties::~CPlovernestProperties() {
  // The writer points at the logger: drop it first.
  logWriter.reset();
  fileLogger.reset();
}

std::string CPlovernestProperties::folderSetting(const char *name, const std::string &fallback) {
  std::string folder;
  if (auto value = MachineSettings::readString(name)) folder = normaliseFolderText(*value);
  if (folder.empty()) folder = fallback;
  return plovernest::withTrailingSlash(folder);
}

void CPlovernestProperties::setRecordFolder(const std::string &folder) {
  std::string f = normaliseFolderText(folder);
  f = plovernest::withTrailingSlash(f.empty() ? defaultRecordFolder() : f);
  m_recordFolder = f;
  plovernest::makeFolders(f);
}

void CPlovernestProperties::setCaptureFolder(const std::string &folder) {
  std::string f = normaliseFolderText(folder);
  f = plovernest::withTrailingSlash(f.empty() ? defaultCaptureFolder() : f);
  m_captureFolder = f;
  plovernest::makeFolders(f);
}

bool CPlovernestProperties::serverScaleEnabledFor(int version) {
  // Two separate ranges qualify: 1829 and 1000001 pass, 1830 and 1000000 do not.
  return version < 1830 || (version >= 1000001 && version <= 1020160823);
}

void CPlovernestProperties::createLogObjects(int verbosity) {
  // The old writer holds the old logger's raw pointer, so it goes before the next assignment
  // destroys that logger.
  logWriter.reset();
  fileLogger = std::make_unique<FileLogger>(plovernest::fileLoggerFolder(), verbosity, false);
  logWriter = std::make_unique<LogWriter>(fileLogger.get());
}
