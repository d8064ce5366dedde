/*
 * Turns slider positions into levels and text numbers, and carries out the apply step for
 * CSettingDlg. apply() updates the session options, machine settings and properties first and then
 * sends quality, compression and a refresh to the core, so a failed send leaves the choices
 * stored.
 */
#include "tools/settings/SettingsApply.h"

#include <algorithm>

#include "base/Exception.h"
#include "core/RemoteViewerCore.h"
#include "core/mobile/MobileCommandWriter.h"
#include "decoding/PixelFormat.h"
#include "session/MachineSettings.h"
#include "session/PlovernestProperties.h"
#include "base/log/AppLog.h"
#include "session/ViewerSessionOptions.h"

namespace settings {

int jpegQualityFor(int qualityPosition) {
  // Positions outside the range are clamped first: 7 becomes 2 and gives 8. Position 1 falls to
  // the default branch and gives 5.
  switch (std::clamp(qualityPosition, 0, kQualityPositions - 1)) {
    case 0: return 1;
    case 2: return 8;
    default: return 5;
  }
}

int colourTextId(int colourPosition) { return 533 + std::clamp(colourPosition, 0, kColourPositions - 1); }
int qualityTextId(int qualityPosition) { return 538 + std::clamp(qualityPosition, 0, kQualityPositions - 1); }

std::string folderFieldText(const std::string &chosenPath) {
  // Empty must stay empty: adding the slash would turn a cancelled chooser into the root folder
  // "/".
  if (chosenPath.empty()) return std::string();
  if (chosenPath.back() == '/') return chosenPath;
  return chosenPath + '/';
}

bool apply(const Choices &c, RemoteViewerCore *core, ViewerSessionOptions &options, CPlovernestProperties &props) {
  // Checked before anything is changed, so a false result means no setting was touched.
  if (core == nullptr || !props.connected.load()) return false;
  const int colour = std::clamp(c.colour, 0, kColourPositions - 1);
  const int quality = std::clamp(c.quality, 0, kQualityPositions - 1);

  core->setPixelFormat(ColorDepthPreset::pixelFormat(colour));
  options.setJpegQualityLevel(jpegQualityFor(quality));
  options.setCompressionLevel(kCompressionLevel);

  options.setAutoRecording(c.autoRecord);
  // a setting that cannot be written is not reported
  MachineSettings::writeDword("vMobileAutoRecord", c.autoRecord ? 1 : 0);
  if (!c.recordFolderText.empty()) {
    props.setRecordFolder(c.recordFolderText);
    MachineSettings::writeString("vMobileRecordFolder", c.recordFolderText);
  }
  if (!c.captureFolderText.empty()) {
    props.setCaptureFolder(c.captureFolderText);
    MachineSettings::writeString("vMobileScreenCaptureFolder", c.captureFolderText);
  }
  // The clamped positions are stored, not the raw ones.
  props.colorDepth = colour;
  props.pictureQuality = quality;

  try {
    core->setJpegQuality(options.getJpegQualityLevel());
    core->setCompressionLevel(options.getCompressionLevel());
    core->refreshFrameBuffer();
    if (!props.serverScaleEnabled())
      if (MobileCommandWriter *w = core->getMobileCommands()) w->sendSettingsApplied();
  } catch (const Exception &e) {
    // a broken channel ends the session on the core's own threads
    writeAppLog("[Setting] apply not sent: %s", e.getMessage());
  }
  // Also reached after a caught send error, so OK still closes the dialog.
  return true;
}

}  // namespace settings
