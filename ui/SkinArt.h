#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QString>

// The pictures of the window chrome, drawn in code so they stay sharp and
// match each other: the menu bar's buttons, the tab panel's tabs and
// arrows, the toolbar's device buttons and the popup menus' icons.
namespace skin {

// The palette the chrome shares.
inline const QColor kFrame{0x33, 0x99, 0xFF};      // main window frame
inline const QColor kBarBackground{0xE8, 0xF6, 0xFF};
inline const QColor kNavy{0x00, 0x18, 0x5D};       // texts and lines
inline const QColor kToolbarBackground{0x08, 0x23, 0x38};
inline const QColor kHot{0xCC, 0xE8, 0xFF};

// The UI face (string-table text 408) at a pixel height, with a sans face
// behind it where the system does not have that one.
QFont uiFont(int pixelSize, bool bold = false);

// The theme's text size (16 in Japanese, 12 otherwise): every text that
// names no size of its own (lists, labels, buttons, dialogs) is drawn in the
// UI face at it.
void applyThemeTextSize(int pixelSize);

// Glyphs for buttons and menu items.
enum class Glyph {
  None,
  Control, View, Draw, Tools, Chat,                         // menu bar
  Stop, Laser, Invite, Refresh, Close,                      // Control menu
  ZoomIn, ZoomOut, ZoomAuto,                                // View menu
  EndDraw, FreeLine, Line, Circle, Rectangle, Erase,        // Draw menu
  Thin, Normal, Thick, Red, Yellow, Blue,                   // Draw submenus
  SaveScreen, Url, Record, Pause, RecordStop, Settings,     // Tools menu
  List, Home, Back, Speaker, VolumeDown, VolumeUp,          // toolbar
  SwipeLeft, SwipeRight, Camera, Config, Upload, Download,
};

// A menu bar button: glyph and caption, with the hot (pointer over, menu
// open) look when hot.
QImage menuBarButton(Glyph glyph, const QString &caption, bool hot);
// A display button ("M1", "M2"), 32 x 32, in its four looks.
QImage displayButton(const QString &caption, bool selected, bool hot);
// A tab of the tab panel in its four looks, at a height; the width follows
// the caption.
enum class TabLook { Normal, Hot, Selected, Disabled };
QImage tabButton(const QString &caption, TabLook look, int height);
// The strip's scroll arrows (left or right).
QImage arrowButton(bool left, bool hot, bool enabled);
// A device button of the toolbar.
QImage toolbarButton(Glyph glyph, bool hot, bool pressed = false);
// "Show tabs" / "Hide tabs": 90 x 36.
QImage tabsToggleButton(const QString &caption, bool show, bool hot);
// A 16 x 16 icon for a popup menu item.
QIcon menuIcon(Glyph glyph);
// Paints a glyph into a square (the pen colour is the caller's).
void paintGlyph(QPainter &p, Glyph glyph, const QRectF &box, const QColor &colour);

// The popup menus' look (a style sheet for QMenu).
QString menuStyleSheet();

}  // namespace skin
