/*
 * Shows a list of agents and asks the customer's device to share its screen so that the chosen one
 * can be invited. The list is requested through m_link, with the dialog's own channel endpoint as
 * the return address; the answer comes in through the endpoint's handler, goes back through m_link
 * to onAgentList and ends in a queued fillList. Selecting a row copies its id into the edit field,
 * and onInvite works from that field, so an id typed by hand does as well.
 */
#include "tools/invite/CInviteDlg.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include "base/Exception.h"
#include "core/RemoteViewerCore.h"
#include "core/mobile/MobileCommandWriter.h"
#include "platform/QtChannelDispatch.h"
#include "resources/strings/PageTexts.h"
#include "resources/strings/StringTable.h"
#include "session/PlovernestProperties.h"
#include "base/log/AppLog.h"

namespace {

constexpr int kWidth = 380;
constexpr int kHeight = 420;

QString text(int id) { return QString::fromStdString(loadString(id)); }

}  // namespace

CInviteDlg::CInviteDlg(int64_t supporterWindow, int32_t sessionIndex, CoreSource coreSource,
                       CPlovernestProperties *props, MessageBox messageBox, QWidget *parent)
    : CSkinDialog(text(275), parent),
      m_coreSource(std::move(coreSource)),
      m_props(props),
      m_messageBox(std::move(messageBox)) {
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);
  resize(kWidth, kHeight);

  m_list = new QTableWidget(kBlankRows, 2, this);
  m_list->setGeometry(12, 42, kWidth - 24, kHeight - 42 - 96);
  m_list->setHorizontalHeaderLabels({text(412), text(413)});
  m_list->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
  m_list->verticalHeader()->hide();
  m_list->setShowGrid(true);
  m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_list->setSelectionMode(QAbstractItemView::SingleSelection);
  m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_list->setAlternatingRowColors(true);
  m_list->setFont(uiFont(12));
  m_list->setStyleSheet(QStringLiteral(
      "QTableWidget { background: #e8f6ff; alternate-background-color: #ffffff; color: #00185d;"
      " gridline-color: #c5dcee; border: 1px solid #b9d9f2; selection-background-color: #b6bacd;"
      " selection-color: #00185d; }"
      "QHeaderView::section { background: #d3ecff; color: #00185d; border: none; border-right: 1px solid #b9d9f2;"
      " border-bottom: 1px solid #b9d9f2; padding: 3px; }"));
  m_list->verticalHeader()->setDefaultSectionSize(22);

  auto *idLabel = new QLabel(QString::fromStdString(loadString(pagetext::kInviteIdLabel)), this);
  idLabel->setFont(uiFont(12));
  idLabel->setStyleSheet(QStringLiteral("color: #444444; background: transparent;"));
  idLabel->setGeometry(14, kHeight - 84, 30, 24);
  m_id = new QLineEdit(this);
  m_id->setFont(uiFont(12));
  m_id->setGeometry(46, kHeight - 84, kWidth - 46 - 12, 24);
  m_id->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid #9fb6c9; background: white; color: #00185d; padding-left: 4px; }"));

  m_invite = makeButton(text(409), this);
  m_refresh = makeButton(text(410), this);
  m_cancel = makeButton(text(411), this);
  // The buttons are placed from the right edge, each taken as 56 wide with gaps of 6: in a dialog
  // 380 wide they start at 312, 250 and 188.
  const int by = kHeight - 44;
  m_cancel->move(kWidth - 12 - 56, by);
  m_refresh->move(kWidth - 12 - 2 * 56 - 6, by);
  m_invite->move(kWidth - 12 - 3 * 56 - 12, by);

  connect(m_invite, &QPushButton::clicked, this, [this] { onInvite(false); });
  connect(m_refresh, &QPushButton::clicked, this, &CInviteDlg::onRefresh);
  connect(m_cancel, &QPushButton::clicked, this, &CInviteDlg::reject);
  connect(m_list, &QTableWidget::itemSelectionChanged, this, &CInviteDlg::onRowSelected);
  connect(m_list, &QTableWidget::cellDoubleClicked, this, [this](int, int) { onInvite(true); });

  m_link.setSupporterWindow(supporterWindow);
  m_link.setSessionIndex(sessionIndex);
  m_link.onAgentList = [this](const std::vector<supporter::AgentEntry> &agents) { onAgentList(agents); };
  try {
    dispatchOnQtThread(m_endpoint, this);
    // The handler is set before start() so that no message can arrive without one. Messages other
    // than the agent list's answer are turned away with 0.
    m_endpoint.setHandler([this](const ChannelMessage &m) -> int64_t {
      if (m.kind != ChannelKind::CopyData || m.message != supporter::AgentListAck) return 0;
      return m_link.handleCopyData(m);
    });
    m_endpoint.start(0);
  } catch (const Exception &e) {
    writeAppLog("[Invite] channel endpoint not available: %s", e.getMessage());
  }
  fillList();
  // A window of 0 means there is nobody to ask, so the table keeps its blank rows and the id has
  // to be typed.
  if (supporterWindow != 0) m_link.requestAgentList(m_endpoint.handle());
}

// The handler uses this object and m_link, so the endpoint is stopped before they go.
CInviteDlg::~CInviteDlg() { m_endpoint.stop(); }

// Keeps to one dialog per slot. Closing deletes the dialog, which clears the QPointer, so the next
// call builds a new one. While one is open it is just brought to the front, and the other
// arguments are not used.
CInviteDlg *CInviteDlg::open(QPointer<CInviteDlg> &slot, int64_t supporterWindow, int32_t sessionIndex,
                             CoreSource coreSource, CPlovernestProperties *props, MessageBox messageBox,
                             QWidget *parent) {
  if (!slot) {
    slot = new CInviteDlg(supporterWindow, sessionIndex, std::move(coreSource), props, std::move(messageBox), parent);
    if (parent) slot->move(parent->geometry().center() - QPoint(kWidth / 2, kHeight / 2));
  }
  slot->show();
  slot->raise();
  slot->activateWindow();
  return slot;
}

void CInviteDlg::onAgentList(const std::vector<supporter::AgentEntry> &agents) {
  writeAppLog("recv RecvAgentList (size : %d)", static_cast<int>(agents.size()));
  m_agents = agents;
  QMetaObject::invokeMethod(this, &CInviteDlg::fillList, Qt::QueuedConnection);
  m_listArrived = true;
}

// An empty list is shown as kBlankRows blank rows, and listFilled reports that number, not the
// number of agents. Blank cells get items too; the table owns them and deletes the old ones when
// they are replaced.
void CInviteDlg::fillList() {
  const int rows = m_agents.empty() ? kBlankRows : static_cast<int>(m_agents.size());
  // Without the block, clearing a selected row would run onRowSelected and wipe an id the user has
  // typed.
  const QSignalBlocker block(m_list);
  m_list->clearContents();
  m_list->setRowCount(rows);
  for (int r = 0; r < rows; ++r) {
    const bool filled = m_listArrived && r < static_cast<int>(m_agents.size());
    for (int c = 0; c < 2; ++c) {
      QString cell;
      if (filled) cell = QString::fromStdString(c == 0 ? m_agents[size_t(r)].id : m_agents[size_t(r)].name);
      auto *item = new QTableWidgetItem(cell);
      item->setTextAlignment(Qt::AlignCenter);
      m_list->setItem(r, c, item);
    }
  }
  // The second column takes the rest, so an odd width loses no pixel: 353 becomes 176 and 177.
  const int half = m_list->viewport()->width() / 2;
  m_list->setColumnWidth(0, half);
  m_list->setColumnWidth(1, m_list->viewport()->width() - half);
  emit listFilled(rows);
}

void CInviteDlg::onRefresh() {
  if (m_link.supporterWindow() != 0) m_link.requestAgentList(m_endpoint.handle());
}

// The id is read from column 0 whichever cell was clicked. A blank row, or no selection, empties
// the field.
void CInviteDlg::onRowSelected() {
  const QList<QTableWidgetItem *> selected = m_list->selectedItems();
  QString id;
  if (!selected.isEmpty())
    if (QTableWidgetItem *first = m_list->item(selected.front()->row(), 0)) id = first->text();
  m_id->setText(id);
}

// The core is fetched at each call rather than kept, and nothing happens without one or while the
// session is not connected. An empty id brings up a message for the button but not for a double
// click, since double-clicking a blank row is no attempt to invite. If sending throws, the dialog
// stays open for another try.
void CInviteDlg::onInvite(bool fromDoubleClick) {
  RemoteViewerCore *core = m_coreSource ? m_coreSource() : nullptr;
  if (core == nullptr || !m_props->connected.load()) return;
  const std::string id = m_id->text().toStdString();
  if (id.empty()) {
    if (!fromDoubleClick && m_messageBox) m_messageBox(text(396));
    return;
  }
  // stored first: the customer's answer may come back before the send returns
  m_props->inviteAgentID = id;
  try {
    if (MobileCommandWriter *w = core->getMobileCommands()) w->sendScreenShareRequest();
  } catch (const Exception &e) {
    writeAppLog("[Invite] request not sent: %s", e.getMessage());
    return;
  }
  // Closes the dialog, and WA_DeleteOnClose then deletes it, so no member may be used after this.
  accept();
}
