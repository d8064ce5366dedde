#pragma once

#include <QWidget>

#include <array>
#include <functional>

#include "view/ToolbarLogic.h"

class CImageButton;
class CMainViewDlg;
class RemoteViewerCore;
class ScreenFactsSource;

// The strip of device buttons above the screen panel: hardware keys,
// speakerphone, volume, swipes, camera, settings screen, transfer
// directions and refresh, with "Show tabs" / "Hide tabs" at its left end.
// The buttons look greyed as the screen's access state allows; each command
// tests the access state again when pressed. Window thread only.
class CToolbarDlg : public QWidget {
  Q_OBJECT
public:
  enum Control { ShowTabs = 1327, HideTabs = 1326 };

  // core: the session's core while it is connected, else nullptr.
  CToolbarDlg(CMainViewDlg &screen, ScreenFactsSource &facts, std::function<RemoteViewerCore *()> core,
              QWidget *parent = nullptr);

  // The button states from the screen's access state (called whenever the
  // screen panel applied it).
  void applyButtonStates();
  // The speakerphone state the "Speaker" button inverts; shown pressed while on.
  void setSpeakerPhoneOn(bool on);
  bool isSpeakerPhoneOn() const { return m_speakerOn; }
  // Shows "Hide tabs" while the tabs are shown and "Show tabs" otherwise.
  void setTabsShown(bool shown);

  // A device button as a click does.
  void press(toolbar::Button button);
  CImageButton *button(toolbar::Button button) const { return m_buttons[button]; }
  QWidget *control(Control id) const;

signals:
  // "Show tabs" (true) or "Hide tabs" (false) was pressed.
  void tabsShownChanged(bool shown);

protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

private:
  void layoutButtons();
  void refreshScreen(RemoteViewerCore &core);
  void updateSpeakerLook();

  CMainViewDlg &m_screen;
  ScreenFactsSource &m_facts;
  std::function<RemoteViewerCore *()> m_core;
  std::array<CImageButton *, toolbar::kButtonCount> m_buttons{};
  CImageButton *m_showTabs = nullptr;
  CImageButton *m_hideTabs = nullptr;
  bool m_speakerOn = false;
};
