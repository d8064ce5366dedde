#include "capture/RecorderRecords.h"

#include <cstring>

#include "base/ByteOrder.h"
#include "base/TextCodec.h"

namespace recorder {

namespace {

bool checkHeader(const uint8_t *data, size_t size, size_t expected, std::string &error) {
  if (data == nullptr || size != expected) {
    error = "size " + std::to_string(size) + ", expected " + std::to_string(expected);
    return false;
  }
  if (loadLe32(data) != kRecordTag) {
    error = "tag " + std::to_string(loadLe32(data));
    return false;
  }
  return true;
}

// The 524-byte layout of 5555: tag, a word, a mark, the path field.
std::vector<uint8_t> encodePathRecord(uint32_t word, uint32_t mark, const std::string &path) {
  const std::vector<uint8_t> text = textcodec::utf8ToUtf16le(path, true);
  if (path.empty() || text.size() > kPathFieldSize) return {};
  std::vector<uint8_t> out(kStartSize, 0);
  storeLe32(out.data() + 0, kRecordTag);
  storeLe32(out.data() + 4, word);
  storeLe32(out.data() + 8, mark);
  std::memcpy(out.data() + 12, text.data(), text.size());
  return out;
}

bool decodePath(const uint8_t *data, std::string &path, std::string &error) {
  const uint8_t *field = data + 12;
  size_t units = 0;
  while (units < kPathFieldSize / 2 && (field[2 * units] != 0 || field[2 * units + 1] != 0)) ++units;
  if (units == kPathFieldSize / 2) {
    error = "path without terminator";
    return false;
  }
  if (units == 0) {
    error = "empty path";
    return false;
  }
  path = textcodec::utf16leToUtf8(field, units * 2);
  return true;
}

}  // namespace

std::vector<uint8_t> encodeStart(uint32_t windowHandle, const std::string &path) {
  return encodePathRecord(windowHandle, 1, path);
}

std::vector<uint8_t> encodeStopped(uint32_t systemError, const std::string &path) {
  return encodePathRecord(systemError, kStoppedMark, path);
}

std::optional<StoppedRecord> decodeStopped(const uint8_t *data, size_t size, std::string &error) {
  if (!checkHeader(data, size, kStartSize, error)) return std::nullopt;
  if (loadLe32(data + 8) != kStoppedMark) {
    error = "mark " + std::to_string(loadLe32(data + 8));
    return std::nullopt;
  }
  StoppedRecord r;
  r.systemError = loadLe32(data + 4);
  if (!decodePath(data, r.path, error)) return std::nullopt;
  return r;
}

std::vector<uint8_t> encodeControl(uint32_t windowHandle, Command command) {
  std::vector<uint8_t> out(kControlSize, 0);
  storeLe32(out.data() + 0, kRecordTag);
  storeLe32(out.data() + 4, windowHandle);
  storeLe32(out.data() + 8, static_cast<uint32_t>(command));
  return out;
}

std::optional<StartRecord> decodeStart(const uint8_t *data, size_t size, std::string &error) {
  if (!checkHeader(data, size, kStartSize, error)) return std::nullopt;
  StartRecord r;
  r.windowHandle = loadLe32(data + 4);
  if (!decodePath(data, r.path, error)) return std::nullopt;
  return r;
}

std::optional<ControlRecord> decodeControl(const uint8_t *data, size_t size, std::string &error) {
  if (!checkHeader(data, size, kControlSize, error)) return std::nullopt;
  const uint32_t command = loadLe32(data + 8);
  if (command != 0 && command != 2 && command != 3) {
    error = "command " + std::to_string(command);
    return std::nullopt;
  }
  ControlRecord r;
  r.windowHandle = loadLe32(data + 4);
  r.command = static_cast<Command>(command);
  return r;
}

}  // namespace recorder
