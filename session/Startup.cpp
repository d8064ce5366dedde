/*
 * Takes the start-up decisions that need no window, mostly by handing them to the string table,
 * the command line, the settings and the properties.
 */
#include "session/Startup.h"

#include <algorithm>

#include "session/MachineSettings.h"
#include "session/PlovernestProperties.h"

namespace startup {

SkinThemeSetup loadSkinThemeSetup() {
  SkinThemeSetup s;
  s.languageCode = loadString(659);
  s.fontFace = loadString(408);
  s.textSize = s.languageCode == "JP" ? 16 : 12;
  return s;
}

UiLanguage applyLanguageRule() { return applyUiLanguageRule(); }

CommandLineResult parseCommandLine(const std::vector<std::string> &args, CPlovernestProperties &props) {
  return applyCommandLine(args, props);
}

InitialWindowGeometry initialWindowGeometry(int workAreaHeight, int modeFlags) {
  InitialWindowGeometry g;
  g.width = 1024;
  // A work area 700 high gives a height of 700, one 1080 high gives 768.
  g.height = std::min(768, workAreaHeight);
  g.maximised = (modeFlags & 0x20) != 0;
  return g;
}

void createSessionLogObjects(CPlovernestProperties &props) { props.createLogObjects(0); }

bool automaticRecordingEnabled(int modeFlags) {
  // A setting that is present decides alone: 0 or 2 turns recording off even when modeFlags has
  // 0x80.
  if (auto v = MachineSettings::readDword("vMobileAutoRecord")) return *v == 1;
  return (modeFlags & 0x80) != 0;
}

// An absent setting counts as 0 and so gives 3.
int updateRequestDepth() { return MachineSettings::readDword("SingleUpdateRequest").value_or(0) == 1 ? 1 : 3; }

}  // namespace startup
