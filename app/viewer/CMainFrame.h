#pragma once

#include <QWidget>

#include "session/controller/MainWindowLayout.h"

class CImageButton;
class CNoticePopup;
class CPlovernestProperties;
class QLabel;

// The frameless main window's chrome: it draws its own caption, borders and
// status strip, lays out the caption buttons, the four panels (menu bar, tab
// panel, chat panel, toolbar) and the screen view, and moves, sizes,
// maximises and restores itself from its caption and borders. It knows
// nothing of the session; the window that derives from it fills the panels
// and answers the close button.
class CMainFrame : public QWidget {
  Q_OBJECT
public:
  // The panels that other parts build: each replaces its placeholder (the
  // window takes ownership and lays it out with the others).
  enum class Panel { MenuBar, TabPanel, ChatPanel, Toolbar };

  explicit CMainFrame(CPlovernestProperties &props);

  void installPanel(Panel which, QWidget *panel);
  QWidget *panel(Panel which) const;

  // The window's first geometry: 1024 wide and as high as the work area
  // allows, centred; maximised when asked.
  void placeInitially(int modeFlags);
  // Shows or hides the tab panel (the minimum size follows).
  void applyTabsShown(bool shown);
  void setDeviceName(const QString &name);
  void setStatusText(const QString &text);
  void setElapsedText(const QString &text);
  QString statusText() const;
  QString elapsedText() const;
  // A short notice above the status strip.
  void showNotice(const QString &text);

protected:
  // Builds the caption, the status strip and the panel placeholders; the
  // screen view (a child of the frame) fills the space between them.
  void buildChrome();
  void setScreenView(QWidget *view) { m_screen = view; }
  void layoutWindow();
  // The close button.
  virtual void onCloseButton() = 0;

  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseDoubleClickEvent(QMouseEvent *event) override;
  void changeEvent(QEvent *event) override;

  static const char *const kCaption;

private:
  void toggleMaximised();
  void centreOnScreen();

  CPlovernestProperties &m_frameProps;
  bool m_maximised = false;
  CImageButton *m_minButton = nullptr;
  CImageButton *m_maxButton = nullptr;
  CImageButton *m_restoreButton = nullptr;
  CImageButton *m_closeButton = nullptr;
  QLabel *m_title = nullptr;
  QLabel *m_status = nullptr;
  QLabel *m_elapsed = nullptr;
  QLabel *m_cornerMark = nullptr;
  QWidget *m_menuBar = nullptr;
  QWidget *m_tabPanel = nullptr;
  QWidget *m_chatPanel = nullptr;
  QWidget *m_toolbar = nullptr;
  QWidget *m_screen = nullptr;
  QWidget *m_columnSplitter = nullptr;
  // Where the user dragged the tool column's edge to (the layout bounds it
  // by the window's width).
  int m_columnRight = kLeftColumnRight;
  CNoticePopup *m_noticePopup = nullptr;
};
