#pragma once

#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <array>
#include <map>
#include <vector>

#include "tools/menu/MenuModel.h"

class CImageButton;
class CPlovernestProperties;
class MenuCommands;
class QAction;
class QComboBox;
class QLabel;
class ToolSessionLink;

// The menu bar across the top of the main window: the "Control", "View",
// "Draw" and "Tools" buttons with their popup menus, the "Chat" button, the
// two display buttons with their notice label, and the zoom list.
//
// The popups carry the program's commands by number. Choosing an item runs
// the command through MenuCommands; the items mirror the registry's states
// (enabled, checked) and stay greyed while no feature handles the command.
// Everything runs on the window's thread.
class CMenuDlg : public QWidget {
  Q_OBJECT
public:
  enum Control {
    ControlMenu = 1102,
    ViewMenu = 1103,
    DrawMenu = 1013,
    ToolsMenu = 1011,
    Chat = 1012,
    File = 1101,
    M1 = 1370,
    M2 = 1371,
    DisplayLabel = 1375,
    ZoomList = 1376,
  };
  // The pointer is checked this often while a popup is open, to move
  // between the menus without a click.
  static constexpr int kPointerCheckMs = 10;

  // Reads the session's flags from props now: the menus are built here.
  CMenuDlg(MenuCommands &commands, CPlovernestProperties &props, ToolSessionLink &session,
           QWidget *parent = nullptr);
  ~CMenuDlg() override;

  // Opens a menu at its button's lower-left corner (as a click does).
  void openMenu(menubar::MenuId menu);
  // The open popup, or nullptr.
  QMenu *openPopup() const { return m_openPopup; }
  QMenu *popup(menubar::MenuId menu) const;
  // The menu items of a command (Refresh is in two menus).
  std::vector<QAction *> actions(uint32_t command) const;
  QWidget *control(Control id) const;

  // The display update after the device facts and after every display
  // change, with the reported current display (-1: none).
  void updateDisplays(int reportedDisplay);
  // M1 or M2 pressed (display 0 or 1).
  void chooseDisplay(int display);

  // The zoom list: its values from the minimum zoom up, then the current one.
  void fillZoomList(int minZoom);
  void selectZoom(int value);
  int selectedZoom() const;
  // The zoom commands' states and the list's selection.
  void onZoomStateChanged(int zoom, bool autoChecked, bool enlargeEnabled, bool squeezeEnabled);

  // Applies every item's state from the registry again.
  void refreshItems();

signals:
  // Window message 11030: the technician picked a zoom (0 = "Auto").
  void zoomChosen(int value);
  // The "Chat" button: the new value of the chat flag, applied as window
  // message 11029 applies it.
  void chatToggled(bool shown);
  // A display button was pressed and the display sent: the screen panel
  // applies its access state again.
  void displayChosen(int display);

protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  void buildMenus();
  void fillMenu(QMenu *menu, const std::vector<menubar::MenuItem> &items);
  void applyState(uint32_t command);
  void applySubmenuStates();
  void layoutControls();
  void checkPointer();
  void forgetOpenMenu();
  void setDisplaySelection(bool second, bool labelShown);
  CImageButton *menuButton(menubar::MenuId menu) const;
  bool overOpenPopups(const QPoint &global) const;

  MenuCommands &m_commands;
  CPlovernestProperties &m_props;
  ToolSessionLink &m_session;
  std::vector<menubar::Menu> m_model;

  std::array<CImageButton *, 4> m_menuButtons{};
  std::array<QMenu *, 4> m_popups{};
  std::vector<QMenu *> m_submenus;
  std::multimap<uint32_t, QAction *> m_actions;
  CImageButton *m_chat = nullptr;
  CImageButton *m_file = nullptr;
  CImageButton *m_m1 = nullptr;
  CImageButton *m_m2 = nullptr;
  QLabel *m_label = nullptr;
  QComboBox *m_zoomList = nullptr;
  int m_zoomMin = -1;
  bool m_secondSelected = false;

  QPointer<QMenu> m_openPopup;
  int m_openIndex = -1;
  QTimer m_pointerCheck;
  // The bar's own listener in the registry stays after the bar is gone;
  // this tells it so.
  std::shared_ptr<QPointer<CMenuDlg>> m_alive;
};
