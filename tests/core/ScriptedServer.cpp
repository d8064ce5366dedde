#include "tests/core/ScriptedServer.h"

#include <algorithm>

ClientMessage readClientMessage(DataInputStream &in) {
  ClientMessage m;
  m.type = in.readByte();
  // Appends to the body, so a length field read by one call can size the next. The body leaves out
  // the type byte, which makes offsets one less than in the whole message.
  auto take = [&](size_t n) {
    size_t at = m.body.size();
    m.body.resize(at + n);
    if (n) in.readExact(m.body.data() + at, n);
  };
  switch (m.type) {
    case 0: take(19); break;
    // The 16-bit count sits at body offset 1, with four bytes per entry: a count of 5 reads 20
    // more bytes, giving a body of 23.
    case 2: take(3); take(size_t(m.u16(1)) * 4); break;
    case 3: take(9); break;
    case 4: take(7); break;
    case 5: take(5); break;
    case 6:
    case 15: take(7); take(m.u32(3)); break;
    case 8: take(3); break;
    case 200: take(7); take(m.u32(3)); break;
    case 201: take(15); break;
    case 202:
    case 203:
    case 204: break;
    // Without a length rule the start of the next message cannot be found, so reading cannot go
    // on.
    default: throw Exception("unexpected client message %d", m.type);
  }
  return m;
}

std::vector<uint8_t> ScriptedServer::Session::handshake(uint16_t width, uint16_t height, const std::string &name) {
  send1(Bytes().text("RFB 003.008\n"));
  char version[12];
  in1->readExact(version, 12);
  // Offers a single security type, 1 (None), which the client must echo. RFB 3.8 sends a result
  // even for None, hence the four zero bytes afterwards.
  send1(Bytes().u8(1).u8(1));
  if (in1->readByte() != 1) throw Exception(std::string("security type"));
  send1(Bytes().u32(0));
  std::vector<uint8_t> clientInit(4);
  in1->readExact(clientInit.data(), 4);
  send1(Bytes().serverInit(width, height, name));
  return clientInit;
}

ClientMessage ScriptedServer::Session::expect1(uint8_t type) {
  for (;;) {
    ClientMessage m = readClientMessage(*in1);
    // The match is stored as well, so seen1 keeps everything read here in order; expect2 drops
    // what it skips.
    seen1.push_back(m);
    if (m.type == type) return m;
  }
}

ClientMessage ScriptedServer::Session::expect2(uint8_t type) {
  for (;;) {
    ClientMessage m = readClientMessage(*in2);
    if (m.type == type) return m;
  }
}

ScriptedServer::ScriptedServer(std::function<void(Session &)> script, Setup setup)
    : m_script(std::move(script)), m_setup(setup) {
  m_thread = std::thread([this] { run(); });
}

ScriptedServer::~ScriptedServer() {
  // The release must precede the join, or a thread parked in waitRelease would never end. The join
  // is skipped if join() already ran.
  release();
  m_listener.close();
  closeChannels();
  if (m_thread.joinable()) m_thread.join();
}

void ScriptedServer::run() {
  try {
    Session s;
    s.server = this;
    {
      std::unique_ptr<PeerSocket> ch1 = m_listener.acceptFor(10000);
      if (!ch1) throw Exception(std::string("no channel 1"));
      std::lock_guard<std::mutex> g(m_mutex);
      m_ch1 = std::move(ch1);
    }
    if (m_setup == Setup::SilentAtFirstExchange) {
      waitRelease();
      return;
    }
    if (m_setup == Setup::GarbageAtFirstExchange) {
      char hello[321];
      m_ch1->transport().rawRecvAll(hello, sizeof(hello));
      std::vector<char> junk(257, 'Z');
      junk.back() = 0;
      m_ch1->transport().rawSendAll(junk.data(), junk.size());
      waitRelease();
      return;
    }
    m_ch1->answerKeyExchange();
    s.header1.resize(52);
    m_ch1->readFully(s.header1.data(), 52);
    {
      std::unique_ptr<PeerSocket> ch2 = m_listener.acceptFor(10000);
      if (!ch2) throw Exception(std::string("no channel 2"));
      std::lock_guard<std::mutex> g(m_mutex);
      m_ch2 = std::move(ch2);
    }
    m_ch2->answerKeyExchange();
    s.header2.resize(52);
    m_ch2->readFully(s.header2.data(), 52);
    // The viewer opens both channels at once: the one accepted first need
    // not be channel 1. The header's marker (620 channel 1) tells.
    if (s.header1[0] == 0x6D && s.header2[0] == 0x6C) {
      std::lock_guard<std::mutex> g(m_mutex);
      std::swap(m_ch1, m_ch2);
      std::swap(s.header1, s.header2);
    }
    if (m_setup == Setup::SilentAtSecondExchange) {
      waitRelease();
      return;
    }
    m_ch1->answerKeyExchange();
    m_ch1->setFramed();
    m_ch2->answerKeyExchange();
    m_ch2->setFramed();
    s.ch1 = m_ch1.get();
    s.ch2 = m_ch2.get();
    s.in1 = std::make_unique<DataInputStream>(s.ch1);
    s.in2 = std::make_unique<DataInputStream>(s.ch2);
    m_script(s);
  } catch (const Exception &e) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_failure = e.message();
  }
}

std::string ScriptedServer::join() {
  release();
  if (m_thread.joinable()) m_thread.join();
  std::lock_guard<std::mutex> g(m_mutex);
  return m_failure;
}

void ScriptedServer::release() {
  std::lock_guard<std::mutex> g(m_mutex);
  m_released = true;
  m_cv.notify_all();
}

bool ScriptedServer::waitUntilSilent(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> g(m_mutex);
  return m_cv.wait_for(g, timeout, [this] { return m_silent; });
}

void ScriptedServer::waitRelease() {
  std::unique_lock<std::mutex> g(m_mutex);
  // Announced before blocking, to wake waitUntilSilent. m_released is never reset, so after an
  // earlier release the wait below returns at once.
  m_silent = true;
  m_cv.notify_all();
  m_cv.wait(g, [this] { return m_released; });
}

void ScriptedServer::closeChannels() {
  std::lock_guard<std::mutex> g(m_mutex);
  if (m_ch1) m_ch1->close();
  if (m_ch2) m_ch2->close();
}

void RecordingListener::add(const std::string &line) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_lines.push_back(line);
  m_cv.notify_all();
}

bool RecordingListener::waitFor(const std::string &prefix, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> g(m_mutex);
  // Lines recorded before the call count too, so a match that is already there returns
  // immediately.
  return m_cv.wait_for(g, timeout, [&] {
    return std::any_of(m_lines.begin(), m_lines.end(), [&](const std::string &l) { return l.rfind(prefix, 0) == 0; });
  });
}

bool RecordingListener::has(const std::string &prefix) { return count(prefix) > 0; }

int RecordingListener::count(const std::string &prefix) {
  std::lock_guard<std::mutex> g(m_mutex);
  return int(std::count_if(m_lines.begin(), m_lines.end(),
                           [&](const std::string &l) { return l.rfind(prefix, 0) == 0; }));
}

std::vector<std::string> RecordingListener::lines() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_lines;
}

std::vector<std::string> RecordingListener::endings() {
  std::vector<std::string> out;
  for (const std::string &l : lines())
    if (l.rfind("disconnect:", 0) == 0 || l.rfind("error:", 0) == 0 || l.rfind("auth:", 0) == 0) out.push_back(l);
  return out;
}

std::vector<uint8_t> rawUpdate(uint16_t x, uint16_t y, uint16_t w, uint16_t h, uint32_t pixel) {
  Bytes b;
  b.u8(0).u8(0).u16(1).u16(x).u16(y).u16(w).u16(h).u32(0);
  // Pixels go low byte first, as the format in serverInit says: 0x00FF8000 is sent as 00 80 FF 00.
  for (int i = 0; i < w * h; ++i) b.u8(uint8_t(pixel)).u8(uint8_t(pixel >> 8)).u8(uint8_t(pixel >> 16)).u8(uint8_t(pixel >> 24));
  return b;
}

std::vector<uint8_t> mobileMessage(uint8_t subtype, const std::vector<uint8_t> &payload) {
  return Bytes().u8(200).u8(subtype).u16(0).u32(uint32_t(payload.size())).raw(payload);
}

std::vector<uint8_t> utf16(const std::string &ascii) {
  std::vector<uint8_t> v;
  for (char c : ascii) {
    // Low byte first with a zero high byte, which is right for ASCII only: "Hi" becomes 48 00 69
    // 00, with no terminator.
    v.push_back(uint8_t(c));
    v.push_back(0);
  }
  return v;
}
