#pragma once

#include <string>

class CPlovernestProperties;
class RemoteViewerCore;
class ViewerSessionOptions;

// What the settings dialog applies, without its window: the choices, their
// texts and the apply steps against the core, the session options, the
// properties and the machine settings.
namespace settings {

constexpr int kColourPositions = 5;   // "8color" .. "32bit"
constexpr int kQualityPositions = 3;  // "Low", "Normal", "High"
constexpr int kDefaultColour = 4;
constexpr int kDefaultQuality = 1;
constexpr int kCompressionLevel = 9;

// The JPEG quality level of a quality position: 1, 5 or 8.
int jpegQualityFor(int qualityPosition);
// String-table numbers of the names shown beside the sliders.
int colourTextId(int colourPosition);    // 533 + position
int qualityTextId(int qualityPosition);  // 538 + position

// The text a folder chooser's answer puts into a folder field: the path with
// one separator at its end; empty when the chooser gave nothing.
std::string folderFieldText(const std::string &chosenPath);

struct Choices {
  int colour = kDefaultColour;
  int quality = kDefaultQuality;
  bool autoRecord = false;
  std::string recordFolderText;   // the field as it stands; empty changes nothing
  std::string captureFolderText;
};

// "OK" and "Apply" without closing: nothing without a core or a connected
// session (false); otherwise the pixel format of the colour preset, JPEG
// quality and compression level, automatic recording (also to
// "vMobileAutoRecord"), the folders (to the properties and to
// "vMobileRecordFolder" / "vMobileScreenCaptureFolder"), both positions to
// the properties, the quality and compression to the core, a full refresh,
// and message 204 when device-side scaling is not in use.
bool apply(const Choices &choices, RemoteViewerCore *core, ViewerSessionOptions &options, CPlovernestProperties &props);

}  // namespace settings
