#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ChannelRecord.h"

// Sending side of the local message channel, which stands in for window
// messages and data copies between the programs of one desktop user. A
// window handle is the number of an endpoint: a Unix-domain socket
// <dir>/<handle>.sock (see LocalEndpoint). A message is one connection.
//
// Every send is bounded by a time-out, so a peer that hangs costs its sender
// at most that long. A send that fails (no such endpoint, foreign owner, time
// out, broken reply) reports 0, like a window message to a window that is
// gone; lastError() then says why.
namespace localchannel {

// How long a send waits for the peer to take the record and, for sent
// messages and copy-data, for its handler's reply.
constexpr std::chrono::milliseconds kDefaultTimeout{5000};

// Handles are positive numbers that fit in 32 bits (the recorder messages
// carry them as u32). The viewer's main window uses its process id; further
// windows get numbers from kFirstFreeHandle up, which no process id reaches.
constexpr int64_t kMaxHandle = 0x7FFFFFFF;
constexpr int64_t kFirstFreeHandle = int64_t(1) << 22;
bool isValidHandle(int64_t handle);
int64_t mainWindowHandle();

// The endpoints' folder: $PLOVERNEST_CHANNEL_DIR, else
// $XDG_RUNTIME_DIR/plovernest, else /tmp/plovernest-<uid>. Created with mode
// 0700 when absent; an existing folder must be a real folder of this user that
// no one else can enter (a too open one of ours is narrowed to 0700). Throws
// SystemException when it cannot be made safe.
std::string directory();
std::string socketPath(int64_t handle);

// Kind 1: returns true when the record was handed over.
bool postMessage(int64_t handle, uint32_t message, int64_t wParam, int64_t lParam,
                 std::chrono::milliseconds timeout = kDefaultTimeout);
// Kind 2: the receiver's result, 0 when it did not handle the message or the
// send failed.
int64_t sendMessage(int64_t handle, uint32_t message, int64_t wParam, int64_t lParam,
                    std::chrono::milliseconds timeout = kDefaultTimeout);
// Kind 3: a data block with its code and the sending window's handle (0 when
// none); the receiver's result, 0 on failure. A payload over 1 MiB is a
// failed send.
int64_t sendCopyData(int64_t handle, int64_t senderHandle, uint32_t code, const std::vector<uint8_t> &data,
                     std::chrono::milliseconds timeout = kDefaultTimeout);

// errno-style reason of this thread's last failed send, 0 after a good one:
// ENOENT/ECONNREFUSED no endpoint, EINVAL bad handle or payload, EPERM a
// foreign peer or folder, ETIMEDOUT, EPROTO a broken reply.
int lastError();

}  // namespace localchannel

// The three sends behind an interface, so that a user can be tested with a
// recording fake.
class MessageSender {
public:
  virtual ~MessageSender() = default;
  virtual bool postMessage(int64_t handle, uint32_t message, int64_t wParam, int64_t lParam) = 0;
  virtual int64_t sendMessage(int64_t handle, uint32_t message, int64_t wParam, int64_t lParam) = 0;
  virtual int64_t sendCopyData(int64_t handle, int64_t senderHandle, uint32_t code,
                               const std::vector<uint8_t> &data) = 0;
  // errno-style reason of the last failed send (for log lines).
  virtual int lastError() = 0;
};

// MessageSender over the local message channel.
class LocalChannelSender : public MessageSender {
public:
  bool postMessage(int64_t handle, uint32_t message, int64_t wParam, int64_t lParam) override;
  int64_t sendMessage(int64_t handle, uint32_t message, int64_t wParam, int64_t lParam) override;
  int64_t sendCopyData(int64_t handle, int64_t senderHandle, uint32_t code,
                       const std::vector<uint8_t> &data) override;
  int lastError() override;

  // The process-wide instance.
  static LocalChannelSender &instance();
};
