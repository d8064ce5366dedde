#pragma once

#include <cstddef>
#include <string>

// The chat panel's decisions that need no window: the three input modes and
// their buttons, what a send does, and how texts become entries of the
// conversation (bounded, escaped, line breaks kept).
namespace chat {

enum class Mode { Chat = 0, SendMessage = 1, MultiLanguageInput = 2 };

// "Chat", "Send Message", "Multi Language Input".
const char *modeTitle(Mode mode);
// "Left": Send Message -> Chat, Multi Language Input -> Send Message.
Mode modeLeft(Mode mode);
// "Right": Chat -> Send Message -> Multi Language Input.
Mode modeRight(Mode mode);
// "unicode": Chat or Send Message -> Multi Language Input -> Chat.
Mode modeUnicode(Mode mode);
bool leftEnabled(Mode mode);
bool rightEnabled(Mode mode);

// What one press of "Send" does with the input box's text.
struct SendPlan {
  enum class Channel { None, TextChat, ShortMessage, MultiLanguageInput };
  // None: the input box was empty; only give it the focus.
  Channel channel = Channel::None;
  // The text to send, trimmed at both ends (may be empty).
  std::string text;
  // Shown as the technician's bubble (modes 0 and 1).
  bool showBubble = false;
};
SendPlan planSend(Mode mode, const std::string &input);

// White space (blank, tab, line feed, carriage return, vertical tab, form
// feed) removed at both ends.
std::string trimmed(const std::string &text);

// Longest text shown in one entry, in characters; longer texts are cut and
// end in an ellipsis.
constexpr size_t kMaxEntryChars = 4000;

// A UTF-8 text from any source made safe to show: invalid bytes become
// U+FFFD, control characters other than line feed and tab are dropped,
// carriage returns before a line feed go, and the text is cut to maxChars
// characters (plus "...").
std::string cleanText(const std::string &utf8, size_t maxChars = kMaxEntryChars);

// A chat text as the conversation takes it: cleaned, escaped, every line
// feed a line break.
std::string chatTextToHtml(const std::string &utf8);
// A system notice as the conversation takes it: cleaned and escaped (its
// line feeds are kept as line breaks too).
std::string noticeToHtml(const std::string &utf8);

// HH:MM:SS with two digits each.
std::string timeStamp(int hour, int minute, int second);

}  // namespace chat
