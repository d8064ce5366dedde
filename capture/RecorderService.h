#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "capture/FrameShm.h"
#include "capture/RecorderRecords.h"
#include "capture/VideoFileWriter.h"

class LocalEndpoint;
struct ChannelMessage;

// The recorder program's work: it owns an endpoint of the local message
// channel, registers with the viewer's main window (8889), and obeys the
// start (5555) and control (3333) records. While recording it takes the
// picture from the shared memory named after the window handle of the start
// record, at a steady frame rate (the last picture again while the screen is
// still); a pause leaves no gap in the video's timeline. It finishes the
// file on stop, on SIGTERM, and when the viewer is gone.
class RecorderService {
public:
  struct Options {
    int fps = 10;
    // How often the viewer's presence is checked; zero: never.
    std::chrono::milliseconds viewerCheck{1000};
  };

  RecorderService(int64_t viewerHandle, const Options &options);
  ~RecorderService();

  // Runs until requestQuit() or the viewer is gone. Returns the exit code.
  int run();
  void requestQuit() { m_quit = true; }
  int64_t handle() const;

  // The record handler (also used by the tests and the fuzz target): 1 when
  // taken, 0 when refused (logged).
  int64_t takeMessage(const ChannelMessage &message);

private:
  struct Command {
    enum Kind { Start, Control } kind;
    recorder::StartRecord start;
    recorder::ControlRecord control;
  };
  void apply(const Command &c);
  void tick();
  // Opens the file at the first picture's size and converts the picture
  // into the encoder's; false with error when either fails.
  bool takePicture(const frameshm::PictureView &picture, std::string &error);
  void stopFile(const char *why);
  // The recording ended by itself (a full or read-only disk): the viewer is
  // told with a registration that carries the reason.
  void tellViewerStopped(int systemError);
  bool viewerAlive() const;

  int64_t m_viewerHandle;
  Options m_options;
  std::unique_ptr<LocalEndpoint> m_endpoint;
  std::atomic<bool> m_quit{false};
  std::mutex m_mutex;
  std::deque<Command> m_commands;

  // Recording state (the run thread only).
  bool m_recording = false;
  bool m_paused = false;
  std::string m_path;
  frameshm::Reader m_reader;
  bool m_haveFrame = false;
  VideoFileWriter m_writer;
  std::chrono::steady_clock::duration m_active{};
  std::chrono::steady_clock::time_point m_activeSince;
  std::string m_lastError;
};
