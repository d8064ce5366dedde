/*
 * Polls a growing command file from a timer on the dialog's event loop and turns each complete
 * line into calls on the viewer's panels. Each tick advances a private clock, takes in new lines,
 * moves the running file job on by at most one step, then starts whatever may start. Chat, tab and
 * menu commands finish inside startJob, while file commands become a queue of steps in the single
 * job slot m_job, guarded by m_busy. A step that started something is followed by a wait for the
 * File page to be Ready, so a job spans several ticks without blocking the window.
 */
#include "app/viewer/ViewerDriver.h"

#include <QPlainTextEdit>
#include <QStringList>
#include <QTreeWidget>

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "app/viewer/CTirvalescopeDlg.h"
#include "base/Exception.h"
#include "core/RemoteViewerCore.h"
#include "core/mobile/MobileCommandWriter.h"
#include "filetransfer/panel/CFileTransferDlg.h"
#include "session/report/ReportEvents.h"
#include "tools/apps/CApplicationInfoDlg.h"
#include "tools/chat/CMainChatDlg.h"
#include "tools/devicelog/CLogInfoDlg.h"
#include "tools/favorite/CFavoriteDlg.h"
#include "tools/process/CProcessInfoDlg.h"
#include "tools/system/CSystemInfoDlg.h"
#include "tools/tab/CMainTabDlg.h"

namespace {

// Also the amount m_clockMs grows per tick, so the limits below are counted in ticks: 180000 ms is
// 900 of them. A stalled event loop stretches them.
constexpr int kPollMs = 200;
// A file command that has not finished by then is answered as failed (the
// page may be waiting for a session that is being restored).
constexpr int64_t kJobLimitMs = 180000;
// While the File page has not started, the tab is opened again this often:
// the first request may have gone to a session that broke.
constexpr int64_t kReopenMs = 5000;

// Later keeps the step at the front for the next tick, Started drops it and waits for the page,
// Failed ends the whole job.
enum StepResult { Later, Started, Failed };

bool isFileCommand(const std::string &line) {
  const std::string cmd = line.substr(0, line.find(' '));
  return cmd == "file" || cmd == "download" || cmd == "upload";
}

// Keeps spaces inside the argument, which reading word by word would lose: with words = 1,
// "download  my file.txt" finds the gap at 8, the next word at 10, and gives "my file.txt". Empty
// when there is no argument.
std::string restOf(const std::string &line, size_t words) {
  size_t pos = 0;
  for (size_t i = 0; i < words; ++i) {
    pos = line.find(' ', pos);
    if (pos == std::string::npos) return {};
    pos = line.find_first_not_of(' ', pos);
    if (pos == std::string::npos) return {};
  }
  return line.substr(pos);
}

}  // namespace

// The dialog becomes the QObject parent and deletes the driver, so create it with new; m_dialog
// then stays valid for the driver's life.
ViewerDriver::ViewerDriver(CTirvalescopeDlg &dialog, std::string commandFile)
    : QObject(&dialog), m_dialog(dialog), m_file(std::move(commandFile)) {
  m_timer.setInterval(kPollMs);
  connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
  m_timer.start();
}

void ViewerDriver::poll() {
  m_clockMs += kPollMs;
  readNewLines();
  // Before the queue is looked at, so a job that ends in this tick lets the next file command
  // start in the same tick.
  if (m_busy) runSteps();
  // File commands wait for the one before; the others (chat, tabs, menu
  // commands) run at once, beside a transfer, as the technician's would.
  std::deque<std::string> waiting;
  while (!m_pending.empty()) {
    std::string line = m_pending.front();
    m_pending.pop_front();
    // Testing waiting as well keeps file commands in their order. With "download a", "chat hi",
    // "upload b", the download starts, the chat runs beside it and the upload goes back to
    // m_pending.
    if ((m_busy || !waiting.empty()) && isFileCommand(line))
      waiting.push_back(line);
    else
      startJob(line);
  }
  m_pending.swap(waiting);
}

// The file grows while we run; read only what was added since last time.
void ViewerDriver::readNewLines() {
  std::ifstream in(m_file, std::ios::binary);
  if (!in) return;
  in.seekg(static_cast<std::streamoff>(m_readOffset));
  std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  m_readOffset += chunk.size();
  // A line may be read half written; its beginning stays in m_partial until the newline arrives.
  // The offset counts bytes already taken, so the writer must only append.
  m_partial += chunk;
  size_t nl;
  while ((nl = m_partial.find('\n')) != std::string::npos) {
    std::string line = m_partial.substr(0, nl);
    m_partial.erase(0, nl + 1);
    if (!line.empty()) m_pending.push_back(line);
  }
}

void ViewerDriver::answer(const std::string &line) {
  // Opened and closed for each answer, so the line is in the file as soon as this returns.
  std::ofstream out(m_file + ".answers", std::ios::app);
  out << line << "\n";
}

CFileTransferDlg *ViewerDriver::filePage() const {
  CMainTabDlg *tabs = m_dialog.tabPanel();
  return tabs ? dynamic_cast<CFileTransferDlg *>(tabs->page(ToolTab::File)) : nullptr;
}

// Steps ask this before touching the page, since filePage() may return null.
bool ViewerDriver::pageReady() const {
  CFileTransferDlg *page = filePage();
  return page != nullptr && page->started() && page->state() == CFileTransferDlg::Ready;
}

// Text of the bottom queue row, whichever command put it there; after a "file" command it can
// belong to an earlier transfer.
std::string ViewerDriver::lastQueueStatus() const {
  CFileTransferDlg *page = filePage();
  if (page == nullptr || page->queueList()->topLevelItemCount() == 0) return "(no queue row)";
  QTreeWidgetItem *row = page->queueList()->topLevelItem(page->queueList()->topLevelItemCount() - 1);
  return row->text(CFileTransferDlg::QStatus).toStdString();
}

// Deselects every other row, so that the download that follows takes only this name. Call it only
// after pageReady(), as the page is not checked for null here.
bool ViewerDriver::selectDeviceEntry(const std::string &name) {
  CFtListWidget *list = filePage()->deviceList();
  bool found = false;
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    QTreeWidgetItem *item = list->topLevelItem(i);
    const bool match = item->text(CFileTransferDlg::ColName).toStdString() == name;
    item->setSelected(match);
    found = found || match;
  }
  return found;
}

void ViewerDriver::startJob(const std::string &line) {
  std::istringstream words(line);
  std::string cmd;
  words >> cmd;
  CMainTabDlg *tabs = m_dialog.tabPanel();

  if (cmd == "chat") {
    auto *chat = m_dialog.findChild<CMainChatDlg *>();
    if (chat == nullptr) return answer(line + ": failed no chat panel");
    chat->input()->setPlainText(QString::fromStdString(restOf(line, 1)));
    chat->send();
    return answer(line + ": done");
  }
  if (cmd == "stopapp") {
    // the App page's stop without its question: the device's answer comes
    // back the usual way
    RemoteViewerCore *core = m_dialog.connectedCore();
    MobileCommandWriter *w = core ? core->getMobileCommands() : nullptr;
    if (w == nullptr) return answer(line + ": failed not connected");
    try {
      w->sendApplicationStop(restOf(line, 1));
    } catch (const Exception &e) {
      return answer(line + ": failed " + e.getMessage());
    }
    return answer(line + ": done");
  }
  if (cmd == "note") {
    sessionreport::setNote(restOf(line, 1));
    return answer(line + ": done");
  }
  if (cmd == "command") {
    // A missing or non-numeric argument leaves n at 0, which is then passed to run().
    long n = 0;
    words >> n;
    return answer(line + (m_dialog.menuCommands().run(static_cast<uint32_t>(n)) ? ": done" : ": failed not run"));
  }
  if (cmd == "clash") {
    // The answer the File page gets when a file is already there (instead
    // of asking in a dialog nobody sees).
    std::string choice;
    words >> choice;
    CFileTransferDlg *page = filePage();
    if (page == nullptr) return answer(line + ": failed no File page");
    ClashChoice c;
    if (choice == "resume") c = ClashChoice::Resume;
    else if (choice == "overwrite") c = ClashChoice::Overwrite;
    else if (choice == "skip") c = ClashChoice::Skip;
    else return answer(line + ": failed resume|overwrite|skip");
    page->setClashAsker([c](const QString &, uint64_t, bool &applyToAll) {
      // One choice answers for the remaining clashes too; the asker stays set after this command.
      applyToAll = true;
      return c;
    });
    return answer(line + ": done");
  }
  if (cmd == "tab") {
    std::string name;
    words >> name;
    if (tabs == nullptr) return answer(line + ": failed no tab panel");
    // Opening asks for the data only once; after that the page's own
    // refresh does, the way the technician's click would.
    using Tab = ToolTab;
    if (name == "System") {
      tabs->openTab(Tab::System);
      if (auto *p = dynamic_cast<CSystemInfoDlg *>(tabs->page(Tab::System))) p->refresh();
    } else if (name == "Process") {
      tabs->openTab(Tab::Process);
      if (auto *p = dynamic_cast<CProcessInfoDlg *>(tabs->page(Tab::Process))) p->refresh();
    } else if (name == "Favorite") {
      tabs->openTab(Tab::Favorite);
      if (auto *p = dynamic_cast<CFavoriteDlg *>(tabs->page(Tab::Favorite))) p->clickCategory(10);
    } else if (name == "App") {
      tabs->openTab(Tab::App);
      if (auto *p = dynamic_cast<CApplicationInfoDlg *>(tabs->page(Tab::App))) p->refresh();
    } else if (name == "Log") {
      tabs->openTab(Tab::Log);
      if (auto *p = dynamic_cast<CLogInfoDlg *>(tabs->page(Tab::Log))) p->open();
    } else {
      return answer(line + ": failed no such tab");
    }
    return answer(line + ": done");
  }

  // Built in a local, so an unknown command returns below without disturbing a job that is still
  // running in m_job.
  Job job;
  job.text = line;
  job.startedMs = m_clockMs;
  if (cmd == "file") {
    std::string local, device;
    // Split at white space, so neither folder may contain a space; download and upload take the
    // rest of the line instead.
    words >> local >> device;
    // Starting at minus the interval makes the first try open the tab at once: at clock 400, 400 +
    // 5000 >= 5000 holds, and the next try comes at 5400. Shared, because the lambda's own
    // captures are const.
    auto lastOpen = std::make_shared<int64_t>(-kReopenMs);
    job.steps.push_back([this, tabs, lastOpen] {
      CFileTransferDlg *page = filePage();
      if (tabs == nullptr || page == nullptr) return int(Failed);
      if (pageReady()) return int(Started);
      if (!page->started() && m_clockMs - *lastOpen >= kReopenMs) {
        *lastOpen = m_clockMs;
        tabs->openTab(ToolTab::File);
      }
      return int(Later);
    });
    job.steps.push_back([this, local] {
      if (!pageReady()) return int(Later);
      filePage()->changeLocalFolder(local);
      return int(Started);
    });
    job.steps.push_back([this, device] {
      if (!pageReady()) return int(Later);
      filePage()->changeDeviceFolder(device);
      return int(Started);
    });
  } else if (cmd == "download") {
    const std::string name = restOf(line, 1);
    // The refresh is a step of its own, so that the name is looked up only once the page is Ready
    // again with the new list.
    job.steps.push_back([this] {
      if (!pageReady()) return int(Later);
      filePage()->refreshDevice();
      return int(Started);
    });
    job.steps.push_back([this, name] {
      if (!pageReady()) return int(Later);
      if (!selectDeviceEntry(name)) return int(Failed);
      filePage()->download();
      return int(Started);
    });
  } else if (cmd == "upload") {
    const QString path = QString::fromStdString(restOf(line, 1));
    job.steps.push_back([this, path] {
      if (!pageReady()) return int(Later);
      filePage()->uploadPaths(QStringList{path});
      return int(Started);
    });
  } else {
    return answer(line + ": failed unknown command");
  }
  m_job = std::move(job);
  m_busy = true;
  runSteps();
}

// Runs at most one step per call. A download begun at clock 1000 refreshes then, selects and
// downloads at 1200 if the page is Ready, and answers at 1400 at the earliest.
void ViewerDriver::runSteps() {
  // Checked first, so it also ends a wait for a page that never becomes Ready. Only the job is
  // given up; nothing here stops a transfer the page has begun.
  if (m_clockMs - m_job.startedMs > kJobLimitMs) {
    m_busy = false;
    return answer(m_job.text + ": failed timed out");
  }
  CFileTransferDlg *page = filePage();
  if (m_job.waitingForPage) {
    if (page == nullptr || page->state() != CFileTransferDlg::Ready) return;
    m_job.waitingForPage = false;
  }
  // Reached only after the wait that follows the last step. "done" means the steps ran and the
  // page is Ready again; how the transfer itself went is in the queue status.
  if (m_job.steps.empty()) {
    m_busy = false;
    return answer(m_job.text + ": done " + lastQueueStatus());
  }
  switch (m_job.steps.front()()) {
    case Later: return;
    case Failed:
      m_busy = false;
      return answer(m_job.text + ": failed");
    default:
      m_job.steps.pop_front();
      // Set after the last step as well, and first tested on the next tick.
      m_job.waitingForPage = true;
  }
}
