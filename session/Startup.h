#pragma once

#include <string>
#include <vector>

#include "resources/strings/StringTable.h"
#include "session/CommandLine.h"

class CPlovernestProperties;

// The steps of the program's start that need no window, in the order the
// application and its main window run them.
namespace startup {

// The skin theme's language code (text 659) and font face (text 408), read
// in the language the loader has before the UI-language rule runs; the
// theme's text size is 16 for "JP", 12 otherwise.
struct SkinThemeSetup {
  std::string languageCode;
  std::string fontFace;
  int textSize = 12;
};
SkinThemeSetup loadSkinThemeSetup();

// The UI-language rule (LC_ALL / LC_MESSAGES / LANG: ko Korean, ja
// Japanese, else English), applied to the string table.
UiLanguage applyLanguageRule();

// Parses the command line into the properties (logs it first).
CommandLineResult parseCommandLine(const std::vector<std::string> &args, CPlovernestProperties &props);

// The main window's first size: 1024 wide, min(768, work-area height) high,
// maximised when modeFlags has 0x20.
struct InitialWindowGeometry {
  int width = 1024;
  int height = 768;
  bool maximised = false;
};
InitialWindowGeometry initialWindowGeometry(int workAreaHeight, int modeFlags);

// The session objects that need no window: the file logger at verbosity 0
// and its writer, stored in the properties.
void createSessionLogObjects(CPlovernestProperties &props);

// Whether recording starts by itself: the setting "vMobileAutoRecord" (1),
// or, when it is absent, bit 0x80 of modeFlags.
bool automaticRecordingEnabled(int modeFlags);

// How many screen update requests the viewer keeps on their way: 3 (two more
// in flight, enough for a 30 fps phone 100 ms away), or 1 when the setting
// "SingleUpdateRequest" is 1 (for a device that cannot take a request before
// answering the last).
int updateRequestDepth();

}  // namespace startup
