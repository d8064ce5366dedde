#pragma once

#include <QPointer>

#include <functional>
#include <string>
#include <vector>

#include "platform/LocalEndpoint.h"
#include "session/supporter/SupporterLink.h"
#include "ui/CSkinDialog.h"

class CPlovernestProperties;
class QLineEdit;
class QPushButton;
class QTableWidget;
class RemoteViewerCore;

// The invitation dialog: the list of available agents that the supporter
// program supplies, and "Invite", which asks the customer to share the
// session with the chosen agent. Modeless and single; deletes itself when
// closed.
//
// It owns a channel endpoint of its own: its handle goes to the supporter
// program with the request for the list (window message 1128), and the list
// (copy-data 1129) may come back to it directly or through the main window.
class CInviteDlg : public CSkinDialog {
  Q_OBJECT
public:
  using CoreSource = std::function<RemoteViewerCore *()>;
  using MessageBox = std::function<void(const QString &text)>;
  // Rows shown before any list arrived.
  static constexpr int kBlankRows = 50;
  // Window message the dialog posts itself to fill the list.
  static constexpr uint32_t kRefreshMessage = 11025;

  CInviteDlg(int64_t supporterWindow, int32_t sessionIndex, CoreSource coreSource, CPlovernestProperties *props,
             MessageBox messageBox, QWidget *parent = nullptr);
  ~CInviteDlg() override;

  // Command 32774: brings the dialog in `slot` forward or makes and shows one.
  static CInviteDlg *open(QPointer<CInviteDlg> &slot, int64_t supporterWindow, int32_t sessionIndex,
                          CoreSource coreSource, CPlovernestProperties *props, MessageBox messageBox, QWidget *parent);

  // The agent list (1129), on the window's thread.
  void onAgentList(const std::vector<supporter::AgentEntry> &agents);
  // "Refresh": asks the supporter program again.
  void onRefresh();
  // "Invite"; a double-click on a row does the same but ignores an empty
  // identifier silently.
  void onInvite(bool fromDoubleClick = false);

  int64_t channelHandle() const { return m_endpoint.handle(); }
  const std::vector<supporter::AgentEntry> &agents() const { return m_agents; }
  QTableWidget *list() const { return m_list; }
  QLineEdit *idField() const { return m_id; }
  QPushButton *inviteButton() const { return m_invite; }
  QPushButton *refreshButton() const { return m_refresh; }

signals:
  void listFilled(int rows);

private:
  void fillList();
  void onRowSelected();

  CoreSource m_coreSource;
  CPlovernestProperties *m_props;
  MessageBox m_messageBox;
  SupporterLink m_link;
  LocalEndpoint m_endpoint;
  std::vector<supporter::AgentEntry> m_agents;
  bool m_listArrived = false;

  QTableWidget *m_list = nullptr;
  QLineEdit *m_id = nullptr;
  QPushButton *m_invite = nullptr;
  QPushButton *m_refresh = nullptr;
  QPushButton *m_cancel = nullptr;
};
