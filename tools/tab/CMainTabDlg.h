#pragma once

#include <QWidget>

#include <array>
#include <memory>
#include <mutex>
#include <string>

#include "session/ToolReports.h"
#include "tools/tab/TabStrip.h"

class CImageButton;
class CTabButton;
class CPlovernestProperties;

// The tab panel: the strip of six tabs (System, Process, Favorite, File,
// App, Log) with its two scroll arrows, above the page of the selected tab.
// It switches pages and asks a page for its device data when the page is first
// opened during a connected session.
//
// Each page hears the device's tool reports itself: the panel registers every
// installed page with the session's tool-report sinks and takes it off before
// the page goes. A page overrides the reports it shows and ignores the rest.
// The reports run on the core's thread under the sinks' lock, so a page's
// report handler must not wait for the window's thread (it hands its result
// over instead). The panel itself is a sink too, for the reports' log lines.
class CMainTabDlg : public QWidget, public ToolReportSink {
  Q_OBJECT
public:
  using Tab = ToolTab;

  CMainTabDlg(CPlovernestProperties &props, ToolSessionLink &session, QWidget *parent = nullptr);
  ~CMainTabDlg() override;

  // Puts a real page on a tab in place of what it had (which is deleted).
  // The panel owns the page widget; logic receives the tab's reports and
  // first-open request and must live as long as the page (usually the page
  // itself or an object the page owns). Window thread only.
  void installPage(Tab tab, QWidget *page, ToolPage *logic);
  QWidget *page(Tab tab) const;
  ToolPage *pageLogic(Tab tab) const;

  // A click on a tab, on "Left" or on "Right".
  void openTab(Tab tab);
  void pressLeft();
  void pressRight();

  Tab currentTab() const { return m_current; }
  Tab firstVisibleTab() const { return m_firstVisible; }
  QWidget *tabButton(Tab tab) const;
  QWidget *leftArrow() const;
  QWidget *rightArrow() const;

  // The device accepted file transfer: any thread; the File page is shown
  // and started on the window's thread.
  void onFileTransferStart();
  // The device facts are known (any thread).
  void onDeviceFactsReceived();
  // The session broke or ends: each page stops its work on the device's
  // connections; a page may wait for its worker (dispatching the window's
  // messages meanwhile). Window thread.
  void onSessionInterrupted();

  // Registers the panel and its pages with the session's tool-report sinks;
  // they leave them when they go. Window thread, before the core starts.
  void reportTo(std::shared_ptr<ToolReportSinks> sinks);

  // ToolReportSink: the log lines of the reports (core thread).
  void onProcessInfoUpdate(const std::string &text, uint8_t flag) override;
  void onMemoryInfo(const std::string &text) override;
  void onSystemInfoUpdate(const std::string &text) override;
  void onApplicationStopResult(const std::string &text, bool flag) override;
  void onQuickSettingReport(uint32_t settingType, bool isEnd, const std::string &text) override;
  void onQuickSettingAck(uint32_t settingType, uint8_t result) override;
  void onStorageChanged(const std::string &text) override;

protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

private:
  // Takes the panel and its pages off m_reports.
  void leaveReports();
  std::shared_ptr<ToolReportSinks> m_reports;
  void layoutStrip();
  void showPage(Tab tab);
  void setSelectedLook(Tab tab, bool selected);
  void applyArrows(const tabstrip::ArrowState &state);
  void startFileTransferPage();

  CPlovernestProperties &m_props;
  ToolSessionLink &m_session;

  std::array<CTabButton *, kToolTabCount> m_tabs{};
  std::array<QWidget *, kToolTabCount> m_pages{};
  // The placeholders' own logic (their first-open requests).
  std::array<std::unique_ptr<ToolPage>, kToolTabCount> m_placeholderLogic;
  CImageButton *m_left = nullptr;
  CImageButton *m_right = nullptr;
  Tab m_current = Tab::System;
  Tab m_firstVisible = Tab::System;
  tabstrip::StripLayout m_layout;

  // Guards m_logic (the pages' logic, registered with m_reports).
  mutable std::mutex m_logicLock;
  std::array<ToolPage *, kToolTabCount> m_logic{};
};
