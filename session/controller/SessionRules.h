#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The session controller's decisions that need no window.
namespace sessionrules {

// String-table numbers the controller shows.
enum Text : int {
  TextSessionTerminated = 359,
  TextFailedToKillProcess = 360,
  TextFailedToConnect = 361,
  TextScreenShareRejected = 362,
  TextFileTransferRejected = 363,
  TextQuitQuestion = 357,
  TextScreenCaptureRejected = 387,
  TextInviteFirst = 389,
  TextInviteLast = 392,
  TextScreenShareConsentRejected = 393,
  TextUnableToMoveScreen = 395,
  TextFailedToRecover = 397,
  TextCustomerTerminated = 399,
};

// A broken session may be recovered unless it was handed over to us or
// someone chose to end it.
bool mayRecover(bool invitedSession, bool userEnded, bool customerEnded);

// What message 1031 shows and what follows.
struct MessageBoxPlan {
  int textNumber = 0;       // string-table text, 0 when `literal` is shown
  std::string literal;      // shown as is (device texts)
  int quickSettingText = 0; // for 395: the setting's name, shown before the text
  bool quitAfter = false;
  bool stopRecording = false;
};
MessageBoxPlan planMessageBox(int textNumber, const std::string &extraText, int extraValue, bool customerEnded);

// The text of the supporter program's answer to an invitation (389 to 392
// for the results 0 to 3); 0, nothing shown, for any other result.
int inviteAnswerText(int32_t result);

// The quick-setting name for a value 1..18 (texts 330..347), text 329 otherwise.
int quickSettingNameText(int value);

// Text of a device system message without a parameter; 0 for an empty line.
int systemMessageText(uint32_t type);

// Text and JSON keys of a system message with a parameter; textNumber 0 when
// the type has no parameter text (then the plain rule applies).
struct SystemMessageWithParam {
  int textNumber = 0;
  std::vector<const char *> keys;
};
SystemMessageWithParam systemMessageWithParam(uint32_t type);

// Fills the "%s" places of a string-table text in order with the values;
// other printf directives are left alone and "%%" becomes "%". Device texts
// never act as a format.
std::string fillPlaceholders(const std::string &pattern, const std::vector<std::string> &values);

}  // namespace sessionrules
