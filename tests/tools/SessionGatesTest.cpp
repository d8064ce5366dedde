// Which messages may go to the device, for every session mode ("-M"), with
// and without "-transfer", in every screen access state. The expected side
// is the rule each feature is documented with; the actual side asks the
// same functions the controller, the tab panel, the menus, the toolbar and
// the screen input ask before they send.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "session/controller/Permissions.h"
#include "tools/menu/MenuModel.h"
#include "tools/tab/TabStrip.h"
#include "view/ScreenAccess.h"
#include "view/ToolbarLogic.h"
#include "session/commands/CommandIds.h"

namespace {

using permissions::Feature;
using permissions::permits;

// Compares two answers for each message over a grid of mode, invitation and screen access: a rule
// written out as plain bit tests, and what the program's own functions decide. A Session is one
// point of that grid. Its access levels are nested: controllable implies viewable, and viewable
// implies connected. Suspended is connected but not viewable, so tool messages may go out while
// those bound to the screen may not. The documented side must not call the program's functions, or
// both sides would change together and the comparison would prove nothing.
struct Session {
  int mode;
  bool invited;
  ScreenAccess access;

  bool connected() const { return access != ScreenAccess::Offline && access != ScreenAccess::Recovering; }
  bool controllable() const { return access == ScreenAccess::Controllable; }
  bool viewable() const { return access == ScreenAccess::Controllable || access == ScreenAccess::ViewOnly; }
};

// An item that is absent and one that is greyed both count as not available. The menus are built
// from mode and invitation only, so callers must add the connection check themselves.
bool menuHas(const Session &s, uint32_t command) {
  menubar::MenuFacts facts;
  facts.modeFlags = s.mode;
  facts.invitedSession = s.invited;
  // Held in a local because the item found is a pointer that is read after the search.
  const std::vector<menubar::Menu> menus = menubar::buildMenus(facts);
  const menubar::MenuItem *item = menubar::findItem(menus, command);
  return item != nullptr && item->enabled;
}

// One message, or a group sharing a rule, with both answers as functions of the same Session. The
// text names the gate in a failure.
struct Gate {
  const char *message;
  std::function<bool(const Session &)> documented;  // when it may go out
  std::function<bool(const Session &)> program;     // when the program lets it out
};

// Built once, on the first call. A gate added here is run over the whole grid with no change to
// the test.
const std::vector<Gate> &gates() {
  static const std::vector<Gate> table = {
      {"mobile 1 (file transfer) at connect",
       [](const Session &s) { return s.connected() && !s.invited && (s.mode & 0x02); },
       [](const Session &s) { return s.connected() && permits(Feature::FileTransfer, s.invited, s.mode); }},
      {"mobile 1 (file transfer) from the File tab or its start notice",
       [](const Session &s) { return s.connected() && !s.invited && (s.mode & 0x02); },
       [](const Session &s) { return s.connected() && tabstrip::tabExists(ToolTab::File, s.invited, s.mode); }},
      {"mobile 10 (system information) at connect", [](const Session &s) { return s.connected(); },
       [](const Session &s) { return s.connected() && tabstrip::tabExists(ToolTab::System, s.invited, s.mode); }},
      {"mobile 8 (processes)", [](const Session &s) { return s.connected(); },
       [](const Session &s) { return s.connected() && tabstrip::tabExists(ToolTab::Process, s.invited, s.mode); }},
      {"mobile 17 (applications)", [](const Session &s) { return s.connected(); },
       [](const Session &s) { return s.connected() && tabstrip::tabExists(ToolTab::App, s.invited, s.mode); }},
      {"mobile 11 and 22 (quick-settings page)", [](const Session &s) { return s.connected() && !s.invited; },
       [](const Session &s) { return s.connected() && tabstrip::tabExists(ToolTab::Favorite, s.invited, s.mode); }},
      {"mobile 0 (Home, Back, List, volume keys)", [](const Session &s) { return s.controllable(); },
       [](const Session &s) {
         // commandAllowed is given the access state alone, so neither mode nor invitation can
         // change the answer for toolbar commands.
         return toolbar::commandAllowed(toolbar::Home, s.access) && toolbar::commandAllowed(toolbar::VolumeUp, s.access);
       }},
      {"mobile 14 and 21 (Upload, Download, swipes)", [](const Session &s) { return s.controllable(); },
       [](const Session &s) {
         // One button and one swipe are asked together: both must be allowed wherever the session
         // is controllable.
         return toolbar::commandAllowed(toolbar::Upload, s.access) &&
                toolbar::commandAllowed(toolbar::RightSwipe, s.access);
       }},
      {"mobile 6, 15 and 11 (Speaker, Camera, Config)", [](const Session &s) { return s.viewable(); },
       [](const Session &s) {
         // These also pass in ViewOnly, unlike the device keys above, so the rule is viewable and
         // not controllable.
         return toolbar::commandAllowed(toolbar::Speaker, s.access) &&
                toolbar::commandAllowed(toolbar::Camera, s.access) && toolbar::commandAllowed(toolbar::Config, s.access);
       }},
      {"mobile 4 and message 201 (laser pointer, drawing)",
       [](const Session &s) { return s.connected() && !(s.mode & 0x10); },
       [](const Session &s) {
         // Two menu items and the permission must agree. Bit 0x10 takes the feature away: mode
         // 0x16 is refused where mode 6 is allowed.
         return s.connected() && menuHas(s, command::kLaserPointer) && menuHas(s, command::kFreeLine) &&
                permits(Feature::LaserAndDrawing, s.invited, s.mode);
       }},
      {"client cut text (clipboard)", [](const Session &s) { return s.connected() && !(s.mode & 0xFFC); },
       [](const Session &s) { return s.connected() && permits(Feature::Clipboard, s.invited, s.mode); }},
      {"mobile 7 (URL push)", [](const Session &s) { return s.connected() && !(s.mode & 0x800); },
       [](const Session &s) {
         // The menu and the permission are asked separately, so a menu that still offers the
         // command under bit 0x800 cannot hide a difference in the permission, which is joined by
         // "and" only where the rule allows it.
         return s.connected() && menuHas(s, command::kUrl) && permits(Feature::UrlPush, s.invited, s.mode);
       }},
      {"mobile 31 (Save Screen notice)", [](const Session &s) { return s.connected() && !(s.mode & 0x400); },
       [](const Session &s) {
         return s.connected() && menuHas(s, command::kSaveScreen) && permits(Feature::SaveScreen, s.invited, s.mode);
       }},
      {"mobile 35 (recording consent request)",
       [](const Session &s) { return s.connected() && !(s.mode & 0x200) && (s.mode & 0x100); },
       [](const Session &s) {
         // The request needs bit 0x100 set and bit 0x200 clear. Mode 0x106 sends it, mode 6 has no
         // consent bit, and in 0x306 the recording ban wins over the consent bit.
         return s.connected() && menuHas(s, command::kRecordingStart) &&
                permits(Feature::Recording, s.invited, s.mode) && (s.mode & permissions::ModeAskRecordingConsent);
       }},
      {"mobile 30 (agent invitation)", [](const Session &s) { return s.connected() && !s.invited; },
       [](const Session &s) {
         // Mode bits play no part in the rule: an invited session may not invite others, even in
         // mode 0.
         return s.connected() && menuHas(s, command::kInvite) && permits(Feature::InviteAgent, s.invited, s.mode);
       }},
  };
  return table;
}

TEST(SessionGates, EachMessageGoesOutOnlyWhereModeAndAccessAllowIt) {
  // Mostly mode 6 with one higher bit added, so a failure points at that bit. 0x306 joins the two
  // recording bits, and 0xFFF sets all twelve. The small modes matter for the clipboard, whose
  // mask 0xFFC lets 0, 1 and 2 pass but stops 4 and 6.
  const int modes[] = {0, 1, 2, 4, 6, 6 | 0x10, 6 | 0x100, 6 | 0x200, 6 | 0x300, 6 | 0x400, 6 | 0x800, 0xFFF};
  const ScreenAccess accesses[] = {ScreenAccess::Offline, ScreenAccess::Recovering, ScreenAccess::Controllable,
                                   ScreenAccess::ViewOnly, ScreenAccess::Suspended};
  for (const Gate &g : gates())
    for (int mode : modes)
      for (bool invited : {false, true})
        for (ScreenAccess access : accesses) {
          const Session s{mode, invited, access};
          // EXPECT lets the loops go on, so one run lists each combination that differs. The
          // stream is set back to decimal after the mode because std::hex stays in force.
          EXPECT_EQ(g.program(s), g.documented(s))
              << g.message << " in mode 0x" << std::hex << mode << std::dec << (invited ? ", invited" : "") << ", "
              << screenAccessName(access);
        }
}

// The cases the permission work was about, spelled out: only a session with
// bit 0x02 and not invited asks for the device's storage.
TEST(SessionGates, OnlyAnOwnSessionWithTheFileBitOpensTheStorage) {
  struct Case {
    int mode;
    bool invited;
    bool fileTransfer;
  };
  // Bit 0x02 decides, not the size of the number: 3 contains it and passes, 4 does not. An
  // invitation overrides the bit, so 6 and 2 are refused when invited.
  const Case cases[] = {{6, false, true}, {2, false, true}, {4, false, false}, {0, false, false},
                        {6, true, false}, {2, true, false}, {1, false, false}, {3, false, true}};
  for (const Case &c : cases) {
    EXPECT_EQ(permits(Feature::FileTransfer, c.invited, c.mode), c.fileTransfer) << c.mode << " " << c.invited;
    // The transfer can start at connect or from the File tab, and each way asks a different
    // function, so both must give the same answer.
    EXPECT_EQ(tabstrip::tabExists(ToolTab::File, c.invited, c.mode), c.fileTransfer) << c.mode << " " << c.invited;
  }
}

// View-only from the command line is part of the access state: the device
// keys stay home however the device shares its screen.
TEST(SessionGates, ViewOnlyModeMakesTheAccessStateViewOnly) {
  // Inputs not set here keep their defaults. Between the two checks only the mode changes, so the
  // new result comes from that alone.
  ScreenAccessInputs in;
  in.hasCore = true;
  in.connected = true;
  in.modeFlags = 6;
  EXPECT_EQ(computeScreenAccess(in), ScreenAccess::Controllable);
  // 7 is 6 with bit 0x01 added, the view-only bit.
  in.modeFlags = 7;
  EXPECT_EQ(computeScreenAccess(in), ScreenAccess::ViewOnly);
  EXPECT_FALSE(permits(Feature::RemoteControl, false, 7));
  EXPECT_FALSE(toolbar::commandAllowed(toolbar::Home, computeScreenAccess(in)));
  // View-only is not a full stop: the Home key is refused, but the camera command remains allowed.
  EXPECT_TRUE(toolbar::commandAllowed(toolbar::Camera, computeScreenAccess(in)));
}

}  // namespace
