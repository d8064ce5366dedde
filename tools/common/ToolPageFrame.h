#pragma once

#include <QString>

#include <functional>

#include "tools/common/ToolIcons.h"

class QLabel;
class QObject;
class QToolButton;
class QWidget;

// The parts every tool page has: the title at the top left, header buttons
// right-aligned in a 26-pixel strip, the confirmation box, and the hand-over
// of parsed reports to the window's thread.
namespace toolframe {

constexpr int kHeaderHeight = 26;

// A string-table text in the session's language.
QString text(int id);

QLabel *makeTitle(QWidget *page, const QString &text);
// A title placed in less room than its text needs (a long Japanese title at
// the theme's 16 pixels) is drawn smaller, down to 11 pixels, and shows its
// whole text as a tooltip; call after placing or renaming it.
void fitTitle(QLabel *title);
QToolButton *makeHeaderButton(QWidget *page, toolicons::Icon icon, const QString &tooltip, const QString &name);
// "refresh" 6 pixels from the right edge, "clipboard" 2 pixels left of it
// (either may be null: the other takes the rightmost place).
void placeHeaderButtons(QWidget *page, QToolButton *refresh, QToolButton *clipboard);

// A top-most OK/Cancel box titled "Plovernest"; true on OK.
bool askOkCancel(QWidget *parent, const QString &text);
using Confirmation = std::function<bool(const QString &text)>;

// Runs fn on receiver's thread later (dropped if the receiver goes first).
void post(QObject *receiver, std::function<void()> fn);

}  // namespace toolframe
