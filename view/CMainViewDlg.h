#pragma once

#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <array>
#include <memory>
#include <string>

#include "view/PhoneImage.h"
#include "view/ScreenAccess.h"
#include "view/ScreenFacts.h"

class CImageButton;
class DesktopWindow;
class FrameBuffer;
class PictureSource;
class QLabel;
class QScrollBar;
class RemoteViewerCore;
class ViewerSessionOptions;

// The waiting animation shown over the screen while the session connects.
class CConnectingIndicator : public QWidget {
  Q_OBJECT
public:
  explicit CConnectingIndicator(QWidget *parent = nullptr);
  void start();
  void stop();
  void setSpinner(const QImage &spinner) { m_spinner = spinner; }
  void setText(const QString &text) { m_text = text; }

protected:
  void paintEvent(QPaintEvent *event) override;

private:
  QTimer m_timer;
  QImage m_spinner;
  QString m_text;
  int m_angle = 0;
};

// The screen panel: draws the phone body around the live device picture
// (the DesktopWindow child), its navigation and centre buttons, the message
// label and the waiting animations, and owns the zoom and scroll state.
//
// The session controller calls its operations on the window's thread, except
// onFrameBufferUpdate and onFrameBufferChanged, which the picture source's
// notifier thread calls directly (they only copy under the view's lock):
// the panel subscribes to the current session's picture source itself.
class CMainViewDlg : public QWidget {
  Q_OBJECT
public:
  // Child control numbers, kept for the menus and tests.
  enum Control { Home = 1018, List = 1019, Back = 1020, Centre = 1047, Label = 1048, CaptureRequest = 1034 };

  explicit CMainViewDlg(QWidget *parent = nullptr);
  ~CMainViewDlg() override;

  // Links, set by the controller (none owned). The core changes with each
  // session; null while none exists.
  void setFactsSource(ScreenFactsSource *source) { m_facts = source; }
  void setSessionOptions(ViewerSessionOptions *options) { m_options = options; }
  void setCore(RemoteViewerCore *core) { m_core = core; }
  // Subscribes to the session's picture (unsubscribing from the previous
  // one first; that waits for a call under way). Null before the source
  // goes; the panel must not be destroyed while subscribed.
  void setPictureSource(PictureSource *source);

  // 1. The device facts arrived.
  void onDeviceFactsReceived();
  // 2. and 3. Any thread (the notifier's).
  void onFrameBufferUpdate(const FrameBuffer *fb, const Rect &rect);
  void onFrameBufferChanged(const FrameBuffer *fb);
  // 4.
  void onScreenOrientationChanged(int orientation);
  // 5.
  void onConnected();
  // 6.
  void applyAccessState();
  // 7. and 8.
  void onScreenFrozen(bool on);
  void onBacklightOff(bool on);
  // 9. Text the device put on its clipboard.
  void onCutText(const std::string &text);
  // 10. and 11.
  void onRecovering();
  void onRecovered();
  // 12.
  void onScreenCaptureConsent(bool accepted) { m_capturePermissionGranted = accepted; }
  // 13. False when the bytes are no picture (nothing changes then).
  bool onStillImage(const uint8_t *bytes, size_t length);
  // 14.
  void onLollipopScreenCaptureResult(bool started);

  ScreenAccess screenAccess() const;
  bool isCursorInView() const;
  // Lays everything out again (after a zoom change, resize, facts).
  void relayout();
  int currentZoom() const;
  int minimumZoom() const;
  QImage snapshot() const;

  DesktopWindow *desktopWindow() const { return m_view; }
  const PhoneImage &currentFrame() const { return *m_frames[m_current]; }
  QWidget *control(Control id) const;
  QString labelText() const;
  bool isMessageShown() const { return m_messageShown; }
  bool isStillImageShown() const { return m_stillImageShown; }
  bool isStarted() const { return m_started; }
  const std::string &lastCutText() const { return m_lastCutText; }

signals:
  // The device's clipboard text for the keyboard and clipboard handling.
  void cutTextReceived(const QString &text);
  // The access state was applied again (session connected or broken, device
  // facts, freeze, backlight, capture service, display or remote-control
  // changes): the toolbar applies its button states then.
  void accessStateApplied(ScreenAccess access);

protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void wheelEvent(QWheelEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  // Covers the picture with a message (frozen screen, backlight off) or
  // shows the picture again.
  void showCoveringMessage(bool on, const char *text);
  ScreenFacts facts() const;
  void chooseFrame();
  void applyServerScale();
  void placeControls();
  void showMessage(const QString &text, bool onRectB);
  void hideMessage();
  void setViewVisible(bool visible);
  void onNavButton(int key);
  void onCentreButton();
  void onCaptureRequestButton();
  void onScrolled();
  bool handleCtrlV();
  template <class F> void sendToDevice(const char *what, F f);

  ScreenFactsSource *m_facts = nullptr;
  ViewerSessionOptions *m_options = nullptr;
  RemoteViewerCore *m_core = nullptr;
  PictureSource *m_picture = nullptr;
  class PictureFeed;
  std::unique_ptr<PictureFeed> m_pictureFeed;

  std::array<std::unique_ptr<PhoneImage>, 3> m_frames;
  int m_current = 0;

  DesktopWindow *m_view = nullptr;
  CImageButton *m_list = nullptr;
  CImageButton *m_home = nullptr;
  CImageButton *m_back = nullptr;
  CImageButton *m_centre = nullptr;
  CImageButton *m_captureRequest = nullptr;
  QLabel *m_label = nullptr;
  CConnectingIndicator *m_connecting = nullptr;
  QScrollBar *m_hBar = nullptr;
  QScrollBar *m_vBar = nullptr;
  bool m_wheelVertical = true;
  bool m_inLayout = false;

  bool m_started = false;
  bool m_messageShown = false;
  bool m_stillImageShown = false;
  bool m_capturePermissionGranted = false;
  bool m_labelOnB = false;
  QImage m_stillImage;
  QImage m_snapshot;  // the picture at the moment the session broke
  QTimer m_spinnerTimer;
  Rect m_content;
  int m_hPos = 0;
  int m_vPos = 0;
  std::string m_lastCutText;
};
