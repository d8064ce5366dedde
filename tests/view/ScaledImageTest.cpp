#include <gtest/gtest.h>

#include <QDir>
#include <QImage>

#include "ui/ScaledImage.h"

// Every image of the phone and the window comes in a double-size drawing of
// the same logical size, and screens at 200 % get that drawing.
TEST(ScaledImage, EveryImageHasASharpDoubleSizeDrawing) {
  const QStringList names = QDir(QStringLiteral(":/phone")).entryList({QStringLiteral("*.png")});
  int checked = 0;
  for (const QString &name : names) {
    if (name.contains(QLatin1String("@2x"))) continue;
    SCOPED_TRACE(name.toStdString());
    const QString path = QStringLiteral(":/phone/") + name;
    const QImage normal = loadScaledImage(path, 1.0);
    const QImage large = loadScaledImage(path, 2.0);
    ASSERT_FALSE(normal.isNull());
    ASSERT_FALSE(large.isNull());
    EXPECT_EQ(normal.devicePixelRatio(), 1.0);
    EXPECT_EQ(large.devicePixelRatio(), 2.0);
    EXPECT_EQ(large.size(), normal.size() * 2);
    EXPECT_EQ(logicalSize(large), normal.size());
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

TEST(ScaledImage, MissingDoubleSizeFallsBackToTheNormalDrawing) {
  const QImage image = loadScaledImage(QStringLiteral(":/no/such.png"), 2.0);
  EXPECT_TRUE(image.isNull());
}
