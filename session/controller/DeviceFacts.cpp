/*
 * Reads the device's JSON messages into plain values. The public functions all go through parse,
 * which throws std::runtime_error for text that is too large or does not parse, so callers must be
 * ready to catch it. Past that point a value the readers don't deliver is no error: it leaves a
 * default, an empty optional or a fallback.
 */
#include "session/controller/DeviceFacts.h"

#include <stdexcept>

#include "base/JsonRead.h"

namespace {

using jsonread::readBool;
using jsonread::readInt;
using Tree = jsonread::Tree;

// Device payloads are small; anything this large is not a session message.
constexpr size_t kMaxJson = 1 << 20;

Tree parse(const std::string &json) {
  // Checked before parsing, so an oversized text costs no parsing work; exactly 1,048,576 bytes
  // still passes.
  if (json.size() > kMaxJson) throw std::runtime_error("device message too large");
  Tree tree;
  std::string error;
  if (jsonread::parse(json, jsonread::kDefaultMaxDepth, tree, error) != jsonread::Outcome::Parsed)
    throw std::runtime_error(error);
  return tree;
}

std::optional<std::string> text(const Tree &t, const char *key) { return jsonread::readText(t, key); }

// T is deduced from both arguments, so a field whose type differs from the reader's does not
// compile.
template <class T> void take(T &field, const std::optional<T> &v) {
  if (v) field = *v;
}

}  // namespace

namespace devicefacts {

MobileInitFacts parseMobileInit(const std::string &json) {
  const Tree t = parse(json);
  MobileInitFacts f;
  take(f.multipleDisplaySupported, readBool(t, "multipleDisplaySupported"));
  take(f.displayCount, readInt(t, "displayCount"));
  // Assigned without take, so an absent id stays distinguishable from display 0. The key is spelt
  // the same way in parseDisplayChanged; correcting it would ask for a different key.
  f.currentDisplayId = readInt(t, "curentDisplayId");
  take(f.useFileTransferComplete, readBool(t, "useFileTransferComplete"));
  take(f.useAskRecording, readBool(t, "useAskRecoding"));
  take(f.useRotateByAgent, readBool(t, "useRotateByAgent"));
  take(f.useUSBfileTransfer, readBool(t, "useUSBfileTransfer"));
  take(f.deviceName, text(t, "deviceName"));
  f.speakerphoneOn = readBool(t, "speakerphoneon");
  take(f.width, readInt(t, "width"));
  take(f.height, readInt(t, "height"));
  take(f.networktype, text(t, "networktype"));
  take(f.lollipopScreenshotSupported, readBool(t, "lollipopScreenshotSupported"));
  take(f.lollipopScreenControl, readBool(t, "lollipopScreenControl"));
  take(f.lollipopScreenCaptureStarted, readBool(t, "lollipopScreenCaptureStarted"));
  take(f.multitouchEnable, readBool(t, "multitouchEnable"));
  take(f.addonSupported, readBool(t, "addonSupported"));
  take(f.FTRootFolder, text(t, "FTRootFolder"));
  take(f.SDCardFolder, text(t, "SDCardFolder"));
  take(f.mainAppVersion, readInt(t, "mainAppVersion"));
  take(f.androidSDKVersion, readInt(t, "androidSDKVersion"));
  take(f.speakerPhoneEnable, readBool(t, "speakerPhoneEnable"));
  f.defaultOrientation = readInt(t, "defaultOrientation");
  return f;
}

DisplayChange parseDisplayChanged(const std::string &json) {
  const Tree t = parse(json);
  DisplayChange d;
  take(d.displayCount, readInt(t, "displayCount"));
  // Unlike in parseMobileInit, an absent id leaves the struct's default here and cannot be told
  // apart from it.
  take(d.currentDisplayId, readInt(t, "curentDisplayId"));
  return d;
}

int parseStorageCount(const std::string &json) {
  const Tree t = parse(json);
  // A missing count gives 0, the same as a reported 0, while malformed text throws.
  return readInt(t, "storageCount").value_or(0);
}

std::string readKey(const std::string &json, const char *key) {
  // The whole text is parsed on each call, so reading three keys from one message parses it three
  // times. A missing key and an empty value both give an empty string.
  const Tree t = parse(json);
  return text(t, key).value_or(std::string());
}

}  // namespace devicefacts
