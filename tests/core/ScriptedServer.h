#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/CoreEventsAdapter.h"
#include "base/Exception.h"
#include "base/Streams.h"
#include "sim/net/PeerSocket.h"
#include "tests/core/MemoryStreams.h"

// A client message as the server reads it.
struct ClientMessage {
  uint8_t type = 0;
  std::vector<uint8_t> body;
  // Big-endian field readers over the body.
  uint16_t u16(size_t at) const { return uint16_t(body.at(at) << 8 | body.at(at + 1)); }
  uint32_t u32(size_t at) const { return uint32_t(u16(at)) << 16 | u16(at + 2); }
};

// Reads one client message; knows the length rules of every type the viewer sends.
ClientMessage readClientMessage(DataInputStream &in);

// The relay and device end of a session, driven by a script on its own
// thread: accepts both channels, answers the key exchanges, reads the session
// headers and then hands the framed channels to the script.
class ScriptedServer {
public:
  struct Session {
    ScriptedServer *server = nullptr;
    PeerSocket *ch1 = nullptr;
    PeerSocket *ch2 = nullptr;
    std::unique_ptr<DataInputStream> in1, in2;
    std::vector<uint8_t> header1, header2;
    void send1(const std::vector<uint8_t> &b) { ch1->writeFully(b.data(), b.size()); }
    void send2(const std::vector<uint8_t> &b) { ch2->writeFully(b.data(), b.size()); }
    // The usual RFB 3.8 opening with security None; returns the client init.
    std::vector<uint8_t> handshake(uint16_t width = 64, uint16_t height = 32, const std::string &name = "device");
    // Reads channel-1 messages until one of the type arrives (others are kept).
    ClientMessage expect1(uint8_t type);
    ClientMessage expect2(uint8_t type);
    std::vector<ClientMessage> seen1;
    // Stays silent until the test releases the server.
    void silent() { server->waitRelease(); }
  };

  // How far the relay part goes before the script runs.
  // GarbageAtFirstExchange answers the first key exchange with junk.
  enum class Setup { Full, SilentAtFirstExchange, SilentAtSecondExchange, GarbageAtFirstExchange };

  explicit ScriptedServer(std::function<void(Session &)> script, Setup setup = Setup::Full);
  ~ScriptedServer();
  uint16_t port() const { return m_listener.port(); }
  // Releases the script and waits for it; returns its failure text ("" when none).
  std::string join();
  // Releases a script blocked in waitRelease().
  void release();
  void waitRelease();
  // Waits until the server has gone silent (waitRelease).
  bool waitUntilSilent(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Closes both channels (the device goes away).
  void closeChannels();

private:
  void run();
  PeerListener m_listener;
  std::function<void(Session &)> m_script;
  Setup m_setup;
  std::unique_ptr<PeerSocket> m_ch1, m_ch2;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_released = false;
  bool m_silent = false;
  std::string m_failure;
  std::thread m_thread;
};

// A listener that records every call as a line and lets the test wait for one.
class RecordingListener : public CoreEventsAdapter {
public:

  void onBell() override { add("bell"); }
  void onCutText(const std::string &t) override { add("cut:" + t); }
  void onConnected(RfbOutputGate *) override {
    add("connected");
    if (connectedHook) connectedHook();
  }
  void onDisconnect(const std::string &m) override { add("disconnect:" + m); }
  void onAuthError(const AuthException &e) override { add(std::string("auth:") + e.getMessage()); }
  void onError(const Exception &e) override { add(std::string("error:") + e.getMessage()); }
  void onFrameBufferRectUpdated(const FrameBuffer *, const Rect *r) override {
    add("rect:" + std::to_string(r->left) + "," + std::to_string(r->top) + "," + std::to_string(r->getWidth()) + "," +
        std::to_string(r->getHeight()));
  }
  void onFrameBufferResized(const FrameBuffer *) override { add("resized"); }
  void onMobileInit(const std::string &t) override { add("mobileInit:" + t); }
  void onScreenFreezeOnOffReceived(bool on) override { add(on ? "freeze:1" : "freeze:0"); }
  void onTextChatMessage(const std::string &t) override { add("chat0:" + t); }
  void onTextChatMessageKind1(const std::string &t) override { add("chat1:" + t); }
  void onMobileServerEnd() override { add("serverEnd"); }

  void add(const std::string &line);
  // Waits until a line starting with prefix was recorded.
  bool waitFor(const std::string &prefix, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool has(const std::string &prefix);
  int count(const std::string &prefix);
  std::vector<std::string> lines();
  // Lines that end a session: disconnect, error, auth.
  std::vector<std::string> endings();

  std::function<void()> connectedHook;

private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<std::string> m_lines;
};

// Server bytes of common messages.
std::vector<uint8_t> rawUpdate(uint16_t x, uint16_t y, uint16_t w, uint16_t h, uint32_t pixel);
std::vector<uint8_t> mobileMessage(uint8_t subtype, const std::vector<uint8_t> &payload);
std::vector<uint8_t> utf16(const std::string &ascii);
