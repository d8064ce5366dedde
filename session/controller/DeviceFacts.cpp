#include "session/controller/DeviceFacts.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace pt = boost::property_tree;

namespace {

// Device payloads are small; anything this large is not a session message.
constexpr size_t kMaxJson = 1 << 20;

pt::ptree parse(const std::string &json) {
  if (json.size() > kMaxJson) throw std::runtime_error("device message too large");
  std::istringstream in(json);
  pt::ptree tree;
  try {
    pt::read_json(in, tree);
  } catch (const pt::ptree_error &e) {
    throw std::runtime_error(e.what());
  }
  return tree;
}

std::optional<std::string> text(const pt::ptree &t, const char *key) {
  auto child = t.get_child_optional(pt::ptree::path_type(key, '\0'));
  if (!child || !child->empty()) return std::nullopt;  // absent, or an object/array
  return child->data();
}

std::optional<int> readInt(const pt::ptree &t, const char *key) {
  auto s = text(t, key);
  if (!s || s->empty()) return std::nullopt;
  errno = 0;
  char *end = nullptr;
  long v = std::strtol(s->c_str(), &end, 10);
  if (end == s->c_str() || errno == ERANGE || v < INT_MIN || v > INT_MAX) return std::nullopt;
  return static_cast<int>(v);
}

std::optional<bool> readBool(const pt::ptree &t, const char *key) {
  auto s = text(t, key);
  if (!s) return std::nullopt;
  if (*s == "true" || *s == "1") return true;
  if (*s == "false" || *s == "0") return false;
  return std::nullopt;
}

template <class T> void take(T &field, const std::optional<T> &v) {
  if (v) field = *v;
}

}  // namespace

namespace devicefacts {

MobileInitFacts parseMobileInit(const std::string &json) {
  const pt::ptree t = parse(json);
  MobileInitFacts f;
  take(f.multipleDisplaySupported, readBool(t, "multipleDisplaySupported"));
  take(f.displayCount, readInt(t, "displayCount"));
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
  const pt::ptree t = parse(json);
  DisplayChange d;
  take(d.displayCount, readInt(t, "displayCount"));
  take(d.currentDisplayId, readInt(t, "curentDisplayId"));
  return d;
}

int parseStorageCount(const std::string &json) {
  const pt::ptree t = parse(json);
  return readInt(t, "storageCount").value_or(0);
}

std::string readKey(const std::string &json, const char *key) {
  const pt::ptree t = parse(json);
  return text(t, key).value_or(std::string());
}

}  // namespace devicefacts
