/*
 * Runs a viewer session on two reader threads. The channel 1 thread finishes the key exchanges and
 * the handshake, installs the mobile handler, starts the channel 2 thread and then becomes a
 * reader itself. Both readers pass vendor messages to the handler and standard ones to the
 * subclass. Any failure leads to end, which closes both channels so that blocked reads return;
 * stop then joins the threads and tells the handler.
 */
#include "sim/device/RelaySession.h"

#include "base/Exception.h"
#include "sim/device/EventLog.h"
#include "sim/device/RelayOpening.h"

namespace devsim {

RelaySession::RelaySession(int id, SessionEnv env, std::unique_ptr<PeerSocket> channel1,
                           std::unique_ptr<PeerSocket> channel2)
    : m_id(id), m_env(std::move(env)), m_ch1(std::move(channel1)), m_ch2(std::move(channel2)) {}

RelaySession::~RelaySession() { stop(); }

void RelaySession::start() {
  std::lock_guard<std::mutex> g(m_threadMutex);
  // A session starts once at most, and not at all after stop.
  if (m_stopping || m_ch1Thread.joinable()) return;
  m_ch1Thread = std::thread([this] { runChannel1(); });
}

void RelaySession::stop() {
  {
    std::lock_guard<std::mutex> g(m_threadMutex);
    // Set under the mutex that guards the start of the channel 2 thread: that thread either exists
    // before the joins below or is not created.
    m_stopping = true;
  }
  end("stopped by the device");
  if (m_ch1Thread.joinable()) m_ch1Thread.join();
  if (m_ch2Thread.joinable()) m_ch2Thread.join();
  joinExtra();
  std::shared_ptr<MobileCommandHandler> handler;
  {
    std::lock_guard<std::mutex> g(m_mobileMutex);
    // Moving the pointer out means a repeated stop does not notify the handler twice, and the call
    // happens outside the lock.
    handler = std::move(m_mobile);
  }
  if (handler) handler->onSessionEnded();
}

void RelaySession::end(const std::string &reason) {
  // The first caller wins and its reason is the one logged; later calls, such as those from
  // readers woken by the closing, return at once.
  if (m_ending.exchange(true)) return;
  m_env.events->writef("session %d ended: %s", m_id, reason.c_str());
  onEnding();
  m_ch1.close();
  m_ch2.close();
}

void RelaySession::sendToViewer(const simrfb::Bytes &message) {
  try {
    m_ch1.send(message);
  } catch (const Exception &e) {
    // A failed write ends the session instead of throwing into the calling handler.
    end(std::string("channel 1 write failed: ") + e.getMessage());
  }
}

std::shared_ptr<MobileCommandHandler> RelaySession::mobile() {
  std::lock_guard<std::mutex> g(m_mobileMutex);
  return m_mobile;
}

void RelaySession::deliverEvent(const DeviceEvent &event) {
  if (!m_established || m_ending) return;
  // Recorded before the handler runs, so broke() does not count this ending as a lost session.
  if (event.kind == DeviceEvent::ServerEnd) m_deviceEnded = true;
  if (auto handler = mobile()) handler->onDeviceEvent(event);
}

void RelaySession::runChannel1() {
  EventLog &log = *m_env.events;
  try {
    // The opening's receive time-out stays on until the handshake is done,
    // so a viewer that stops half-way does not hold the session.
    finishChannelSetup(m_ch1.socket(), m_ch2.socket());
    prepare();
    RfbClientHello hello = runServerHandshake(m_ch1.in(), m_ch1, m_env.rfb, log);
    // From here on a quiet viewer is normal, so reads may block without limit.
    setReceiveTimeout(m_ch1.socket(), 0);
    setReceiveTimeout(m_ch2.socket(), 0);
    const bool tight = hello.tight;
    sendServerInit(m_ch1, initWidth(), initHeight(), initPixelFormat(), initName(), tight);
    std::shared_ptr<MobileCommandHandler> handler;
    if (m_env.mobileFactory) handler = m_env.mobileFactory(*this);
    if (!handler) handler = std::make_shared<BasicMobileHandler>(*this, nullptr, m_env.deviceName);
    {
      std::lock_guard<std::mutex> g(m_mobileMutex);
      m_mobile = handler;
    }
    handler->onSessionStarted();
    // Set after the handler has started, so deliverEvent passes it nothing earlier.
    m_established = true;
    log.writef("session %d established", m_id);
    bool started = false;
    {
      std::lock_guard<std::mutex> g(m_threadMutex);
      if (!m_stopping) {
        m_ch2Thread = std::thread([this] { readLoop(m_ch2, 2); });
        started = true;
      }
    }
    if (started) {
      onEstablished();
      readLoop(m_ch1, 1);
    }
  } catch (const AuthException &e) {
    end(std::string("authentication refused: ") + e.getMessage());
  } catch (const IOException &e) {
    end(std::string("channel 1: ") + e.getMessage());
  } catch (const Exception &e) {
    end(std::string("protocol error: ") + e.getMessage());
  } catch (const std::exception &e) {
    end(std::string("error: ") + e.what());
  }
  // Has no effect if a reason was already given; it covers the path where stop came before the
  // readers began.
  end("channel 1 closed");
  m_finished = true;
}

void RelaySession::readLoop(ServerChannel &channel, int number) {
  try {
    for (;;) {
      uint8_t type = channel.in().readByte();
      if (type >= 200 && type <= 204) {
        if (type == 202) m_viewerEnded = true;
        std::shared_ptr<MobileCommandHandler> handler = mobile();
        // A handler that returns false must leave the message body unread, because the next step
        // reads it to keep the stream aligned.
        bool handled = handler && handler->handleClientMessage(type, channel.in());
        if (!handled) {
          MobileCommand c = readMobileCommand(type, channel.in());
          m_env.events->writef("vendor message %d (subtype %d) not handled", type, c.subtype);
        }
        continue;
      }
      // The length of an unknown message cannot be known, so the stream cannot be resynchronised
      // and the session ends.
      if (!isStandardClientMessage(type))
        throw Exception("unknown client message type %d on channel %d", type, number);
      onClientMessage(readClientMessage(type, channel.in()), number);
    }
  } catch (const IOException &e) {
    end(formatString("channel %d: %s", number, e.getMessage()));
  } catch (const Exception &e) {
    end(formatString("protocol error on channel %d: %s", number, e.getMessage()));
  } catch (const std::exception &e) {
    end(formatString("error on channel %d: %s", number, e.what()));
  }
}

}  // namespace devsim
