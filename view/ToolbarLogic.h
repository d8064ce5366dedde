#pragma once

#include <array>

#include "decoding/Rect.h"
#include "view/ScreenAccess.h"

// The toolbar's device buttons as data: their order, where they go for a
// toolbar width, when each looks greyed and in which access states its
// command may go to the device. No toolkit, so the sanitizer build checks
// it too.
namespace toolbar {

// In layout order.
enum Button { List, Home, Back, Speaker, VolumeDown, VolumeUp, LeftSwipe, RightSwipe, Camera, Config, Upload, Download,
              Refresh, kButtonCount };

// Control numbers and captions of the buttons.
int controlId(Button b);
const char *caption(Button b);

// Where the buttons go: "List" centred by the fixed width 447, then each
// after the previous one's right edge and its gap.
std::array<Rect, kButtonCount> layout(int toolbarWidth, const std::array<Dimension, kButtonCount> &sizes);
// "Show tabs" and "Hide tabs" share this place.
inline Rect tabsToggleRect() { return Rect(0, 0, 90, 36); }

struct StateInput {
  ScreenAccess access = ScreenAccess::Offline;
  bool speakerPhoneEnable = false;
  bool multipleDisplaySupported = false;
  int displayCount = 1;
  int currentDisplayId = 0;
};
// Which buttons look greyed (the look only: each command tests the access
// state itself).
std::array<bool, kButtonCount> greyed(const StateInput &in);

// Whether a button's command may go to the device in an access state.
bool commandAllowed(Button b, ScreenAccess access);

}  // namespace toolbar
