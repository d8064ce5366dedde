#pragma once

#include <atomic>
#include <memory>

#include "session/ToolReports.h"
#include "tools/tab/TabStrip.h"

// What a tab does before its real page is installed: the first-open request
// of its page (Process asks for the processes, App for the user
// applications, File asks the device to start file transfer) and noting
// when the answer came, so that the request goes out once.
class PlaceholderPage : public ToolPage {
public:
  explicit PlaceholderPage(ToolTab tab) : m_tab(tab) {}

  bool hasData() const override;
  void requestData(RemoteViewerCore &core) override;
  void onProcessInfoUpdate(const std::string &text, uint8_t flag) override;
  void onApplicationListReceived(const std::string &text, bool flag) override;
  void onFileTransferStart(const std::string &startArgument) override;

private:
  ToolTab m_tab;
  std::atomic<bool> m_answered{false};
};
