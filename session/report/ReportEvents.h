#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What happened in the session, told by the program's parts to the open
// session report (SessionReport.h). Every function does nothing while no
// report is open. This header stays light: it is included wherever
// something worth reporting happens.
namespace sessionreport {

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

// The device's model and OS, from its system information.
void deviceSystem(const std::string &manufacturer, const std::string &model, const std::string &os);

// A connection of the session went through the proxy (host:port; never its
// credentials) by method ("HTTP", "SOCKS4", "SOCKS5").
void throughProxy(const std::string &proxy, const std::string &method);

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

// A capture and, when one could be made, a small PNG of it (base64, at
// most kMaxThumbnailBase64 characters; a longer one is left out).
constexpr size_t kMaxThumbnailBase64 = 96 * 1024;
void capture(const std::string &path, const std::string &thumbnailPngBase64 = std::string());
void recordingStarted(const std::string &path);
void recordingStopped();

// A message box as the technician saw it.
void messageBox(const std::string &text);
// A notice of the viewer's own (the pop-up at the status line and the chat's
// system line) as the technician saw it.
void notice(const std::string &text);
// A program command by number (menus, toolbar, keyboard).
void menuCommand(uint32_t command);
// A device button of the toolbar by its caption.
void deviceButton(const std::string &caption);
// A tool's request and how the device answered it.
// detail: what it was about (the URL pushed), when there is one.
void toolResult(const std::string &tool, const std::string &result, const std::string &detail = std::string());
// A web address as a report may keep it: without a user name and password
// before the host, and without the query and the fragment, where sign-in
// links carry their tokens.
std::string addressWithoutSecrets(const std::string &url);

// The technician's note on the session: the newest one is the report's.
// note() is the one written so far ("" before the first, and after the
// session's end).
void setNote(const std::string &text);
std::string note();

// Input counts: a key sent down; a pointer mask sent (a press is a touch).
// Only counted: the keys and places never reach the record.
void keyPressed();
void pointerMask(uint8_t mask);

// The session's health over the last second (SessionHealth's sample);
// -1 for a round trip not measured.
struct Health {
  double framesPerSecond = 0;
  double roundTripMs = -1;
  double bytesInPerSecond = 0;
  double bytesOutPerSecond = 0;
  std::vector<std::string> encodings;
  double relayRoundTripMs = -1;
  uint64_t recoveries = 0;
};
void health(const Health &h);

// A quick setting the technician changed (its name, as the page shows it)
// and what the device answered ("done", "refused", "sent" while no answer
// comes).
void quickSetting(const std::string &name, const std::string &result);
// Clipboard text sent to the device: only its length in characters.
void clipboardSent(size_t characters);
// A drawing stroke finished on the screen (its shape: "free line", "line",
// "circle", "rectangle"); the laser pointer switched on or off.
void drawingStroke(const std::string &shape);
void laserPointer(bool on);

// The SHA-256 of a file as lowercase hex ("" when it cannot be read).
std::string sha256OfFile(const std::string &path);

}  // namespace sessionreport
