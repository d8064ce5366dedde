#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/CapabilitiesManager.h"
#include "core/CoreEventsAdapter.h"
#include "core/InputTap.h"
#include "base/Sync.h"
#include "core/TcpConnection.h"
#include "core/UpdateRequestPipeline.h"
#include "base/Thread.h"
#include "core/mobile/MobilePauseControl.h"
#include "decoding/DecoderStore.h"
#include "decoding/FbUpdateNotifier.h"
#include "decoding/FrameBuffer.h"
#include "decoding/PixelFormat.h"
#include "decoding/Rect.h"
#include "decoding/RectangleProcessor.h"
#include "base/log/LogWriter.h"

class FileLogger;

// What the core has received so far, for status lines, the headless probe
// and benchmarks.
struct CoreStatistics {
  uint64_t updates = 0;     // frame-buffer updates processed (both channels)
  uint64_t rectangles = 0;  // rectangles and pseudo-rectangles, LastRect included
  std::map<int32_t, uint64_t> rectanglesByEncoding;
  // Time spent inside updates: reading their data and decoding it.
  double updateSeconds = 0;
  // From start() to the end of the first update (the answer to the first,
  // full request); negative until then.
  double firstUpdateSeconds = -1;
};
class MobileCommandWriter;
class MobileExtensionReader;
class ToolReportSinks;
class RemoteViewerCoreCH2Processor;
class RfbInputGate;
class RfbOutputGate;

// The remote-framebuffer client of one session. The owner binds both
// channels, starts the core with its listener and later stops it:
//
//   RemoteViewerCore core(&fileLogger);
//   core.getChannel1()->bind(host, port);
//   core.getChannel2()->bind(host, port);
//   core.setServerNumber(n);
//   core.start(&listener, true);
//   ...
//   core.stop();
//   core.waitTermination();
//
// Threads: the core thread (channel setup, handshake, then every server
// message of channel 1), the channel-2 thread (frame-buffer updates) and the
// update notifier's thread (hands finished rectangles to the listener). The
// sending operations may be called from any thread. A core runs one session;
// it must not be destroyed from one of its own threads (listener calls).
//
// Lock order: decode lock, then frame-buffer lock. The notifier calls
// onFrameBufferRectUpdated and onFrameBufferResized with the frame-buffer
// lock held, so those two must only copy pixels: the operations that change
// the decoders or the pixel format (setCompressionLevel, setJpegQuality,
// enableCursorShapeUpdates, allowCopyRect, setPreferredEncoding, and an
// update request with a new pixel format pending) wait for the decode lock,
// which the channel-2 thread holds while it waits for the frame-buffer lock.
class RemoteViewerCore : public CapabilitiesManager,
                         public Thread,
                         public MobilePauseControl,
                         public FrameBufferPropertiesSetter {
public:
  // Longest server cut text or chat text taken; longer ones are skipped.
  static constexpr uint32_t kMaxServerText = 16u * 1024 * 1024;
  // Longest client cut text, in bytes with the terminating zero character.
  static constexpr uint32_t kMaxClientCutText = 65000;
  // Largest frame-buffer side taken from a server. The largest phone and
  // tablet screens are about 3200 pixels a side (4K phones 3840); 4096
  // leaves room above them and bounds each of the core's two frame buffers
  // and the view's copy to 64 MiB, whatever a device announces.
  static constexpr int32_t kMaxScreenSide = 4096;

  explicit RemoteViewerCore(FileLogger *logger = nullptr);
  ~RemoteViewerCore() override;

  // The two connections, for binding before start.
  TcpConnection *getChannel1() { return m_channel1.get(); }
  TcpConnection *getChannel2() { return m_channel2.get(); }
  // The proxy connectors of both channels' sockets (set before start).
  void setProxyConnectorFactory(const ProxyConnectorFactory &factory) {
    m_channel1->setProxyFactory(factory);
    m_channel2->setProxyFactory(factory);
  }
  void setServerNumber(int32_t serverNumber) { m_serverNumber = serverNumber; }
  void setOptionFlags(uint32_t optionFlags) { m_optionFlags = optionFlags; }
  // The sinks of the tool reports (process, system, application, log,
  // quick-settings, storage). Set before start(); they outlive the core.
  void setToolReports(ToolReportSinks *reports) { m_toolReports = reports; }
  // The channel setup and the handshake together must end within this time
  // (a peer trickling bytes would otherwise hold the session forever).
  static constexpr int kDefaultHandshakeTimeoutMs = 30000;
  void setHandshakeTimeout(int milliseconds) { m_handshakeTimeoutMs = milliseconds; }

  // Throws Exception "Remote viewer core is already started" the second time.
  void start(CoreEventsAdapter *listener, bool sharedFlag);
  // Closes both channels and ends the threads; does not wait. After stop the
  // listener hears neither onDisconnect nor onError.
  void stop();
  // Waits for the three threads to end.
  void waitTermination();

  // Frame buffer shared with the view: read it only under getFbLock().
  const FrameBuffer *getSharedFrameBuffer() const { return m_sharedFb.get(); }
  LocalMutex *getFbLock() { return &m_fbLock; }
  FbUpdateNotifier *getUpdateNotifier() { return m_notifier.get(); }

  // Takes effect with the next update request.
  void setPixelFormat(const PixelFormat &pf);
  // The next update request is non-incremental.
  void refreshFrameBuffer();
  void sendFbUpdateRequest(bool incremental);
  // How many update requests may be on their way (1: one at a time, the
  // default; up to 4 with further incremental requests in flight, see
  // UpdateRequestPipeline). Set before start.
  void setUpdateRequestDepth(int depth);
  // Called now and then (about once a second) from the owner: a pixel-format
  // change held back until the updates in flight have arrived goes out when
  // nothing has come in on the screen channel since the last call.
  void checkHeldUpdateRequest();
  void setUpdatesPaused(bool paused) override;
  bool isUpdatesPaused() override;
  // True once the handshake is over: client messages other than the
  // handshake's are sent only from then on.
  bool isHandshakeFinished() override { return m_handshakeFinished; }

  // Encoding configuration; call sendEncodings() after the first two.
  void allowCopyRect(bool allow);
  void setPreferredEncoding(int32_t encoding);
  void setCompressionLevel(int level);
  void setJpegQuality(int level);
  void enableCursorShapeUpdates(bool enable);
  void sendEncodings();
  std::vector<int32_t> getEncodingList();

  // Client messages. Key and pointer events go to channel 2, the rest to
  // channel 1. A broken channel throws IOException to the caller.
  void sendKeyEvent(bool down, uint32_t keySym);
  void sendPointerMessage(uint8_t buttonMask, const Point &position);
  void sendCutText(const std::string &text);
  void sendSetScale(uint8_t scale);
  void sendTextChat(const std::string &text);

  // The device commands; nullptr until channel 1 is connected.
  MobileCommandWriter *getMobileCommands() { return m_mobileCommands.load(); }

  bool isConnected();
  bool isStopRequested() const { return m_stopRequested; }
  // Byte counters of both channels since the working phase started.
  uint64_t getBytesReceived();
  uint64_t getBytesSent();
  int getProtocolMajor() const { return m_major; }
  int getProtocolMinor() const { return m_minor; }
  std::string getRemoteName();
  // The failure that ended the channel-2 thread ("" while it runs or after a
  // clean end): such a failure is logged but not reported to the listener.
  std::string getChannel2Error();
  // Frame-buffer updates processed so far (both channels).
  uint64_t getUpdateCount() const { return m_updateCount; }
  CoreStatistics getStatistics();
  // Update round trips so far: from a request sent while none was waiting
  // for its answer to the end of the next update (its last rectangle).
  struct RoundTrips {
    uint64_t count = 0;
    uint64_t totalNanoseconds = 0;
  };
  RoundTrips getUpdateRoundTrips() const { return {m_roundTrips.load(), m_roundTripNs.load()}; }
  // The screen channel's TCP round-trip time to the relay in microseconds
  // (-1 when unknown or through a proxy).
  int getRelayRoundTripMicros();
  // Keeps, from now on, when each frame-buffer update ended (steady clock,
  // nanoseconds, in order), for measurements across processes.
  void setUpdateTimeline(bool keep) { m_keepTimeline = keep; }
  std::vector<int64_t> getUpdateTimeline();
  // Hands every byte read from channel 2 to the recorder (on the channel-2
  // thread, before it is decoded). Set it before start.
  void setChannel2Recorder(InputTap::Recorder recorder) { m_channel2Recorder = std::move(recorder); }

  // FrameBufferPropertiesSetter: both frame buffers get the size and format,
  // are filled black; the next request is full and the notifier hears of it.
  void setFbProperties(const Dimension &dimension, const PixelFormat &pf) override;
  // sharedLater: the server initialisation's frame buffer, whose shared
  // frame buffer completeSharedFb() makes after the first request.
  void applyFbProperties(const Dimension &dimension, const PixelFormat &pf, bool sharedLater);
  void completeSharedFb();

protected:
  void execute() override;

private:
  friend class RemoteViewerCoreCH2Processor;

  void connectToHost();
  // One channel's opening: TCP connection and first exchange, session
  // header, second exchange. The two run side by side.
  void openChannel1();
  void openChannel2();
  void checkStopRequested();
  void handshakeStages();
  void runChannel1Loop();
  void runChannel2Loop();
  void channel2Body();
  // The reading side of one channel: the gate counts, the tap watches and
  // the reader is what the loops read from.
  struct ChannelReader {
    std::unique_ptr<InputTap> tap;
    std::unique_ptr<RfbInputGate> reader;
  };
  void makeReader(ChannelReader &channel, RfbInputGate *gate);
  uint32_t readMessageType(RfbInputGate *input);
  void handleMessage(uint32_t type, ChannelReader &channel, bool channel1);
  void receiveFbUpdate(ChannelReader &channel);
  void receiveColorMap(RfbInputGate *input);
  void receiveCutText(RfbInputGate *input);
  void receiveTextChat(RfbInputGate *input);
  void receiveUnknown(uint32_t type, RfbInputGate *input);
  bool updatePixelFormat();
  void sendPixelFormat(const PixelFormat &pf);
  void sendUpdateRequest(const Rect &rect, bool incremental);
  // Sends one request when one is granted; false when none went out.
  bool sendOneUpdateRequest(bool incremental);
  bool formatChangeDue();
  void addEnabledEncodings();
  bool toggleDecoder(int32_t code, bool wanted);
  void resetCounters();
  void reportEnd();
  // A worker thread (channel 2, the notifier) failed: ends the session as a
  // broken connection unless the owner stops it anyway.
  void endSessionFromWorker(const char *line, const std::string &error);

  LogWriter m_log;

  // Frame buffers and their lock; the decode lock serialises rectangle
  // processing with changes of the decoders and of the decoding frame buffer.
  LocalMutex m_fbLock;
  LocalMutex m_decodeLock;
  std::unique_ptr<FrameBuffer> m_decodingFb;
  std::unique_ptr<FrameBuffer> m_sharedFb;
  std::unique_ptr<DecoderStore> m_decoderStore;
  std::unique_ptr<FbUpdateNotifier> m_notifier;
  std::unique_ptr<RectangleProcessor> m_rectangleProcessor;

  std::unique_ptr<TcpConnection> m_channel1;
  std::unique_ptr<TcpConnection> m_channel2;
  std::atomic<RfbInputGate *> m_input1{nullptr};
  std::atomic<RfbOutputGate *> m_output1{nullptr};
  std::atomic<RfbInputGate *> m_input2{nullptr};
  std::atomic<RfbOutputGate *> m_output2{nullptr};
  ChannelReader m_reader1;
  ChannelReader m_reader2;
  InputTap::Recorder m_channel2Recorder;
  std::unique_ptr<RemoteViewerCoreCH2Processor> m_ch2Processor;

  std::unique_ptr<MobileExtensionReader> m_mobileReader;
  std::unique_ptr<MobileCommandWriter> m_mobileCommandsOwned;
  std::atomic<MobileCommandWriter *> m_mobileCommands{nullptr};

  CoreEventsAdapter *m_listener = nullptr;
  ToolReportSinks *m_toolReports = nullptr;

  LocalMutex m_startLock;
  bool m_wasStarted = false;
  LocalMutex m_connectionLock;
  bool m_connected = false;
  LocalMutex m_pixelFormatLock;
  // The shared frame buffer's size and pixel format, kept beside it for the
  // update requests: they need no frame-buffer lock, which a delivery to
  // the view may hold while it scales a whole picture. Written under the
  // frame-buffer lock too (setFbProperties).
  // The server's frame buffer is announced, the shared frame buffer not yet
  // made (guarded by the frame-buffer lock).
  bool m_sharedFbPending = false;
  LocalMutex m_fbShapeLock;
  Dimension m_fbShapeDimension;
  PixelFormat m_fbShapeFormat;
  bool m_newPixelFormat = false;
  PixelFormat m_pendingPixelFormat;
  LocalMutex m_refreshLock;
  bool m_refreshPending = false;
  LocalMutex m_pauseLock;
  bool m_updatesPaused = false;
  LocalMutex m_updateRequestLock;
  // The requests granted and outstanding (the one-request flow's "an update
  // request is needed" flag is a grant at depth 1).
  UpdateRequestPipeline m_requests;
  bool m_requestHeld = false;             // under m_updateRequestLock
  uint64_t m_heldSeenBytes = UINT64_MAX;  // under m_updateRequestLock

  LocalMutex m_infoLock;
  std::string m_remoteName;
  std::string m_channel2Error;
  std::string m_workerFailure;
  std::atomic<bool> m_handshakeFinished{false};
  int m_handshakeTimeoutMs = kDefaultHandshakeTimeoutMs;

  bool m_sharedFlag = false;
  std::atomic<int> m_major{0};
  std::atomic<int> m_minor{0};
  bool m_isTight = false;
  int32_t m_serverNumber = 0;
  uint32_t m_optionFlags = 0;
  std::atomic<bool> m_stopRequested{false};
  std::atomic<bool> m_stopped{false};
  std::atomic<uint64_t> m_updateCount{0};
  // steady-clock nanoseconds of the request waiting for its update (0: none)
  std::atomic<int64_t> m_requestSentNs{0};
  std::atomic<uint64_t> m_roundTrips{0};
  std::atomic<uint64_t> m_roundTripNs{0};
  std::atomic<bool> m_keepTimeline{false};
  std::vector<int64_t> m_updateTimeline;  // under m_statisticsLock
  LocalMutex m_statisticsLock;
  CoreStatistics m_statistics;
  std::chrono::steady_clock::time_point m_startTime;
};
