#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/ChannelRecord.h"

// The receiving end of the local message channel for one window: a
// Unix-domain socket at <dir>/<handle>.sock (localchannel::directory()).
//
// A receive thread accepts connections, takes only peers of this user
// (SO_PEERCRED), reads one record per connection (the length is checked
// before the rest is read; a peer gets at most kReadTimeout to deliver it) and
// drops malformed records with an app log line. Each good message becomes a
// task that runs the handler and, for sent messages and copy-data, writes the
// reply (kind 4) with the handler's result, 0 when no handler is set. The
// task runs where the dispatcher puts it: the owner sets a dispatcher that
// moves it onto its UI thread (see QtChannelDispatch.h); without one it runs
// on the receive thread.
//
// The receive thread never waits for the handler, so a handler that runs a
// modal loop does not stop other messages from arriving, and stopping the
// endpoint from the UI thread cannot deadlock. A handler must not answer a
// sent message by sending synchronously to the same peer while that peer
// waits for this reply: both sides would wait until the sender's time-out.
class LocalEndpoint {
public:
  // Runs on the owner's thread; the result goes back for kinds 2 and 3.
  using Handler = std::function<int64_t(const ChannelMessage &)>;
  // Takes a task and runs it (now or later) on the owner's thread. A task
  // that is dropped without running answers its sender with a failed send.
  using Dispatcher = std::function<void(std::function<void()> task)>;

  static constexpr std::chrono::milliseconds kReadTimeout{5000};

  LocalEndpoint();
  ~LocalEndpoint();
  LocalEndpoint(const LocalEndpoint &) = delete;
  LocalEndpoint &operator=(const LocalEndpoint &) = delete;

  // May be changed at any time; the next message uses the new one.
  void setHandler(Handler handler);
  // Set before start().
  void setDispatcher(Dispatcher dispatcher);

  // Listens as `handle` and starts the receive thread; handle 0 picks a free
  // number from localchannel::kFirstFreeHandle up. A socket left behind by a
  // dead process is replaced; one that answers is in use. Returns the handle.
  // Throws SystemException when the socket cannot be set up.
  int64_t start(int64_t handle);
  // Stops the receive thread, removes the socket. Tasks not yet run are
  // dropped by their dispatcher or find no handler. Called by the destructor.
  void stop();

  bool isRunning() const { return m_thread.joinable(); }
  int64_t handle() const { return m_handle; }
  const std::string &socketPath() const { return m_path; }

private:
  struct Shared;
  void run();
  void serve(int connection);
  bool bindAt(int64_t handle);

  std::shared_ptr<Shared> m_shared;
  Dispatcher m_dispatcher;
  int m_listenFd = -1;
  int m_wakeRead = -1;
  int m_wakeWrite = -1;
  int64_t m_handle = 0;
  std::string m_path;
  uint64_t m_socketInode = 0;
  std::thread m_thread;
};
