// The chat panel's rules: modes and their buttons, what a send does, and how
// any text from the device becomes a safe, bounded entry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/chat/ChatLogic.h"

using chat::Mode;

TEST(ChatModes, ButtonsMoveThroughTheModesAndStopAtTheEnds) {
  struct Case {
    Mode from;
    Mode left, right, unicode;
    bool leftEnabled, rightEnabled;
    const char *title;
  };
  const std::vector<Case> cases = {
      {Mode::Chat, Mode::Chat, Mode::SendMessage, Mode::MultiLanguageInput, false, true, "Chat"},
      {Mode::SendMessage, Mode::Chat, Mode::MultiLanguageInput, Mode::MultiLanguageInput, true, true, "Send Message"},
      {Mode::MultiLanguageInput, Mode::SendMessage, Mode::MultiLanguageInput, Mode::Chat, true, false,
       "Multi Language Input"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(chat::modeLeft(c.from), c.left) << c.title;
    EXPECT_EQ(chat::modeRight(c.from), c.right) << c.title;
    EXPECT_EQ(chat::modeUnicode(c.from), c.unicode) << c.title;
    EXPECT_EQ(chat::leftEnabled(c.from), c.leftEnabled) << c.title;
    EXPECT_EQ(chat::rightEnabled(c.from), c.rightEnabled) << c.title;
    EXPECT_STREQ(chat::modeTitle(c.from), c.title);
  }
  // "Right" twice from "Chat" ends in the last mode; a third press changes nothing.
  EXPECT_EQ(chat::modeRight(chat::modeRight(chat::modeRight(Mode::Chat))), Mode::MultiLanguageInput);
}

TEST(ChatSend, EachModeSendsTrimmedTextOnItsOwnChannel) {
  using Ch = chat::SendPlan::Channel;
  struct Case {
    Mode mode;
    std::string input;
    Ch channel;
    std::string text;
    bool bubble;
  };
  const std::vector<Case> cases = {
      {Mode::Chat, "  hello\n", Ch::TextChat, "hello", true},
      {Mode::SendMessage, "\tmsg ", Ch::ShortMessage, "msg", true},
      {Mode::MultiLanguageInput, " 안녕 ", Ch::MultiLanguageInput, "안녕", false},
      // only blanks: sent as an empty text, the box is emptied (the page adds no bubble)
      {Mode::Chat, "   ", Ch::TextChat, "", true},
      {Mode::Chat, "a\nb", Ch::TextChat, "a\nb", true},
      // nothing typed: nothing sent, only the focus
      {Mode::Chat, "", Ch::None, "", false},
  };
  for (const Case &c : cases) {
    const chat::SendPlan p = chat::planSend(c.mode, c.input);
    EXPECT_EQ(p.channel, c.channel) << c.input;
    EXPECT_EQ(p.text, c.text) << c.input;
    EXPECT_EQ(p.showBubble, c.bubble) << c.input;
  }
}

TEST(ChatText, DeviceTextsAreEscapedCleanedAndKeepTheirLines) {
  struct Case {
    std::string in;
    std::string html;
  };
  const std::vector<Case> cases = {
      {"<img src=\"http://127.0.0.1:9/x.png\">", "&lt;img src=&quot;http://127.0.0.1:9/x.png&quot;&gt;"},
      {"<a href='http://x'>go</a>", "&lt;a href=&#39;http://x&#39;&gt;go&lt;/a&gt;"},
      {"Tom & Jerry", "Tom &amp; Jerry"},
      {"line one\nline two", "line one<br/>line two"},
      {"dos\r\nlines\rold mac", "dos<br/>lines<br/>old mac"},
      {std::string("nul\0bell\a esc\x1b[31m", sizeof("nul\0bell\a esc\x1b[31m") - 1), "nulbell esc[31m"},
      {"bad \xff\xfe bytes", "bad \xEF\xBF\xBD\xEF\xBF\xBD bytes"},
      {"tab\tkept", "tab\tkept"},
  };
  for (const Case &c : cases) EXPECT_EQ(chat::chatTextToHtml(c.in), c.html) << c.in;
  // notices from the device's JSON are made safe the same way
  EXPECT_EQ(chat::noticeToHtml("(<b>x</b>) file was deleted."), "(&lt;b&gt;x&lt;/b&gt;) file was deleted.");
}

TEST(ChatText, LongTextsAreCutAtACharacterBoundary) {
  const std::string longAscii(100000, 'x');
  const std::string shown = chat::cleanText(longAscii);
  EXPECT_EQ(shown, std::string(chat::kMaxEntryChars, 'x') + "...");

  // characters outside the basic plane count once and are never split
  std::string emoji;
  for (int i = 0; i < 10; ++i) emoji += "\xF0\x9F\x98\x80";
  EXPECT_EQ(chat::cleanText(emoji, 3), "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80...");
  EXPECT_EQ(chat::cleanText(emoji, 10), emoji);
}

TEST(ChatText, TimeStampsHaveTwoDigitsEach) {
  EXPECT_EQ(chat::timeStamp(7, 5, 9), "07:05:09");
  EXPECT_EQ(chat::timeStamp(23, 59, 0), "23:59:00");
}
