#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

class MessageSender;

// The viewer's side of the recorder: its window (none until it registers),
// the recording and paused flags, and the records it sends. The menu states,
// notices and device commands around it belong to the caller.
//
// Runs on the window's thread.
class RecordManager {
public:
  // Starts the recorder program with the main window's handle as its only
  // argument; false when it could not be started.
  using Launcher = std::function<bool(const std::string &program, int64_t mainWindow)>;

  RecordManager(MessageSender &sender, Launcher launcher);
  ~RecordManager();

  void setProgram(const std::string &program) { m_program = program; }
  void setLauncher(Launcher launcher) { m_launcher = std::move(launcher); }
  const std::string &program() const { return m_program; }
  // The main window (launch argument) and the screen panel (named in the
  // records; the shared picture is named after it).
  void setWindows(int64_t mainWindow, int64_t screenPanel);
  void setRecordFolder(const std::string &folder) { m_recordFolder = folder; }

  bool isRecording() const { return m_recording; }
  bool isPaused() const { return m_paused; }
  int64_t recorderWindow() const { return m_recorderWindow; }
  const std::string &currentFile() const { return m_currentFile; }

  // Resumes a paused recording (true), else nothing (false).
  bool resume();
  // A new recording: launches the recorder unless one is known and alive;
  // when its window is known the start record goes out at once.
  void start();
  // Pause: unless already paused, tells the recorder and marks paused.
  void pause();
  // Tells a known recorder to stop (also when nothing records) and clears
  // the flags.
  void stop();
  // The recorder registered (8889): remember its window; a recording that
  // waits for it gets its start record now.
  void onRegistered(int64_t recorderWindow);
  // The recorder stopped the recording by itself (its disk): the flags are
  // cleared; the file, finished by the recorder, stays. False when nothing
  // was recording that file (a late word after a stop or a new start).
  bool onStoppedByRecorder(const std::string &file);
  // Session end: ends this viewer's recorder processes (same user, started
  // with our main window's handle). Returns how many were ended.
  int endRecorderProcesses();

  // "%.4ld%.2ld%.2ld_%.2ld%.2ld%.2ld.wmv" in folder, local time t.
  static std::string recordingFileName(const std::string &folder, std::time_t t);
  // Process ids of this user's processes running program with handle as
  // their first argument.
  static std::vector<int> findRecorderProcesses(const std::string &program, int64_t mainWindow);

private:
  bool sendStart();
  void sendControl(uint32_t command);

  MessageSender &m_sender;
  Launcher m_launcher;
  std::string m_program;
  std::string m_recordFolder;
  int64_t m_mainWindow = 0;
  int64_t m_screenPanel = 0;
  int64_t m_recorderWindow = 0;
  bool m_recording = false;
  bool m_paused = false;
  bool m_startPending = false;
  std::string m_currentFile;
};
