/*
 * Sends the first request for a tab that has no real page yet and remembers whether its answer
 * came. requestData chooses the command by tab, the report handlers set m_answered for their own
 * tab only, and hasData reads it. The flag is atomic because reports arrive on the core's thread.
 */
#include "tools/tab/PlaceholderPages.h"

#include "core/RemoteViewerCore.h"
#include "core/mobile/MobileCommandWriter.h"

namespace {
// The application-list request's mode for the user applications.
constexpr uint32_t kUserApplications = 1;
}  // namespace

bool PlaceholderPage::hasData() const {
  switch (m_tab) {
  case ToolTab::Process:
  case ToolTab::App:
  // Tabs for which requestData sends nothing count as filled from the start.
  case ToolTab::File: return m_answered.load();
  default: return true;
  }
}

void PlaceholderPage::requestData(RemoteViewerCore &core) {
  MobileCommandWriter *w = core.getMobileCommands();
  // Without a writer nothing goes out and m_answered is untouched.
  if (w == nullptr) return;
  switch (m_tab) {
  case ToolTab::Process: w->sendProcessInfoRequest(); break;
  case ToolTab::App: w->sendApplicationListRequest(kUserApplications); break;
  case ToolTab::File: w->sendFileTransferStart(); break;
  default: break;
  }
}

void PlaceholderPage::onProcessInfoUpdate(const std::string &, uint8_t) {
  if (m_tab == ToolTab::Process) m_answered = true;
}

void PlaceholderPage::onApplicationListReceived(const std::string &, bool) {
  if (m_tab == ToolTab::App) m_answered = true;
}

void PlaceholderPage::onFileTransferStart(const std::string &) {
  if (m_tab == ToolTab::File) m_answered = true;
}
