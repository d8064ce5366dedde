/*
 * Turns device and supporter numbers into string-table numbers, decides whether a session may be
 * recovered and fills text patterns. The functions keep no state, so results depend on the
 * arguments alone, and a text number of 0 means that there is no string-table text.
 */
#include "session/controller/SessionRules.h"

namespace sessionrules {

bool mayRecover(bool invitedSession, bool userEnded, bool customerEnded) {
  return !invitedSession && !userEnded && !customerEnded;
}

MessageBoxPlan planMessageBox(int textNumber, const std::string &extraText, int extraValue, bool customerEnded) {
  MessageBoxPlan p;
  if (textNumber == TextSessionTerminated) {
    p.textNumber = customerEnded ? TextCustomerTerminated : TextSessionTerminated;
    p.quitAfter = true;
    p.stopRecording = true;
  } else if (textNumber == 0 || (textNumber >= TextInviteFirst && textNumber <= TextInviteLast)) {
    // textNumber stays 0 here, so the window shows the literal even for the invitation numbers 389
    // to 392.
    p.literal = extraText;
  } else if (textNumber == TextUnableToMoveScreen) {
    p.textNumber = TextUnableToMoveScreen;
    p.quickSettingText = quickSettingNameText(extraValue);
  } else {
    p.textNumber = textNumber;
  }
  return p;
}

int inviteAnswerText(int32_t result) {
  // compared before adding: the result is the supporter program's number
  if (result < 0 || result > TextInviteLast - TextInviteFirst) return 0;
  // Result 2 gives text 391.
  return TextInviteFirst + result;
}

// Value 18 gives text 347, while 0 and 19 both fall back to 329.
int quickSettingNameText(int value) { return value >= 1 && value <= 18 ? 329 + value : 329; }

int systemMessageText(uint32_t type) {
  switch (type) {
  case 1: return 546;
  case 3: return 548;
  case 4: return 550;
  case 5: return 551;
  case 6: return 552;
  case 15: return 570;
  case 16: return 571;
  case 17: return 572;
  case 18: return 573;
  case 19: return 574;
  case 20: return 575;
  case 21: return 576;
  default: return 0;
  }
}

// Type 9 appears in neither this switch nor the one above, so both lookups give 0 for it.
SystemMessageWithParam systemMessageWithParam(uint32_t type) {
  switch (type) {
  case 2: return {547, {"app_name"}};
  case 7: return {553, {"filename"}};
  case 8: return {555, {"filename"}};
  case 10: return {563, {"DirectoryName"}};
  case 11: return {564, {"deleteFileName"}};
  case 12: return {565, {"name"}};
  case 13: return {566, {"name"}};
  case 14: return {568, {"renameOld", "renameNew"}};
  case 22: return {561, {"app_name"}};
  default: return {};
  }
}

// Inserted values are not scanned again, so a "%s" inside a file name stays as it is. The pattern
// "%s: 5%% %d" with the value "a" gives "a: 5% %d".
std::string fillPlaceholders(const std::string &pattern, const std::vector<std::string> &values) {
  std::string out;
  out.reserve(pattern.size());
  size_t next = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size()) {
      if (pattern[i + 1] == 's' || (pattern[i + 1] == 'S')) {
        // A place with no value left is dropped from the text.
        if (next < values.size()) out += values[next];
        ++next;
        ++i;
        continue;
      }
      if (pattern[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
    }
    out += pattern[i];
  }
  return out;
}

}  // namespace sessionrules
