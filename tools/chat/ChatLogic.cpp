/*
 * Stateless helpers behind the chat panel: one group steps through the input modes in a fixed row
 * without wrapping at its ends, another turns the input box's text into a send plan, and the last
 * turns text into HTML for the conversation. Text bound for the view is cleaned first, then
 * escaped, then given its line breaks. planSend only trims, so the text to send keeps its inner
 * control characters and its full length.
 */
#include "tools/chat/ChatLogic.h"

#include <algorithm>
#include <cstdio>

#include "base/TextCodec.h"
#include "resources/strings/PageTexts.h"
#include "resources/strings/StringTable.h"

namespace chat {

const char *modeTitle(Mode mode) {
  switch (mode) {
    case Mode::Chat: break;
    case Mode::SendMessage: return loadString(pagetext::kChatSendMessage).c_str();
    case Mode::MultiLanguageInput: return loadString(pagetext::kChatMultiLanguageInput).c_str();
  }
  return loadString(pagetext::kChat).c_str();
}

Mode modeLeft(Mode mode) {
  switch (mode) {
    case Mode::SendMessage: return Mode::Chat;
    case Mode::MultiLanguageInput: return Mode::SendMessage;
    default: return mode;
  }
}

Mode modeRight(Mode mode) {
  switch (mode) {
    case Mode::Chat: return Mode::SendMessage;
    case Mode::SendMessage: return Mode::MultiLanguageInput;
    default: return mode;
  }
}

Mode modeUnicode(Mode mode) { return mode == Mode::MultiLanguageInput ? Mode::Chat : Mode::MultiLanguageInput; }

bool leftEnabled(Mode mode) { return mode != Mode::Chat; }
bool rightEnabled(Mode mode) { return mode != Mode::MultiLanguageInput; }

namespace {
// Compares with ASCII values only, so trimming cannot cut into a multi-byte UTF-8 character, whose
// bytes are all 0x80 or above.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
}  // namespace

std::string trimmed(const std::string &text) {
  size_t begin = 0, end = text.size();
  while (begin < end && isSpace(text[begin])) ++begin;
  while (end > begin && isSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

SendPlan planSend(Mode mode, const std::string &input) {
  SendPlan plan;
  // Tests the untrimmed input: two blanks still pick a channel and leave with an empty text, while
  // no input at all keeps Channel::None.
  if (input.empty()) return plan;
  plan.text = trimmed(input);
  switch (mode) {
    case Mode::Chat:
      plan.channel = SendPlan::Channel::TextChat;
      plan.showBubble = true;
      break;
    case Mode::SendMessage:
      plan.channel = SendPlan::Channel::ShortMessage;
      plan.showBubble = true;
      break;
    case Mode::MultiLanguageInput:
      plan.channel = SendPlan::Channel::MultiLanguageInput;
      plan.showBubble = false;
      break;
  }
  return plan;
}

std::string cleanText(const std::string &utf8, size_t maxChars) {
  // Through UTF-16 and back: every byte that is not valid UTF-8 becomes U+FFFD.
  const std::u16string wide = textcodec::utf8ToUtf16(utf8);
  std::u16string out;
  out.reserve(std::min(wide.size(), maxChars + 3));
  size_t characters = 0;
  for (size_t i = 0; i < wide.size(); ++i) {
    char16_t c = wide[i];
    // The line feed that follows is taken on the next turn, so "a\r\nb" and "a\rb" both end up as
    // "a\nb".
    if (c == u'\r' && i + 1 < wide.size() && wide[i + 1] == u'\n') continue;
    if (c == u'\r') c = u'\n';
    if ((c < 0x20 && c != u'\n' && c != u'\t') || c == 0x7F) continue;
    // Checked only once another character is ready to go in, so a text of exactly maxChars gets no
    // dots: with maxChars 3, "abc" stays and "abcd" becomes "abc...".
    if (characters == maxChars) {
      out += u"...";
      break;
    }
    out.push_back(c);
    // a surrogate pair counts once and is never split
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF)
      out.push_back(wide[++i]);
    ++characters;
  }
  return textcodec::utf16ToUtf8(out);
}

namespace {
// Expects text that is already escaped; if it ran before escaping, its own tags would be escaped
// too and show as literal text.
std::string withLineBreaks(const std::string &escaped) {
  std::string out;
  out.reserve(escaped.size());
  for (char c : escaped) {
    if (c == '\n')
      out += "<br/>";
    else
      out.push_back(c);
  }
  return out;
}
}  // namespace

std::string chatTextToHtml(const std::string &utf8) { return withLineBreaks(textcodec::escapeHtml(cleanText(utf8))); }

std::string noticeToHtml(const std::string &utf8) { return withLineBreaks(textcodec::escapeHtml(cleanText(utf8))); }

std::string timeStamp(int hour, int minute, int second) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", hour, minute, second);
  return text;
}

}  // namespace chat
