/*
 * Pins down how JSON messages become typed facts. Each test hands literal text to a devicefacts
 * parser and checks what comes back, so no state passes between tests. Together they separate two
 * kinds of bad input: a value that cannot be used leaves its field at the default, while text that
 * is not valid JSON throws std::runtime_error.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "session/controller/DeviceFacts.h"

namespace {

using devicefacts::parseMobileInit;

TEST(DeviceFacts, FullSessionStartMessage) {
  const std::string json = R"({
    "multipleDisplaySupported": true, "displayCount": 2, "curentDisplayId": 1,
    "useFileTransferComplete": "true", "useAskRecoding": false, "useRotateByAgent": true,
    "useUSBfileTransfer": "false", "deviceName": "Galaxy S21 \u00e9",
    "speakerphoneon": false, "width": "1080", "height": 2340, "networktype": "lte",
    "lollipopScreenshotSupported": false, "lollipopScreenControl": true,
    "lollipopScreenCaptureStarted": true, "multitouchEnable": false, "addonSupported": true,
    "FTRootFolder": "/storage/emulated/0/", "SDCardFolder": "/sdcard/", "mainAppVersion": 1020160823,
    "androidSDKVersion": 33, "speakerPhoneEnable": true, "defaultOrientation": 2 })";
  MobileInitFacts f = parseMobileInit(json);
  EXPECT_TRUE(f.multipleDisplaySupported);
  EXPECT_EQ(f.displayCount, 2);
  EXPECT_EQ(f.currentDisplayId, 1);
  EXPECT_TRUE(f.useFileTransferComplete);
  EXPECT_TRUE(f.useRotateByAgent);
  EXPECT_FALSE(f.useUSBfileTransfer);
  EXPECT_EQ(f.deviceName, "Galaxy S21 \xc3\xa9");
  // An optional is compared with false here because EXPECT_FALSE would test only whether a value
  // is present, and would fail on a reported false.
  EXPECT_EQ(f.speakerphoneOn, false);
  EXPECT_EQ(f.width, 1080);
  EXPECT_EQ(f.height, 2340);
  EXPECT_EQ(f.networktype, "lte");
  EXPECT_TRUE(f.lollipopScreenControl);
  EXPECT_TRUE(f.lollipopScreenCaptureStarted);
  EXPECT_FALSE(f.multitouchEnable);
  EXPECT_EQ(f.FTRootFolder, "/storage/emulated/0/");
  EXPECT_EQ(f.mainAppVersion, 1020160823);
  EXPECT_EQ(f.androidSDKVersion, 33);
  EXPECT_TRUE(f.speakerPhoneEnable);
  EXPECT_EQ(f.defaultOrientation, 2);
}

TEST(DeviceFacts, MissingOrUnreadableKeysKeepDefaults) {
  MobileInitFacts f = parseMobileInit(R"({"width": "wide", "height": {"nested": 1}, "addonSupported": "maybe"})");
  EXPECT_EQ(f.width, 800);
  EXPECT_EQ(f.height, 1280);
  EXPECT_TRUE(f.addonSupported);
  // These fields have no default and stay empty, so an unreported value differs from a reported 0
  // or false.
  EXPECT_FALSE(f.currentDisplayId.has_value());
  EXPECT_FALSE(f.speakerphoneOn.has_value());
  EXPECT_FALSE(f.defaultOrientation.has_value());
  EXPECT_EQ(f.networktype, "wifi");
  EXPECT_EQ(f.FTRootFolder, "/mnt/sdcard/");
  EXPECT_EQ(f.SDCardFolder, "/mnt/sdcard/");
  EXPECT_EQ(f.mainAppVersion, 1);
  EXPECT_TRUE(f.multitouchEnable);
  EXPECT_EQ(f.deviceName, "");

  // out of the int range: kept at the default
  EXPECT_EQ(parseMobileInit(R"({"width": 99999999999})").width, 800);
}

TEST(DeviceFacts, BadJsonThrows) {
  for (const char *bad : {"", "{", "not json", "{\"width\": }"}) {
    EXPECT_THROW(parseMobileInit(bad), std::runtime_error) << bad;
  }
  EXPECT_THROW(parseMobileInit(std::string(2 << 20, ' ')), std::runtime_error);
  // Nesting past the readers' bound is refused, not followed down.
  EXPECT_THROW(parseMobileInit(std::string(100000, '[') + std::string(100000, ']')), std::runtime_error);
}

TEST(DeviceFacts, DisplayStorageAndKeys) {
  devicefacts::DisplayChange d = devicefacts::parseDisplayChanged(R"({"displayCount": 2, "curentDisplayId": "1"})");
  EXPECT_EQ(d.displayCount, 2);
  EXPECT_EQ(d.currentDisplayId, 1);
  EXPECT_EQ(devicefacts::parseStorageCount(R"({"storageCount": 3})"), 3);
  EXPECT_EQ(devicefacts::readKey(R"({"app_name": "Maps"})", "app_name"), "Maps");
  // An absent key is no error and gives an empty string, unlike the unclosed array below, which
  // throws.
  EXPECT_EQ(devicefacts::readKey(R"({"other": 1})", "app_name"), "");
  EXPECT_THROW(devicefacts::readKey("[", "x"), std::runtime_error);
  // dots are not paths
  EXPECT_EQ(devicefacts::readKey(R"({"a.b": "dotted"})", "a.b"), "dotted");
}

}  // namespace
