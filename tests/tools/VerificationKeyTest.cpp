// The verification-key box's masking: what the box shows and which key is
// kept after each change of its text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/verification/VerificationKeyInput.h"

namespace {

struct Step {
  std::u16string boxText;  // the box's text right after the change
  std::u16string shown;    // what the box shows afterwards
  std::u16string key;
};

void run(const char *name, const std::vector<Step> &steps) {
  VerificationKeyInput input;
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(input.onTextChanged(steps[i].boxText), steps[i].shown) << name << " step " << i;
    EXPECT_EQ(input.key(), steps[i].key) << name << " step " << i;
  }
}

}  // namespace

TEST(VerificationKey, MasksEveryChangeAsTheRulesSay) {
  run("typing a, b, c", {{u"a", u"*", u"a"}, {u"*b", u"**", u"ab"}, {u"**c", u"***", u"abc"}});
  run("one backspace", {{u"a", u"*", u"a"}, {u"*b", u"**", u"ab"}, {u"**c", u"***", u"abc"}, {u"**", u"**", u"ab"}});
  // all three asterisks selected and deleted at once: only the last character goes
  run("delete a selection", {{u"a", u"*", u"a"}, {u"*b", u"**", u"ab"}, {u"**c", u"***", u"abc"}, {u"", u"", u"ab"}});
  // characters typed in the middle are appended; a paste adds all of them
  run("typed in the middle", {{u"ab", u"**", u"ab"}, {u"*c*", u"***", u"abc"}});
  run("paste", {{u"x", u"*", u"x"}, {u"*pass word", u"**********", u"xpass word"}});
  run("other scripts", {{u"키", u"*", u"키"}, {u"*ー", u"**", u"키ー"}});
  // a change to the same count (a character replaced) keeps the key
  run("replace one", {{u"a", u"*", u"a"}, {u"z", u"*", u"a"}});
}

TEST(VerificationKey, ClearForgetsTheKey) {
  VerificationKeyInput input;
  input.onTextChanged(u"secret");
  EXPECT_FALSE(input.empty());
  input.clear();
  EXPECT_TRUE(input.empty());
}
