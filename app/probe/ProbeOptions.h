#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What the headless probe is asked to do.
struct ProbeOptions {
  std::string relayHost;
  uint16_t relayPort = 0;
  int32_t serverNumber = 1;
  // Ends the session after this long (with frames: the time allowed for them).
  double seconds = 10;
  bool secondsGiven = false;
  // Ends the session after this many frame-buffer updates (0: by time only).
  uint64_t frames = 0;
  // Screen update requests kept on their way (the viewer's default is 3).
  int updateRequests = 3;
  int32_t preferredEncoding = 7;  // Tight
  std::string encodingName = "tight";
  int depthPreset = 4;  // index of the colour-depth presets: 32 bit
  int jpegQuality = 5;
  int compressionLevel = 9;
  bool copyRect = true;
  bool cursorShapes = true;
  bool shared = true;
  std::string snapshotPath;
  std::string recordPath;
  // The folder the session's report goes to (none when empty).
  std::string reportFolder;
  bool stats = false;
  bool help = false;
  bool version = false;
  // The viewer's own command line ("-T", "-serverIP", "-serverPort", ...):
  // when given, the relay comes from the QRN broker instead of --relay.
  std::vector<std::string> viewerArgs;
  bool useBroker() const { return !viewerArgs.empty(); }
  // File transfer after the session connects: "ls", "get" or "put" with
  // its one or two paths, and the answer to every name clash.
  std::string ftOperation;
  std::string ftFrom, ftTo;
  std::string ftClash = "resume";
};

// Parses the arguments (without the program name). False with a one-line
// reason in error when they do not make sense. Every option of the program
// is read here, so later modes extend this one function.
bool parseProbeArguments(const std::vector<std::string> &args, ProbeOptions &options, std::string &error);
std::string probeUsage();

// "raw", "copyrect", "rre", "hextile", "tight", "zrle" (any letter case);
// false for other names.
bool encodingFromName(const std::string &name, int32_t &encoding);
const char *encodingName(int32_t encoding);
