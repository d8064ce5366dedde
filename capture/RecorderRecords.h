#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The data copies the viewer and the recorder exchange over the local
// message channel. Integers are little-endian.
//
//   8889 recorder -> viewer  registration, any payload; the sender handle is
//                            the recorder's window
//   5555 viewer -> recorder  524 bytes: u32 25, u32 window handle, u32 1, the
//                            video file's path as UTF-16LE with terminator in
//                            a 512-byte field (rest zero)
//   3333 viewer -> recorder  268 bytes: u32 25, u32 window handle, u32 command
//                            (0 stop, 2 pause, 3 resume), zero bytes up to the
//                            size
//   8889 recorder -> viewer  with a 524-byte payload: the recording stopped by
//                            itself: u32 25, u32 errno of the failure, u32 4,
//                            the video file's path as in 5555. The sender is
//                            registered again as well.
namespace recorder {

constexpr uint32_t kRegisterCode = 8889;
constexpr uint32_t kStartCode = 5555;
constexpr uint32_t kControlCode = 3333;
constexpr uint32_t kRecordTag = 25;
constexpr size_t kStartSize = 524;
constexpr size_t kControlSize = 268;
constexpr size_t kPathFieldSize = 512;

enum class Command : uint32_t { Stop = 0, Pause = 2, Resume = 3 };

struct StartRecord {
  uint32_t windowHandle = 0;
  std::string path;  // UTF-8
};

// Marks a registration payload as "stopped by itself".
constexpr uint32_t kStoppedMark = 4;

struct StoppedRecord {
  uint32_t systemError = 0;  // errno: ENOSPC, EROFS, EACCES...
  std::string path;          // UTF-8
};

struct ControlRecord {
  uint32_t windowHandle = 0;
  Command command = Command::Stop;
};

// Empty when the path does not fit the field with its terminator.
std::vector<uint8_t> encodeStart(uint32_t windowHandle, const std::string &path);
std::vector<uint8_t> encodeControl(uint32_t windowHandle, Command command);
std::vector<uint8_t> encodeStopped(uint32_t systemError, const std::string &path);

// A record of the wrong size, tag or command, or a path without terminator
// (or empty) is refused with the reason in error.
std::optional<StartRecord> decodeStart(const uint8_t *data, size_t size, std::string &error);
std::optional<ControlRecord> decodeControl(const uint8_t *data, size_t size, std::string &error);
std::optional<StoppedRecord> decodeStopped(const uint8_t *data, size_t size, std::string &error);

}  // namespace recorder
