#include "tools/common/ToolPageFrame.h"

#include <cstdlib>

#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QAbstractButton>
#include <QMessageBox>
#include <QMetaObject>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include "resources/strings/StringTable.h"
#include "tools/common/ToolListStyle.h"
#include "session/report/ReportEvents.h"
#include "ui/PlainText.h"

namespace toolframe {

QString text(int id) { return QString::fromStdString(loadString(id)); }

QLabel *makeTitle(QWidget *page, const QString &text) {
  auto *title = plaintext::newLabel(text, page);
  QFont f = title->font();
  f.setBold(true);
  title->setFont(f);
  QPalette pal = title->palette();
  pal.setColor(QPalette::WindowText, toolstyle::kText);
  title->setPalette(pal);
  title->setGeometry(3, 3, 300, kHeaderHeight - 4);
  return title;
}

void fitTitle(QLabel *title) {
  QFont f = title->font();
  // Starts from the parent's font and not the title's own, which an earlier call may have shrunk,
  // so a shorter text or a wider title gets its full size back.
  const QFont base = [&] {
    QFont b = title->parentWidget() ? title->parentWidget()->font() : f;
    b.setBold(true);
    return b;
  }();
  f = base;
  const QString text = title->text();
  // QFontInfo reports pixels even for a font set in points, where QFont::pixelSize would give -1.
  int pixels = QFontInfo(f).pixelSize();
  while (pixels > 11 && QFontMetrics(f).horizontalAdvance(text) > title->width()) f.setPixelSize(--pixels);
  title->setFont(f);
  title->setToolTip(QFontMetrics(f).horizontalAdvance(text) > title->width() || f != base ? text.trimmed() : QString());
}

QToolButton *makeHeaderButton(QWidget *page, toolicons::Icon icon, const QString &tooltip, const QString &name) {
  auto *b = new QToolButton(page);
  b->setObjectName(name);
  b->setIcon(QIcon(toolicons::pixmap(icon)));
  b->setToolTip(tooltip);
  b->setAutoRaise(true);
  b->setFixedSize(22, 22);
  return b;
}

void placeHeaderButtons(QWidget *page, QToolButton *refresh, QToolButton *clipboard) {
  // On a 300-pixel page with both buttons, refresh lands at x 272 and clipboard at 248.
  int right = page->width() - 6;
  const int y = (kHeaderHeight - 22) / 2;
  for (QToolButton *b : {refresh, clipboard}) {
    if (!b) continue;
    b->move(right - b->width(), y);
    right -= b->width() + 2;
  }
}

bool askOkCancel(QWidget *parent, const QString &text) {
  QMessageBox box(QMessageBox::Question, QStringLiteral("Plovernest"), text, QMessageBox::Ok | QMessageBox::Cancel,
                  parent);
  sessionreport::messageBox(text.toStdString());
  plaintext::keep(box);
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  box.setDefaultButton(QMessageBox::Ok);
  box.button(QMessageBox::Ok)->setText(toolframe::text(531));
  box.button(QMessageBox::Cancel)->setText(toolframe::text(411));
  // Unattended runs (tests, demos) take the default answer after a while.
  if (const char *ms = getenv("TIRVALESCOPE_MESSAGEBOX_TIMEOUT_MS")) {
    const int timeout = atoi(ms);
    if (timeout > 0) QTimer::singleShot(timeout, &box, [&box] { box.done(QMessageBox::Ok); });
  }
  return box.exec() == QMessageBox::Ok;
}

void post(QObject *receiver, std::function<void()> fn) {
  // Queued even when called from the receiver's own thread, so fn runs only after control returns
  // to the event loop.
  QMetaObject::invokeMethod(receiver, std::move(fn), Qt::QueuedConnection);
}

}  // namespace toolframe
