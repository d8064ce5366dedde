#include "core/RemoteViewerCore.h"

#include <vector>

#include "base/ByteOrder.h"
#include "base/Exception.h"
#include "core/RemoteViewerCoreCH2Processor.h"
#include "core/RfbHandshake.h"
#include "core/SideBySide.h"
#include "base/Streams.h"
#include "base/TextCodec.h"
#include "core/mobile/MobileCommandWriter.h"
#include "core/mobile/MobileExtensionReader.h"
#include "decoding/EncodingDefs.h"
#include "base/log/AppLog.h"

namespace {

// Server message types.
constexpr uint32_t kFbUpdate = 0;
constexpr uint32_t kSetColorMapEntries = 1;
constexpr uint32_t kBell = 2;
constexpr uint32_t kServerCutText = 3;
constexpr uint32_t kRotation = 5;
constexpr uint32_t kTextChat = 15;
constexpr uint32_t kMobileExtension = 200;
constexpr uint32_t kMobileServerEnd = 201;

// Client message types.
constexpr uint8_t kSetPixelFormat = 0;
constexpr uint8_t kSetEncodings = 2;
constexpr uint8_t kFbUpdateRequest = 3;
constexpr uint8_t kKeyEvent = 4;
constexpr uint8_t kPointerEvent = 5;
constexpr uint8_t kClientCutText = 6;
constexpr uint8_t kSetScale = 8;
constexpr uint8_t kClientTextChat = 15;

// Update times kept for measurements: an hour at 60 updates a second.
constexpr size_t kMaxTimeline = 216000;

// Runs a listener call; what it throws is logged, never propagated.
template <class F>
void callListener(LogWriter &log, const char *name, F &&f) {
  // The listener runs on the calling thread, so a slow one called from a message loop holds up the
  // reading of that channel.
  try {
    f();
  } catch (const Exception &e) {
    log.warning("Error in CoreEventsAdapter::%s(): %s", name, e.getMessage());
  } catch (...) {
    log.warning("Unknown error in CoreEventsAdapter::%s()", name);
  }
}

// length counts bytes, not characters. The buffer is allocated before anything is read, so callers
// check length against kMaxServerText first.
std::string readUtf16Text(RfbInputGate *input, uint32_t length) {
  std::vector<uint8_t> bytes(length);
  if (length) input->readExact(bytes.data(), length);
  return textcodec::utf16leToUtf8(bytes.data(), bytes.size());
}

}  // namespace

RemoteViewerCoreCH2Processor::~RemoteViewerCoreCH2Processor() {
  // The thread runs inside m_core, so it must have ended before this object goes away.
  terminate();
  wait();
}

void RemoteViewerCoreCH2Processor::execute() { m_core->channel2Body(); }

RemoteViewerCore::RemoteViewerCore(FileLogger *logger) : m_log(logger) {
  // The notifier and the rectangle processor are built from raw pointers to the frame buffers, the
  // decoder store and each other, so the order of these lines matters.
  m_decodingFb = std::make_unique<FrameBuffer>();
  m_sharedFb = std::make_unique<FrameBuffer>();
  m_channel1 = std::make_unique<TcpConnection>(&m_log);
  m_channel2 = std::make_unique<TcpConnection>(&m_log);
  m_decoderStore = std::make_unique<DecoderStore>(&m_log);
  m_notifier = std::make_unique<FbUpdateNotifier>(m_sharedFb.get(), &m_fbLock, &m_log);
  m_rectangleProcessor = std::make_unique<RectangleProcessor>(&m_log, m_decoderStore.get(), m_decodingFb.get(),
                                                              m_sharedFb.get(), &m_fbLock, m_notifier.get(), this);
  m_ch2Processor = std::make_unique<RemoteViewerCoreCH2Processor>(this);
  // A failed notifier ends the session the same way as a failed channel-2 thread: by aborting
  // channel 1.
  m_notifier->setFailureHandler([this](const std::string &error) {
    endSessionFromWorker("[Viewer Core][Notifier] screen updates failed; the session is ended", error);
  });
  m_decoderStore->registerDefaultDecoders();
}

RemoteViewerCore::~RemoteViewerCore() {
  // Harmless after an earlier stop(): the aborts and terminations are simply asked for again.
  stop();
  bool started;
  {
    // The flag is copied out so that m_startLock is not held during the waits below.
    AutoLock l(m_startLock);
    started = m_wasStarted;
  }
  // start() is what resumes the core thread; without it there is only the notifier and the
  // channel-2 processor to wait for.
  if (started) {
    waitTermination();
  } else {
    m_notifier->wait();
    m_ch2Processor->wait();
  }
  // Threads are gone; release in the reverse order of use.
  m_ch2Processor.reset();
  m_notifier.reset();
  // The plain pointer is cleared before the object it points to is freed.
  m_mobileCommands = nullptr;
  m_mobileCommandsOwned.reset();
  m_mobileReader.reset();
  m_channel2.reset();
  m_channel1.reset();
}

void RemoteViewerCore::start(CoreEventsAdapter *listener, bool sharedFlag) {
  m_log.debug("Starting remote viewer core...");
  {
    // Test and set happen under one lock, so of two simultaneous calls one throws. stop() does not
    // clear the flag: a stopped core cannot be started again.
    AutoLock l(m_startLock);
    if (m_wasStarted) throw Exception(std::string("Remote viewer core is already started"));
    m_wasStarted = true;
  }
  // Zero point for firstUpdateSeconds in the statistics.
  m_startTime = std::chrono::steady_clock::now();
  m_sharedFlag = sharedFlag;
  m_listener = listener ? listener : nullptr;
  // Stands in for a null listener, so the calls elsewhere need no null test. Cores without a
  // listener share this one object.
  static CoreEventsAdapter silentListener;
  if (m_listener == nullptr) m_listener = &silentListener;
  // The reader and the listener must be in place before resume(), because the core thread uses
  // them without a lock.
  m_mobileReader = std::make_unique<MobileExtensionReader>(*m_listener, *this, m_toolReports);
  m_notifier->addListener(m_listener);
  resume();
  m_log.trace("Remote viewer core is started");
}

void RemoteViewerCore::stop() {
  writeAppLog("[core] stop-1");
  // Set before the aborts: the read errors they cause on the core thread are then known as a
  // requested stop, and execute() reports no disconnect or error for them.
  m_stopRequested = true;
  // abort() also covers a channel still connecting: without it a peer that
  // never answers the key exchange would keep the core thread forever.
  m_channel1->abort();
  writeAppLog("[core] stop-2");
  m_channel2->abort();
  writeAppLog("[core] stop-3");
  if (m_ch2Processor->isActive()) writeAppLog("[core] stop-3-1");
  // Terminated whether or not it runs yet: a processor terminated before
  // the core thread starts it never starts.
  m_ch2Processor->terminate();
  writeAppLog("[core] stop-3-2");
  writeAppLog("[core] stop-3-3");
  m_notifier->terminate();
  writeAppLog("[core] stop-p3-4");
  terminate();
  writeAppLog("[core] stop-3-5");
  m_stopped = true;
}

void RemoteViewerCore::waitTermination() {
  writeAppLog("[core] waitTermination-0");
  // This only waits and asks no thread to end; stop() is what makes blocked reads return.
  m_ch2Processor->wait();
  writeAppLog("[core] waitTermination-1");
  m_notifier->wait();
  writeAppLog("[core] waitTermination-2");
  wait();
  writeAppLog("[RemoteConnection] waitTermination-3");
}

// ---------------------------------------------------------------------------
// Core thread

void RemoteViewerCore::checkStopRequested() {
  // Called after the blocking steps of the opening. The exception unwinds to execute(), which
  // tells the listener nothing because the flag is set.
  if (m_stopRequested) throw IOException(std::string("Remote viewer core is stopped"));
}

void RemoteViewerCore::execute() {
  // The way the session ends picks the report: AuthException gives onAuthError, IOException and a
  // normal return give onDisconnect, anything else gives onError. A run makes at most one of these
  // calls, and what the listener throws does not leave the thread.
  try {
    handshakeStages();
    runChannel1Loop();
    writeAppLog("[Viewer Core][CH1] Remote viewer's core thread terminated");
    writeAppLog("[Viewer Core][CH1] onDisconnect1");
    if (!m_stopRequested)
      callListener(m_log, "onDisconnect", [&] { m_listener->onDisconnect("Remote viewer's core thread terminated"); });
    writeAppLog("[Viewer Core][CH1] onDisconnect2");
  } catch (const AuthException &e) {
    writeAppLog("[Viewer Core][CH1] AuthException %s", e.getMessage());
    m_log.info("RemoteVewerCore. Auth exception: %s", e.getMessage());
    try {
      m_listener->onAuthError(e);
    } catch (const Exception &le) {
      writeAppLog("Session(Host) | error | Protocol stage : authentication exchange | %s", le.getMessage());
      m_log.warning("Error in CoreEventsAdapter::onAuthError(): %s", le.getMessage());
    } catch (...) {
      m_log.warning("Unknown error in CoreEventsAdapter::onAuthError()");
    }
  } catch (const IOException &e) {
    writeAppLog("[Viewer Core][CH1] IOException %s", e.getMessage());
    std::string message = e.message();
    {
      AutoLock l(m_infoLock);
      // If a worker aborted channel 1, the read error caught here is only the consequence; the
      // listener gets the worker's error as the cause.
      if (!m_workerFailure.empty()) message = m_workerFailure;
    }
    if (!m_stopRequested) callListener(m_log, "onDisconnect", [&] { m_listener->onDisconnect(message); });
  } catch (const Exception &e) {
    m_log.info("RemoteViewerCore. Exception: %s", e.getMessage());
    writeAppLog("Session(Host) | exception | %s", e.getMessage());
    if (!m_stopRequested) {
      try {
        m_listener->onError(e);
      } catch (const Exception &le) {
        m_log.warning("Error in CoreEventsAdapter::onError(): %s", le.getMessage());
      } catch (...) {
        m_log.warning("Unknown error in CoreEventsAdapter::onError()");
      }
    }
  } catch (...) {
    m_log.info("RemoteViewerCore. Unknown exception");
    if (!m_stopRequested) {
      Exception e(std::string("RemoteViewerCore. Unknown exception"));
      callListener(m_log, "onError", [&] { m_listener->onError(e); });
    }
  }
}

void RemoteViewerCore::openChannel1() {
  m_channel1->connect();
  checkStopRequested();
  m_input1 = m_channel1->inputGate();
  RfbOutputGate *out1 = m_channel1->outputGate();
  m_output1 = out1;
  m_log.error("Connection is established");
  writeAppLog("Session(Host) | session connected");
  {
    AutoLock l(out1);
    SessionHeader::write(out1, SessionHeader::kChannel1Marker, m_serverNumber);
  }
  writeAppLog("Session(Host) | Protocol stage send1 | sess|session key : %d", m_serverNumber);
  // The second exchange replaces the channel key; from then on the data
  // travels in frames. A failed exchange shows at the next read or write.
  if (SocketIPv4 *socket = m_channel1->socket()) {
    socket->keyExchange(nullptr);
    socket->setFramed();
  }
  writeAppLog("Session(Host) | encryption key exchange1 | sess|session key : %d", m_serverNumber);
  checkStopRequested();
}

void RemoteViewerCore::openChannel2() {
  m_channel2->connect();
  checkStopRequested();
  m_input2 = m_channel2->inputGate();
  RfbOutputGate *out2 = m_channel2->outputGate();
  m_output2 = out2;
  {
    AutoLock l(out2);
    SessionHeader::write(out2, SessionHeader::kChannel2Marker, m_serverNumber);
  }
  writeAppLog("Session(Host) | Protocol stage send1 | sess|session key2 : %d", m_serverNumber);
  if (SocketIPv4 *socket = m_channel2->socket()) {
    socket->keyExchange(nullptr);
    socket->setFramed();
  }
  writeAppLog("Session(Host) | encryption key exchange2 | sess|session key : %d", m_serverNumber);
  checkStopRequested();
}

void RemoteViewerCore::connectToHost() {
  // Each channel's steps wait only on the relay's answers on that channel,
  // so both channels open at once: on a long link that is three round trips
  // instead of six. The first channel that fails closes the other, and its
  // failure is the one the session ends with.
  runSideBySide([this] { openChannel1(); }, [this] { m_channel1->abort(); }, [this] { openChannel2(); },
                [this] { m_channel2->abort(); });

  makeReader(m_reader1, m_input1);
  makeReader(m_reader2, m_input2);
  if (m_channel2Recorder) m_reader2.tap->setRecorder(m_channel2Recorder);
  m_mobileCommandsOwned = std::make_unique<MobileCommandWriter>(*m_output1.load(), *this, &m_log);
  m_mobileCommands = m_mobileCommandsOwned.get();
}

void RemoteViewerCore::handshakeStages() {
  m_log.detail("Protocol stage is \"Connection establishing\".");
  if (m_handshakeTimeoutMs > 0) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_handshakeTimeoutMs);
    m_channel1->setDeadline(deadline);
    m_channel2->setDeadline(deadline);
  }
  connectToHost();
  // Refused once stop() terminated the processor, so a stop racing with
  // this start never leaves a channel-2 thread behind.
  m_ch2Processor->resume();
  checkStopRequested();

  RfbHandshake handshake(m_input1, m_output1, this, &m_log);

  m_log.detail("Protocol stage is \"Handshake\".");
  writeAppLog("Session(Host) | success | Protocol stage : protocol exchange");
  handshake.exchangeVersion();
  m_major = handshake.major();
  m_minor = handshake.minor();
  checkStopRequested();

  m_log.detail("Protocol stage is \"Authentication\".");
  writeAppLog("Session(Host) | success | Protocol stage : authentication exchange");
  uint32_t securityType = handshake.negotiateSecurity();
  handshake.authenticate(securityType);
  m_isTight = handshake.isTight();
  checkStopRequested();

  m_log.detail("Protocol stage is \"Initialization\".");
  writeAppLog("Session(Host) | Protocol stage : session initialization");
  handshake.initialize(m_sharedFlag, m_optionFlags,
                       [this](const Dimension &d, const PixelFormat &pf) { applyFbProperties(d, pf, true); });
  {
    AutoLock l(m_infoLock);
    m_remoteName = handshake.remoteName();
  }
  if (m_isTight) addEnabledEncodings();
  checkStopRequested();

  m_log.detail("Protocol stage is \"Is connected\".");
  writeAppLog("Session(Host) | success | Protocol stage : session connected");
  // From here on a slow peer is a slow session, not a stuck opening.
  m_channel1->clearDeadline();
  m_channel2->clearDeadline();
  m_handshakeFinished = true;
  callListener(m_log, "onConnected", [&] { m_listener->onConnected(m_output1); });
  {
    AutoLock l(m_connectionLock);
    m_connected = true;
  }
  checkStopRequested();

  m_log.detail("Protocol stage is \"Encoding select\".");
  sendEncodings();

  m_log.detail("Protocol stage is \"Working phase\".");
  // Counting starts before the first request so that its answer, which the
  // channel-2 thread may read at once, is counted too.
  resetCounters();
  sendFbUpdateRequest(false);
  // Blackening a screenful of new pages takes a few milliseconds: done while
  // the first request is answered, not before it goes.
  completeSharedFb();
}

void RemoteViewerCore::addEnabledEncodings() {
  // The channel-2 thread already runs and decodes under this lock, so the decoder store must not
  // change without it.
  AutoLock l(m_decodeLock);
  for (uint32_t code : getEnabledEncodingCapabilities()) {
    int priority = 0;
    std::unique_ptr<Decoder> decoder = takeEncodingDecoder(code, &priority);
    // A code without a decoder is skipped; otherwise the store takes over ownership.
    if (decoder) m_decoderStore->registerDecoder(std::move(decoder), priority);
  }
}

void RemoteViewerCore::resetCounters() {
  // The counters sit on the channel gates beneath the taps, so they cover both message loops.
  // After this reset the totals leave out the bytes of the opening.
  RfbInputGate *gates[] = {m_input1, m_input2};
  for (RfbInputGate *g : gates) {
    g->resetCounter();
    g->setCounting(true);
  }
  RfbOutputGate *outs[] = {m_output1, m_output2};
  for (RfbOutputGate *g : outs) {
    // Other threads may already be sending, so the output gates are reset under their own locks.
    AutoLock l(g);
    g->resetCounter();
    g->setCounting(true);
  }
}

void RemoteViewerCore::makeReader(ChannelReader &channel, RfbInputGate *gate) {
  // A read goes from the reader to the tap and on to the gate, and the bytes pass the tap on their
  // way back. The reader holds the tap's plain pointer, so the two are replaced together.
  channel.tap = std::make_unique<InputTap>(gate);
  channel.reader = std::make_unique<RfbInputGate>(channel.tap.get());
}

uint32_t RemoteViewerCore::readMessageType(RfbInputGate *input) {
  uint8_t first = input->readByte();
  // A first byte of 0xFC opens a four-byte type, big-endian with 0xFC as its top byte: FC 00 01 02
  // gives 0xFC000102. Any other byte is the type itself, so 00 gives 0.
  if (first != 0xFC) return first;
  uint8_t type[4] = {first};
  input->readExact(type + 1, 3);
  return loadBe32(type);
}

void RemoteViewerCore::runChannel1Loop() {
  // The flag is tested between messages only. A read that is already waiting ends when stop()
  // aborts the channel and the read throws.
  while (!isTerminating()) {
    uint32_t type = readMessageType(m_reader1.reader.get());
    handleMessage(type, m_reader1, true);
  }
}

void RemoteViewerCore::handleMessage(uint32_t type, ChannelReader &channel, bool channel1) {
  RfbInputGate *input = channel.reader.get();
  // Screen updates and colour maps are taken on either channel; the types in the second switch
  // belong to channel 1.
  switch (type) {
    case kFbUpdate:
      m_log.debug("Received message: FB_UPDATE");
      receiveFbUpdate(channel);
      return;
    case kSetColorMapEntries:
      m_log.debug("Received message: SET_COLOR_MAP_ENTRIES");
      receiveColorMap(input);
      return;
    default:
      break;
  }
  // On channel 2 a type such as 2 is not a bell: it goes to a registered capability handler or is
  // logged as unsupported.
  if (!channel1) {
    receiveUnknown(type, input);
    return;
  }
  switch (type) {
    case kBell:
      m_log.debug("Received message: BELL");
      m_log.detail("Bell!");
      callListener(m_log, "onBell", [&] { m_listener->onBell(); });
      break;
    case kServerCutText:
      m_log.debug("Received message: SERVER_CUT_TEXT");
      receiveCutText(input);
      break;
    case kRotation:
      m_log.debug("Received message: ROTATION");
      // The one-byte body is dropped, but it must be read or it would be taken as the next message
      // type.
      input->readByte();
      break;
    case kTextChat:
      m_log.debug("Received message: TEXT_CHAT");
      receiveTextChat(input);
      break;
    case kMobileExtension:
      m_log.debug("Received message: MOBILE_EXTENSION");
      m_mobileReader->readMessage(*input);
      break;
    case kMobileServerEnd:
      // Nothing is read here: this message has no body beyond its type.
      callListener(m_log, "onMobileServerEnd", [&] { m_listener->onMobileServerEnd(); });
      break;
    default:
      receiveUnknown(type, input);
      break;
  }
}

void RemoteViewerCore::receiveUnknown(uint32_t type, RfbInputGate *input) {
  if (ServerMessageListener *handler = serverMessageListener(type)) {
    m_log.debug("Received message (%u) transmit to capability handler", type);
    try {
      // The handler must read exactly the body of the message, or the next type is read from the
      // wrong place. What it throws is logged and the loop goes on; a broken connection then shows
      // at the next read.
      handler->onServerMessage(type, input);
    } catch (const Exception &e) {
      m_log.warning("Error in onServerMessage(): %s", e.getMessage());
    } catch (...) {
      m_log.warning("Unknown error in onServerMessage()");
    }
    return;
  }
  // Without a handler the length of the body is unknown: the next byte is
  // taken as the next message type.
  m_log.warning("Server to client message: %u is not supported", type);
}

void RemoteViewerCore::receiveFbUpdate(ChannelReader &channel) {
  RfbInputGate *input = channel.reader.get();
  input->readByte();  // padding
  uint16_t count = input->readU16();
  m_log.trace("number of rectangles: %d", count);
  auto begin = std::chrono::steady_clock::now();
  std::map<int32_t, uint64_t> counted;
  uint64_t rectangles = 0;
  {
    // One update at a time, and no decoder or pixel-format change in the
    // middle of one.
    AutoLock l(m_decodeLock);
    // An answer quicker than the core thread: the shared frame buffer first.
    completeSharedFb();
    for (uint32_t i = 0; i < count; ++i) {
      channel.tap->capture(12);  // the rectangle header
      bool more = m_rectangleProcessor->processRectangle(input);
      if (channel.tap->captured() == 12) {
        const uint8_t *h = channel.tap->capturedBytes();
        int32_t code = loadBeS32(h + 8);
        ++counted[code];
        ++rectangles;
      }
      if (!more) break;
    }
    channel.tap->capture(0);
  }
  auto end = std::chrono::steady_clock::now();
  {
    AutoLock l(m_statisticsLock);
    ++m_statistics.updates;
    m_statistics.rectangles += rectangles;
    for (const auto &c : counted) m_statistics.rectanglesByEncoding[c.first] += c.second;
    m_statistics.updateSeconds += std::chrono::duration<double>(end - begin).count();
    if (m_statistics.firstUpdateSeconds < 0)
      m_statistics.firstUpdateSeconds = std::chrono::duration<double>(end - m_startTime).count();
    if (m_keepTimeline && m_updateTimeline.size() < kMaxTimeline)
      m_updateTimeline.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(end.time_since_epoch()).count());
  }
  ++m_updateCount;
  const int64_t sent = m_requestSentNs.exchange(0);
  const int64_t ended = std::chrono::duration_cast<std::chrono::nanoseconds>(end.time_since_epoch()).count();
  if (sent > 0 && ended > sent) {
    m_roundTripNs += static_cast<uint64_t>(ended - sent);
    ++m_roundTrips;
  }
  m_notifier->wake();
  {
    AutoLock l(m_updateRequestLock);
    m_requests.onUpdate();
  }
  {
    AutoLock l(m_pauseLock);
    if (m_updatesPaused) return;
  }
  m_log.debug("Sending of frame buffer update request...");
  sendFbUpdateRequest(true);
}

void RemoteViewerCore::receiveColorMap(RfbInputGate *input) {
  // True colour is always used: the entries are read and dropped.
  input->readByte();
  // Index of the first colour, not needed here.
  input->readU16();
  uint16_t count = input->readU16();
  // An entry is three 16-bit colour values, 6 bytes: a count of 256 skips 1536 bytes.
  input->skip(size_t(count) * 6);
}

void RemoteViewerCore::receiveCutText(RfbInputGate *input) {
  uint8_t padding[3];
  input->readExact(padding, sizeof(padding));
  uint32_t length = input->readU32();
  // The check comes before the buffer is allocated. The text is still skipped in full, so that the
  // next message type is read from the right place.
  if (length > kMaxServerText) {
    m_log.warning("Cut text of %u bytes is too long; skipped", length);
    writeAppLog("[Viewer Core] cut text of %u bytes skipped", length);
    input->skip(length);
    return;
  }
  std::string text = readUtf16Text(input, length);
  m_log.trace("Cut text: %s", text.c_str());
  callListener(m_log, "onCutText", [&] { m_listener->onCutText(text); });
}

void RemoteViewerCore::receiveTextChat(RfbInputGate *input) {
  uint8_t kind = input->readByte();
  uint8_t padding[2];
  input->readExact(padding, sizeof(padding));
  int32_t length = input->readS32();
  // length is signed; zero and negative values carry no text, so nothing more is read.
  if (length <= 0) return;
  if (uint32_t(length) > kMaxServerText) {
    m_log.warning("Text chat of %d bytes is too long; skipped", length);
    writeAppLog("[Viewer Core] text chat of %d bytes skipped", length);
    input->skip(size_t(length));
    return;
  }
  std::string text = readUtf16Text(input, uint32_t(length));
  // Text of a kind other than 0 or 1 has been read off the channel but is passed to no one.
  if (kind == 0)
    callListener(m_log, "onTextChatMessage", [&] { m_listener->onTextChatMessage(text); });
  else if (kind == 1)
    callListener(m_log, "onTextChatMessageKind1", [&] { m_listener->onTextChatMessageKind1(text); });
}

// ---------------------------------------------------------------------------
// Channel-2 thread

void RemoteViewerCore::channel2Body() {
  // Collects the reason for the end. No exception leaves the thread; each handler turns it into a
  // text.
  std::string error;
  try {
    runChannel2Loop();
    writeAppLog("[Viewer Core][CH2] Remote viewer's core thread terminated");
  } catch (const AuthException &e) {
    writeAppLog("[Viewer Core][CH2] AuthException %s", e.getMessage());
    m_log.info("RemoteVewerCore. Auth exception: %s", e.getMessage());
    error = e.message();
  } catch (const IOException &e) {
    writeAppLog("[Viewer Core][CH2] IOException %s", e.getMessage());
    error = e.message();
  } catch (const Exception &e) {
    writeAppLog("[CH2]-Exception &ex");
    m_log.info("RemoteViewerCore. Exception: %s", e.getMessage());
    error = e.message();
  } catch (const std::exception &e) {
    m_log.info("RemoteViewerCore. Unknown exception");
    error = std::string("RemoteViewerCore. Unknown exception: ") + e.what();
  } catch (...) {
    m_log.info("RemoteViewerCore. Unknown exception");
    error = "RemoteViewerCore. Unknown exception";
  }
  // The loop ends without an exception when termination was asked for; there is then nothing to
  // report.
  if (error.empty()) return;
  {
    AutoLock l(m_infoLock);
    // Kept even if a stop caused the error; the test for a requested stop is in
    // endSessionFromWorker().
    m_channel2Error = error;
  }
  endSessionFromWorker("[Viewer Core][CH2] screen channel failed; the session is ended", error);
}

void RemoteViewerCore::endSessionFromWorker(const char *line, const std::string &error) {
  // The screen no longer changes: a session without pictures must not look
  // alive. Closing channel 1 ends the core thread, which reports the end
  // once, as a broken connection, so the owner starts its recovery.
  if (m_stopRequested || isTerminating()) return;
  {
    AutoLock l(m_infoLock);
    // The first failure is kept. It has to be stored before the abort, because the core thread
    // reads it as soon as its own read fails.
    if (m_workerFailure.empty()) m_workerFailure = error;
  }
  writeAppLog("%s [%s]", line, error.c_str());
  m_channel1->abort();
}

void RemoteViewerCore::runChannel2Loop() {
  // isTerminating() is the core's own flag, so both loops end after terminate() in stop().
  while (!isTerminating()) {
    uint32_t type = readMessageType(m_reader2.reader.get());
    handleMessage(type, m_reader2, false);
  }
}

// ---------------------------------------------------------------------------
// Frame buffer

void RemoteViewerCore::setFbProperties(const Dimension &dimension, const PixelFormat &pf) {
  applyFbProperties(dimension, pf, false);
}

void RemoteViewerCore::applyFbProperties(const Dimension &dimension, const PixelFormat &pf, bool sharedLater) {
  std::string format = pf.toString();
  m_log.info("Setting frame buffer properties...");
  m_log.info("Frame buffer dimension: (%d, %d)", dimension.width, dimension.height);
  m_log.info("Frame buffer pixel format: %s", format.c_str());
  if (dimension.width > kMaxScreenSide || dimension.height > kMaxScreenSide || dimension.width < 0 ||
      dimension.height < 0) {
    writeAppLog("[Viewer Core] frame buffer of %dx%d pixels refused (largest %dx%d)", dimension.width,
                dimension.height, kMaxScreenSide, kMaxScreenSide);
    throw Exception("Frame buffer of %dx%d pixels is larger than the largest screen taken (%dx%d)", dimension.width,
                    dimension.height, kMaxScreenSide, kMaxScreenSide);
  }
  AutoLock decode(m_decodeLock);
  AutoLock l(m_fbLock);
  m_sharedFbPending = false;
  if (sharedLater) {
    // The server's first picture: the shared frame buffer is made and
    // blackened once the first request is out (completeSharedFb), while
    // the server prepares its answer; until then it stays empty, so no
    // reader sees pixels it has not been given. The requests take the size
    // from the shape kept below.
    const bool prepared = m_decodingFb->setProperties(dimension, pf);
    if (!prepared) m_decodingFb->setProperties(Dimension(), pf);
    m_sharedFb->setProperties(Dimension(), pf);
    {
      AutoLock shape(m_fbShapeLock);
      m_fbShapeDimension = prepared ? dimension : Dimension();
      m_fbShapeFormat = pf;
    }
    if (!prepared)
      throw Exception("Failed to set property frame buffer. Dimension: (%d, %d), Pixel format: %s", dimension.width,
                      dimension.height, format.c_str());
    m_sharedFbPending = true;
    {
      AutoLock r(m_refreshLock);
      m_refreshPending = true;
    }
    m_log.info("Frame buffer properties set (the shared one follows the first request)");
    return;
  }
  const bool made = m_decodingFb->setProperties(dimension, pf) && m_sharedFb->setProperties(dimension, pf);
  if (!made) {
    // Leave both empty rather than of different sizes.
    m_decodingFb->setProperties(Dimension(), pf);
    m_sharedFb->setProperties(Dimension(), pf);
  }
  {
    AutoLock shape(m_fbShapeLock);
    m_fbShapeDimension = m_sharedFb->getDimension();
    m_fbShapeFormat = m_sharedFb->getPixelFormat();
  }
  if (!made) {
    throw Exception("Failed to set property frame buffer. Dimension: (%d, %d), Pixel format: %s", dimension.width,
                    dimension.height, format.c_str());
  }
  // Only the shared frame buffer is shown, so only it is made black. The
  // decoding one is read only where a decoder has just drawn its whole
  // rectangle, and Tight, the usual encoding, draws straight into the shared
  // one: left unwritten, its pages take no memory until a decoder needs them.
  m_sharedFb->fillWithColor(0, 0, 0);
  {
    AutoLock r(m_refreshLock);
    m_refreshPending = true;
  }
  m_notifier->onNewSize();
  m_log.info("Frame buffer properties set");
}

void RemoteViewerCore::completeSharedFb() {
  AutoLock decode(m_decodeLock);
  AutoLock l(m_fbLock);
  if (!m_sharedFbPending) return;
  m_sharedFbPending = false;
  Dimension dimension;
  PixelFormat pf;
  {
    AutoLock shape(m_fbShapeLock);
    dimension = m_fbShapeDimension;
    pf = m_fbShapeFormat;
  }
  if (!m_sharedFb->setProperties(dimension, pf)) {
    // Leave both empty rather than of different sizes.
    m_decodingFb->setProperties(Dimension(), pf);
    m_sharedFb->setProperties(Dimension(), pf);
    {
      AutoLock shape(m_fbShapeLock);
      m_fbShapeDimension = Dimension();
    }
    throw Exception("Failed to set property frame buffer. Dimension: (%d, %d), Pixel format: %s", dimension.width,
                    dimension.height, pf.toString().c_str());
  }
  m_sharedFb->fillWithColor(0, 0, 0);
  m_notifier->onNewSize();
}

void RemoteViewerCore::setPixelFormat(const PixelFormat &pf) {
  m_log.info("Pixel format will changed");
  AutoLock l(m_pixelFormatLock);
  // Only noted here; the next update request that gets a grant applies it. A second call before
  // then replaces the first.
  m_pendingPixelFormat = pf;
  m_newPixelFormat = true;
}

void RemoteViewerCore::refreshFrameBuffer() {
  m_log.info("Frame buffer will refreshed");
  AutoLock l(m_refreshLock);
  // Sends nothing itself: the next request that goes out becomes a full one.
  m_refreshPending = true;
}

bool RemoteViewerCore::updatePixelFormat() {
  m_log.debug("Updating pixel format...");
  PixelFormat pf;
  {
    AutoLock l(m_pixelFormatLock);
    if (!m_newPixelFormat) return false;
    pf = m_pendingPixelFormat;
    m_newPixelFormat = false;
  }
  if (pf.bitsPerPixel != 8 && pf.bitsPerPixel != 16 && pf.bitsPerPixel != 32)
    throw Exception(std::string("Only 8, 16 or 32 bits per pixel supported!"));
  {
    // The usual case, the format the server already sends, needs neither
    // the decoders nor the frame buffer.
    AutoLock shape(m_fbShapeLock);
    if (pf == m_fbShapeFormat) return false;
  }
  {
    // The decoding frame buffer may get a new buffer: not while a rectangle
    // is being decoded into it.
    AutoLock decode(m_decodeLock);
    AutoLock l(m_fbLock);
    Dimension size;
    {
      AutoLock shape(m_fbShapeLock);
      if (pf == m_fbShapeFormat) return false;
      size = m_fbShapeDimension;
    }
    // Applied even to an empty frame buffer (a 0x0 screen or a format of 0
    // bits per pixel at the initialisation): the server encodes in the
    // format announced from now on, so the decoders must use it too.
    setFbProperties(size, pf);
  }
  sendPixelFormat(pf);
  return true;
}

void RemoteViewerCore::sendFbUpdateRequest(bool incremental) {
  // Every granted request goes out: one in the one-request flow, up to the
  // pipeline's depth otherwise. Only the first may be a full one; the
  // others ask for what changes after it.
  if (!sendOneUpdateRequest(incremental)) return;
  // Ends when no grant is left or when a format change holds back the rest. The first call has
  // already used up a pending refresh, so these do not repeat the full request for it.
  while (sendOneUpdateRequest(true)) {
  }
}

void RemoteViewerCore::setUpdateRequestDepth(int depth) {
  AutoLock l(m_updateRequestLock);
  // Sends nothing by itself; the new depth counts from the next request on.
  m_requests.setDepth(depth);
}

bool RemoteViewerCore::formatChangeDue() {
  PixelFormat pf;
  {
    AutoLock l(m_pixelFormatLock);
    if (!m_newPixelFormat) return false;
    pf = m_pendingPixelFormat;
  }
  AutoLock shape(m_fbShapeLock);
  return !(pf == m_fbShapeFormat);
}

bool RemoteViewerCore::sendOneUpdateRequest(bool incremental) {
  // Nothing to send on before channel 1 exists; the request stays due.
  if (m_output1.load() == nullptr) return false;
  const bool formatDue = formatChangeDue();
  {
    AutoLock l(m_updateRequestLock);
    if (m_requests.grants() == 0) return false;
    // An update already on its way in the old pixel format could not be
    // told from one in the new: the change waits for the updates in flight.
    if (formatDue && m_requests.mustDrainBeforeFormatChange()) {
      if (!m_requestHeld) m_heldSeenBytes = UINT64_MAX;
      m_requestHeld = true;
      return false;
    }
    m_requestHeld = false;
    m_requests.take();
  }
  bool changed = updatePixelFormat();
  bool refresh;
  {
    AutoLock l(m_refreshLock);
    refresh = m_refreshPending;
    m_refreshPending = false;
  }
  bool isIncremental = incremental && !refresh && !changed;
  Rect rect;
  {
    AutoLock shape(m_fbShapeLock);
    rect = m_fbShapeDimension.getRect();
  }
  if (isIncremental)
    m_log.trace("Sending frame buffer incremental update request [%dx%d]...", rect.getWidth(), rect.getHeight());
  else
    m_log.trace("Sending frame buffer full update request [%dx%d]...", rect.getWidth(), rect.getHeight());
  sendUpdateRequest(rect, isIncremental);
  m_log.trace("Frame buffer update request is sent");
  return true;
}

void RemoteViewerCore::checkHeldUpdateRequest() {
  RfbInputGate *screen = m_input2;
  if (screen == nullptr) return;
  // Frees a request held for a format change when the awaited updates do not come. It takes two
  // calls with the same byte count: at 5000 bytes the first call records 5000, the second finds
  // 5000 again and goes on. At 7000 the second records 7000 and waits for another call.
  const uint64_t bytes = screen->byteCount();
  {
    AutoLock l(m_pauseLock);
    if (m_updatesPaused) return;
  }
  {
    AutoLock l(m_updateRequestLock);
    if (!m_requestHeld) return;
    if (bytes != m_heldSeenBytes) {
      m_heldSeenBytes = bytes;
      return;
    }
    // Quiet since the last call: nothing is on its way.
    m_requests.forgetOutstanding();
  }
  // With nothing counted as outstanding, the format change no longer has to wait and goes out with
  // this request.
  sendFbUpdateRequest(true);
}

void RemoteViewerCore::sendUpdateRequest(const Rect &rect, bool incremental) {
  RfbOutputGate *out = m_output1;
  AutoLock l(out);
  out->writeByte(kFbUpdateRequest);
  out->writeByte(incremental ? 1 : 0);
  out->writeU16(static_cast<uint16_t>(rect.left));
  out->writeU16(static_cast<uint16_t>(rect.top));
  out->writeU16(static_cast<uint16_t>(rect.getWidth()));
  out->writeU16(static_cast<uint16_t>(rect.getHeight()));
  out->flush();
  int64_t none = 0;
  m_requestSentNs.compare_exchange_strong(
      none, std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

void RemoteViewerCore::sendPixelFormat(const PixelFormat &pf) {
  RfbOutputGate *out = m_output1;
  AutoLock l(out);
  // The message is 20 bytes: the type, 3 of padding and a 16-byte format that ends in 3 more of
  // padding.
  out->writeByte(kSetPixelFormat);
  uint8_t pad[3] = {};
  out->writeExact(pad, 3);
  out->writeByte(static_cast<uint8_t>(pf.bitsPerPixel));
  out->writeByte(static_cast<uint8_t>(pf.colorDepth));
  out->writeByte(pf.bigEndian ? 1 : 0);
  out->writeByte(1);  // true colour
  out->writeU16(pf.redMax);
  out->writeU16(pf.greenMax);
  out->writeU16(pf.blueMax);
  out->writeByte(static_cast<uint8_t>(pf.redShift));
  out->writeByte(static_cast<uint8_t>(pf.greenShift));
  out->writeByte(static_cast<uint8_t>(pf.blueShift));
  out->writeExact(pad, 3);
  out->flush();
}

void RemoteViewerCore::setUpdatesPaused(bool paused) {
  {
    AutoLock l(m_pauseLock);
    // Repeating the present state does nothing, so a second resume sends no extra request.
    if (m_updatesPaused == paused) return;
    m_updatesPaused = paused;
  }
  if (!paused) {
    m_log.debug("Sending of frame buffer update request...");
    // If an earlier request is still unanswered and no grant is left, this sends nothing, and the
    // answer to that request carries the flow on.
    sendFbUpdateRequest(true);
  }
}

bool RemoteViewerCore::isUpdatesPaused() {
  AutoLock l(m_pauseLock);
  return m_updatesPaused;
}

// ---------------------------------------------------------------------------
// Encodings

void RemoteViewerCore::allowCopyRect(bool allow) {
  AutoLock l(m_decodeLock);
  // Changes the local choice only; the server learns of it with the next sendEncodings(). The same
  // holds for setPreferredEncoding().
  m_decoderStore->allowCopyRect(allow);
}

void RemoteViewerCore::setPreferredEncoding(int32_t encoding) {
  AutoLock l(m_decodeLock);
  m_decoderStore->setPreferredEncoding(encoding);
}

bool RemoteViewerCore::toggleDecoder(int32_t code, bool wanted) {
  // The caller holds m_decodeLock. The result is true only if the store changed, which tells the
  // caller whether the server needs a new list.
  bool present = m_decoderStore->isRegistered(code);
  if (present == wanted) return false;
  if (!wanted) return m_decoderStore->unregisterDecoder(code);
  std::unique_ptr<Decoder> decoder;
  // The level is the distance from the first code of its range: COMPR_LEVEL_0 + 6 makes
  // CompressionLevel 6. A code outside the four cases adds nothing and returns false.
  if (code >= EncodingDefs::COMPR_LEVEL_0 && code <= EncodingDefs::COMPR_LEVEL_9)
    decoder = std::make_unique<CompressionLevel>(&m_log, code - EncodingDefs::COMPR_LEVEL_0);
  else if (code >= EncodingDefs::JPEG_QUALITY_LEVEL_0 && code <= EncodingDefs::JPEG_QUALITY_LEVEL_9)
    decoder = std::make_unique<JpegQualityLevel>(&m_log, code - EncodingDefs::JPEG_QUALITY_LEVEL_0);
  else if (code == EncodingDefs::RICH_CURSOR)
    decoder = std::make_unique<RichCursorDecoder>(&m_log);
  else if (code == EncodingDefs::POINTER_POS)
    decoder = std::make_unique<PointerPosDecoder>(&m_log);
  else
    return false;
  return m_decoderStore->registerDecoder(std::move(decoder), DecoderStore::kPseudoPriority);
}

void RemoteViewerCore::setCompressionLevel(int level) {
  bool changed = false;
  {
    AutoLock l(m_decodeLock);
    // Leaves one level registered: 6 adds level 6 and removes the others. A value outside 0 to 9
    // removes them all. The |= does not short-circuit, so the loop goes through every level.
    for (int i = 0; i <= 9; ++i) changed |= toggleDecoder(EncodingDefs::COMPR_LEVEL_0 + i, i == level);
  }
  // Outside the block, so m_decodeLock is not held while writing to the network.
  if (changed) sendEncodings();
}

void RemoteViewerCore::setJpegQuality(int level) {
  bool changed = false;
  {
    AutoLock l(m_decodeLock);
    // Works like setCompressionLevel(), on the range of JPEG quality codes.
    for (int i = 0; i <= 9; ++i) changed |= toggleDecoder(EncodingDefs::JPEG_QUALITY_LEVEL_0 + i, i == level);
  }
  if (changed) sendEncodings();
}

void RemoteViewerCore::enableCursorShapeUpdates(bool enable) {
  bool changed = false;
  {
    AutoLock l(m_decodeLock);
    // Cursor shape and pointer position are switched together, and one list is sent for both.
    changed |= toggleDecoder(EncodingDefs::RICH_CURSOR, enable);
    changed |= toggleDecoder(EncodingDefs::POINTER_POS, enable);
  }
  if (changed) sendEncodings();
}

std::vector<int32_t> RemoteViewerCore::getEncodingList() {
  AutoLock l(m_decodeLock);
  return m_decoderStore->encodingList();
}

void RemoteViewerCore::sendEncodings() {
  // Changes made before the session is connected need no message: handshakeStages() sends the
  // whole list afterwards.
  if (!isConnected()) return;
  // Fetched before the output lock is taken, so m_decodeLock is not nested inside it.
  std::vector<int32_t> list = getEncodingList();
  RfbOutputGate *out = m_output1;
  AutoLock l(out);
  out->writeByte(kSetEncodings);
  out->writeByte(0);
  // The count precedes the codes, 4 bytes each: three encodings make a message of 4 + 12 = 16
  // bytes.
  out->writeU16(static_cast<uint16_t>(list.size()));
  for (int32_t e : list) out->writeS32(e);
  out->flush();
}

// ---------------------------------------------------------------------------
// Client messages

bool RemoteViewerCore::isConnected() {
  AutoLock l(m_connectionLock);
  return m_connected;
}

void RemoteViewerCore::sendKeyEvent(bool down, uint32_t keySym) {
  // Events that come before the connection stands or during a pause are dropped, not kept for
  // later.
  if (!isConnected() || isUpdatesPaused()) return;
  m_log.info("Sending key event: %d, %u...", down ? 1 : 0, keySym);
  // Input has channel 2's output gate, so it does not wait for the lock held by update requests or
  // clipboard text on channel 1.
  RfbOutputGate *out = m_output2;
  {
    AutoLock l(out);
    out->writeByte(kKeyEvent);
    out->writeByte(down ? 1 : 0);
    out->writeU16(0);
    out->writeU32(keySym);
    out->flush();
  }
  m_log.info("Key event: %d, %u is sent", down ? 1 : 0, keySym);
}

void RemoteViewerCore::sendPointerMessage(uint8_t buttonMask, const Point &position) {
  if (!isConnected() || isUpdatesPaused()) return;
  m_log.info("Sending pointer event 0x%X, (%d, %d)...", buttonMask, position.x, position.y);
  RfbOutputGate *out = m_output2;
  {
    AutoLock l(out);
    out->writeByte(kPointerEvent);
    out->writeByte(buttonMask);
    out->writeU16(static_cast<uint16_t>(position.x));
    out->writeU16(static_cast<uint16_t>(position.y));
    out->flush();
  }
  // Told after the output lock is released, and only for positions that were sent.
  m_notifier->updatePointerPos(position);
  m_log.info("Pointer event: 0x%X, (%d, %d) is sent", buttonMask, position.x, position.y);
}

void RemoteViewerCore::sendCutText(const std::string &text) {
  if (!isConnected()) return;
  std::vector<uint8_t> bytes = textcodec::utf8ToUtf16le(text, true);
  // The limit applies to the converted UTF-16 bytes, not to text.size(). Longer text is dropped
  // whole, not cut.
  if (bytes.size() > kMaxClientCutText) return;
  m_log.info("Sending clipboard cut text: \"%s\"...", text.c_str());
  RfbOutputGate *out = m_output1;
  {
    AutoLock l(out);
    out->writeByte(kClientCutText);
    uint8_t pad[3] = {};
    out->writeExact(pad, 3);
    // The length field counts bytes, not characters.
    out->writeU32(static_cast<uint32_t>(bytes.size()));
    out->writeExact(bytes.data(), bytes.size());
    out->flush();
  }
  m_log.info("Clipboard cut text: \"%s\" is sent", text.c_str());
}

void RemoteViewerCore::sendSetScale(uint8_t scale) {
  RfbOutputGate *out = m_output1;
  // Tests m_handshakeFinished, not isConnected(), so it works inside onConnected. Any earlier, the
  // bytes would land in the middle of the handshake.
  if (out == nullptr || !m_handshakeFinished) return;
  AutoLock l(out);
  out->writeByte(kSetScale);
  out->writeByte(scale);
  out->writeU16(0);
  out->flush();
}

void RemoteViewerCore::sendTextChat(const std::string &text) {
  RfbOutputGate *out = m_output1;
  if (out == nullptr || !m_handshakeFinished) return;
  std::vector<uint8_t> bytes = textcodec::utf8ToUtf16le(text, true);
  // Taken after the conversion, so other senders wait only for the write itself.
  AutoLock l(out);
  out->writeByte(kClientTextChat);
  uint8_t pad[3] = {};
  out->writeExact(pad, 3);
  out->writeU32(static_cast<uint32_t>(bytes.size()));
  out->writeExact(bytes.data(), bytes.size());
  out->flush();
}

// ---------------------------------------------------------------------------
// Information

uint64_t RemoteViewerCore::getBytesReceived() {
  uint64_t total = 0;
  // A gate that does not exist yet adds nothing, so this may be called before the connection
  // stands.
  if (RfbInputGate *g = m_input1) total += g->byteCount();
  if (RfbInputGate *g = m_input2) total += g->byteCount();
  return total;
}

uint64_t RemoteViewerCore::getBytesSent() {
  uint64_t total = 0;
  if (RfbOutputGate *g = m_output1) total += g->byteCount();
  if (RfbOutputGate *g = m_output2) total += g->byteCount();
  return total;
}

std::string RemoteViewerCore::getRemoteName() {
  AutoLock l(m_infoLock);
  return m_remoteName;
}

std::vector<int64_t> RemoteViewerCore::getUpdateTimeline() {
  AutoLock l(m_statisticsLock);
  // The times are nanoseconds of the steady clock: differences between them have a meaning, the
  // values alone are no time of day. Without m_keepTimeline the list stays empty.
  return m_updateTimeline;
}

int RemoteViewerCore::getRelayRoundTripMicros() {
  SocketIPv4 *socket = m_channel2 ? m_channel2->socket() : nullptr;
  return socket ? socket->roundTripMicros() : -1;
}

CoreStatistics RemoteViewerCore::getStatistics() {
  AutoLock l(m_statisticsLock);
  // A copy made under the lock, so its totals belong to the same set of completed updates.
  return m_statistics;
}

std::string RemoteViewerCore::getChannel2Error() {
  AutoLock l(m_infoLock);
  // Empty as long as the channel-2 thread has not failed.
  return m_channel2Error;
}
