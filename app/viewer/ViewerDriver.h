#pragma once

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

class CTirvalescopeDlg;
class CFileTransferDlg;

// Runs the technician's everyday actions from a text file, for long
// unattended sessions: another program appends one command a line to FILE
// and reads what became of each from FILE.answers ("<command>: done ..." or
// "<command>: failed ..."). Commands:
//   chat TEXT              send TEXT in the chat panel
//   tab NAME               open the tool tab NAME and refresh it (System,
//                          Process, Favorite, App, Log)
//   command N              run menu command N (e.g. 32814 "Save Screen")
//   stopapp PACKAGE        ask the device to stop the application PACKAGE
//   note TEXT              the session's note becomes TEXT
//   file LOCAL_DIR DEVICE_DIR
//                          open the File tab, wait until it is ready and
//                          show both folders
//   download NAME          refresh the device folder, select NAME there
//                          and download it into the local folder
//   upload LOCAL_PATH      upload LOCAL_PATH into the device folder
//   clash resume|overwrite|skip
//                          the File page's answer to a file that is
//                          already there (no dialog asks from then on)
// File commands run one after the other: each waits for the File page to be
// ready (up to a limit) and answers when the page is ready again. The others
// run as soon as they are read.
class ViewerDriver : public QObject {
public:
  ViewerDriver(CTirvalescopeDlg &dialog, std::string commandFile);

private:
  // One step of a command: starts something on the File page and says
  // whether it started, must be tried again later, or cannot be done.
  using Step = std::function<int()>;
  struct Job {
    std::string text;
    std::deque<Step> steps;
    bool waitingForPage = false;  // a step started; wait for Ready
    int64_t startedMs = 0;
  };

  void poll();
  void readNewLines();
  void startJob(const std::string &line);
  void runSteps();
  void answer(const std::string &line);
  CFileTransferDlg *filePage() const;
  bool pageReady() const;
  std::string lastQueueStatus() const;
  bool selectDeviceEntry(const std::string &name);

  CTirvalescopeDlg &m_dialog;
  std::string m_file;
  size_t m_readOffset = 0;
  std::string m_partial;
  std::deque<std::string> m_pending;
  bool m_busy = false;
  Job m_job;
  QTimer m_timer;
  int64_t m_clockMs = 0;
};
