// The skin's menu icons and its one text family.
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>

#include <string>

#include "resources/strings/StringTable.h"
#include "tests/OffscreenApp.h"
#include "ui/SkinArt.h"

namespace {

QImage drawnGlyph(skin::Glyph glyph, int side) {
  QImage img(side, side, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  skin::paintGlyph(p, glyph, QRectF(0, 0, side, side), skin::kNavy);
  return img;
}

QImage iconPicture(const QIcon &icon, int side, QIcon::Mode mode) {
  return icon.pixmap(QSize(side, side), 1.0, mode).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The families the fonts of a page's texts come out in.
std::string familiesOf(const QTextDocument &doc) {
  QStringList families;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
    for (auto it = b.begin(); !it.atEnd(); ++it)
      if (it.fragment().isValid()) families << QFontInfo(it.fragment().charFormat().font()).family();
  families.removeDuplicates();
  return families.join(QStringLiteral(", ")).toStdString();
}

}  // namespace

// A menu's icons are drawn when shown: at the size asked for, the glyph as
// the skin paints it, and greyed (its shape kept) for a disabled item.
TEST(SkinArt, MenuIconsAreTheGlyphAtTheSizeAskedAndGreyedWhenDisabled) {
  offscreenApp("skin_art_test");
  for (skin::Glyph glyph : {skin::Glyph::Control, skin::Glyph::ZoomIn, skin::Glyph::Blue}) {
    const QIcon icon = skin::menuIcon(glyph);
    ASSERT_FALSE(icon.isNull());
    for (int side : {16, 32}) {
      SCOPED_TRACE(testing::Message() << "glyph " << int(glyph) << ", " << side << " pixels");
      const QImage expected = drawnGlyph(glyph, side);
      const QImage normal = iconPicture(icon, side, QIcon::Normal);
      ASSERT_EQ(normal.size(), QSize(side, side));
      EXPECT_EQ(normal, expected);

      const QImage disabled = iconPicture(icon, side, QIcon::Disabled);
      ASSERT_EQ(disabled.size(), QSize(side, side));
      int drawn = 0, wrong = 0;
      for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
          const QRgb want = expected.pixel(x, y);
          const QRgb got = disabled.pixel(x, y);
          if (qAlpha(got) != qAlpha(want)) ++wrong;
          // the colour of a nearly clear edge pixel is too coarse to tell
          if (qAlpha(got) < 64) continue;
          ++drawn;
          const QRgb plain = qUnpremultiply(got);
          if (std::abs(qRed(plain) - 0xB0) > 2 || std::abs(qGreen(plain) - 0xB0) > 2 || std::abs(qBlue(plain) - 0xB0) > 2)
            ++wrong;
        }
      EXPECT_GT(drawn, 0);
      EXPECT_EQ(wrong, 0);
    }
  }
}

// Wherever the UI face is named alone (dialogs, the chat panel, the chat
// page's list of faces) the text comes out in the skin's own family, the one
// the window's other texts use: no second family is opened.
TEST(SkinArt, TheUiFaceNamedAloneIsSetInTheSkinsFamily) {
  offscreenApp("skin_art_test");
  skin::applyThemeTextSize(12);
  const QString skinFamily = QFontInfo(skin::uiFont(12)).family();
  ASSERT_FALSE(skinFamily.isEmpty());
  const QString face = QString::fromStdString(loadString(408));
  for (bool bold : {false, true}) {
    QFont alone(face);
    alone.setPixelSize(12);
    alone.setBold(bold);
    EXPECT_EQ(QFontInfo(alone).family().toStdString(), skinFamily.toStdString()) << "bold " << bold;
  }
  QTextDocument page;
  page.setHtml(QStringLiteral("<html><head><style>body { font-family: \"Malgun Gothic\", Arial, Helvetica, "
                              "sans-serif, %1; font-size: 11px; }</style></head><body><p>Hello</p>"
                              "<p><b>Connected</b></p></body></html>")
                   .arg(face.toLower()));
  EXPECT_EQ(familiesOf(page), skinFamily.toStdString());
}
