#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "session/report/SessionRecord.h"

// The session's report: one record per viewer process, rendered to a page
// and a JSON file when the session ends. The parts of the program tell it
// what happened through the functions of namespace sessionreport below; they
// do nothing while no report is open, so tests and tools without one pay
// nothing.
namespace sessionreport {

// The setting naming the report folder; its default is "Reports/" in the
// program's home folder (the documents base, PLOVERNEST_HOME where set).
constexpr const char *kFolderSetting = "vSessionReportFolder";
std::string defaultFolder();
// The setting's folder, else the default (always ends with '/').
std::string folder();

// Opens this process's record and makes it the one the functions below
// write to; ends it (rendering the report) when it goes.
class SessionReport {
public:
  // Renders first the records in folder whose writers died without ending
  // them, then opens this session's record.
  explicit SessionReport(const std::string &folder = sessionreport::folder());
  ~SessionReport();
  SessionReport(const SessionReport &) = delete;
  SessionReport &operator=(const SessionReport &) = delete;

  // Writes the end event (with the input counts), closes the record and
  // renders the report. Later calls do nothing.
  void end(const std::string &reason);

  const std::string &recordPath() const { return m_record.path(); }
  std::string htmlPath() const;

  // Renders every record of folder that no live process holds and that has
  // no page yet; returns how many.
  static int renderLeftovers(const std::string &folder);

private:
  SessionRecord m_record;
  bool m_ended = false;
};

// --- what happened (any thread) ------------------------------------------------

struct Permissions {
  int modeFlags = 0;
  bool remoteControl = false;
  bool viewOnly = false;
};
void sessionConnected(bool recovered, const Permissions &permissions);

struct Device {
  std::string name;
  int screenWidth = 0;
  int screenHeight = 0;
  int androidSdk = 0;
  int appVersion = 0;
  std::string networkType;
};
void deviceFacts(const Device &device);

// The session broke (cause: what the core said); a new ticket restored it.
void recovery(const std::string &cause);
void restore();

enum class ChatSide { Technician, Customer };
void chat(ChatSide from, const std::string &text);

struct Transfer {
  bool download = true;
  std::string devicePath;
  std::string localPath;
  uint64_t size = 0;
  std::string result;  // "Completed", "Failure", "Cancel", "Skip"
};
// A completed transfer's local file is hashed (SHA-256) on the caller's thread.
void transfer(const Transfer &t);

void capture(const std::string &path);
void recordingStarted(const std::string &path);
void recordingStopped();

// A message box as the technician saw it.
void messageBox(const std::string &text);
// A program command by number (menus, toolbar, keyboard).
void menuCommand(uint32_t command);
// A device button of the toolbar by its caption.
void deviceButton(const std::string &caption);
// A tool's request and how the device answered it.
void toolResult(const std::string &tool, const std::string &result);

// The technician's note on the session: the newest one is the report's.
// note() is the one written so far ("" before the first, and after the
// session's end).
void setNote(const std::string &text);
std::string note();

// Input counts: a key sent down; a pointer mask sent (a press is a touch).
// Only counted: the keys and places never reach the record.
void keyPressed();
void pointerMask(uint8_t mask);

// The SHA-256 of a file as lowercase hex ("" when it cannot be read).
std::string sha256OfFile(const std::string &path);

}  // namespace sessionreport
