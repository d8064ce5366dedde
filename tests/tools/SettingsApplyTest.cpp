// The settings dialog's choices: quality levels, the names beside the
// sliders, folder texts from the chooser, and the rule for message 204.
#include <gtest/gtest.h>

#include "session/PlovernestProperties.h"
#include "tools/settings/SettingsApply.h"

TEST(SettingsChoices, PositionsMapToLevelsAndNames) {
  struct Case {
    int quality, jpeg, qualityText;
  };
  for (const Case &c : {Case{0, 1, 538}, Case{1, 5, 539}, Case{2, 8, 540}}) {
    EXPECT_EQ(settings::jpegQualityFor(c.quality), c.jpeg);
    EXPECT_EQ(settings::qualityTextId(c.quality), c.qualityText);
  }
  for (int colour = 0; colour < settings::kColourPositions; ++colour)
    EXPECT_EQ(settings::colourTextId(colour), 533 + colour);
  EXPECT_EQ(settings::kCompressionLevel, 9);
}

TEST(SettingsChoices, ChosenFoldersEndInOneSeparator) {
  EXPECT_EQ(settings::folderFieldText("/home/a/Rec"), "/home/a/Rec/");
  EXPECT_EQ(settings::folderFieldText("/home/a/Rec/"), "/home/a/Rec/");
  EXPECT_EQ(settings::folderFieldText("/"), "/");
  EXPECT_EQ(settings::folderFieldText(""), "");  // a cancelled chooser leaves the field
}

TEST(SettingsChoices, DeviceSideScalingDecidesMessage204) {
  // 204 goes out exactly when device-side scaling is not in use
  EXPECT_TRUE(CPlovernestProperties::serverScaleEnabledFor(1829));
  EXPECT_FALSE(CPlovernestProperties::serverScaleEnabledFor(1830));
  EXPECT_FALSE(CPlovernestProperties::serverScaleEnabledFor(1000000));
  EXPECT_TRUE(CPlovernestProperties::serverScaleEnabledFor(1020160823));
  EXPECT_FALSE(CPlovernestProperties::serverScaleEnabledFor(1020160824));
}
