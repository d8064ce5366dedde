/*
 * Relays between a viewer and a standard RFB server reached over a second socket. prepare connects
 * and does the client side of that server's handshake; then a reader thread passes server messages
 * to the viewer, while onClientMessage forwards, rewrites or just logs the viewer's messages.
 * Updates are not decoded, but each rectangle is parsed far enough to find its end, which takes
 * the pixel format in force. m_mutex guards the size, the formats and the socket's handover, and
 * m_upWrite keeps upstream messages whole.
 */
#include "sim/device/UpstreamSession.h"

#include "base/ByteOrder.h"
#include "base/Exception.h"
#include "base/TextCodec.h"
#include "sim/device/EventLog.h"
#include "sim/device/ServerMessages.h"
#include "sim/rfb/Encodings.h"
#include "sim/rfb/TightEncoder.h"

namespace devsim {

using namespace simrfb;

namespace {

// A message is collected in memory before it is passed on, so this bounds what the lengths sent by
// the server can make it allocate.
constexpr size_t kMaxUpdateBytes = 256u * 1024 * 1024;
constexpr uint32_t kMaxServerText = 1024 * 1024;

// Reads from the server and keeps every byte for passing on.
class Taker {
public:
  Taker(DataInputStream &in, Bytes &out) : m_in(in), m_out(out) {}
  // The returned pointer is good until the next take, which may move the vector's storage. The
  // limit covers the whole message so far, not just this read.
  const uint8_t *take(size_t n) {
    if (m_out.size() + n > kMaxUpdateBytes) throw Exception("upstream update larger than %zu bytes", kMaxUpdateBytes);
    size_t at = m_out.size();
    m_out.resize(at + n);
    if (n) m_in.readExact(m_out.data() + at, n);
    return m_out.data() + at;
  }
  uint8_t u8() { return *take(1); }
  uint16_t u16() {
    return loadBe16(take(2));
  }
  uint32_t u32() {
    return loadBe32(take(4));
  }
  // Reads Tight's length of one to three bytes, low bits first, where a set top bit in the first
  // two means another byte follows. 0x90 0x4E is 16 + 78 * 128 = 10000.
  size_t compactLength() {
    size_t b0 = u8();
    if (b0 < 128) return b0;
    size_t b1 = u8();
    size_t len = (b0 & 0x7F) | (b1 & 0x7F) << 7;
    if (b1 >= 128) len += size_t(u8()) << 14;
    return len;
  }

private:
  DataInputStream &m_in;
  Bytes &m_out;
};

void readHextile(Taker &t, int w, int h, int bpp) {
  for (int ty = 0; ty < h; ty += 16)
    for (int tx = 0; tx < w; tx += 16) {
      // Tiles at the right and bottom edges are cut: a width of 40 gives tiles of 16, 16 and 8.
      int tw = std::min(16, w - tx), th = std::min(16, h - ty);
      uint8_t flags = t.u8();
      // A raw tile holds its pixels and nothing else, so the other flags are ignored.
      if (flags & 1) {
        t.take(size_t(tw) * th * bpp);
        continue;
      }
      if (flags & 2) t.take(bpp);
      if (flags & 4) t.take(bpp);
      if (flags & 8) {
        int n = t.u8();
        // Each sub-rectangle takes 2 bytes for place and size, plus its own pixel when flag 16 is
        // set. Three coloured ones at 4 bytes a pixel take 18 bytes, uncoloured ones 6.
        t.take(size_t(n) * ((flags & 16) ? bpp + 2 : 2));
      }
    }
}

void readTight(Taker &t, int w, int h, const PixelFormat &pf) {
  // Tight packs suitable true-colour pixels into 3 bytes, so its pixel size can differ from the
  // format's.
  const int tp = TightEncoder::usesTpixel24(pf) ? 3 : pf.bytesPerPixel();
  uint8_t c = t.u8();
  // The low four bits ask for zlib stream resets. They matter to the viewer's decoder, which gets
  // them unchanged.
  int type = c >> 4;
  if (type == 8) {
    t.take(tp);
    return;
  }
  if (type == 9) {
    t.take(t.compactLength());
    return;
  }
  if (type > 9) throw Exception("upstream Tight rectangle with control byte 0x%02X", c);
  int filter = (c & 0x40) ? t.u8() : 0;
  size_t size = size_t(w) * h * tp;
  if (filter == 1) {
    int colours = t.u8() + 1;
    t.take(size_t(colours) * tp);
    // Two colours need one bit a pixel with rows padded to bytes, larger palettes one byte a
    // pixel. At 10 x 5 that is 2 * 5 = 10 bytes or 50.
    size = colours == 2 ? size_t((w + 7) / 8) * h : size_t(w) * h;
  } else if (filter > 2) {
    throw Exception("upstream Tight rectangle with filter %d", filter);
  }
  // Data under 12 bytes before compression is sent as it is, without a length. The 10-byte case
  // above is read directly, the 50-byte one through its compact length.
  if (size < 12) t.take(size);
  else t.take(t.compactLength());
}

}  // namespace

UpstreamSession::UpstreamSession(int id, SessionEnv env, std::unique_ptr<PeerSocket> channel1,
                                 std::unique_ptr<PeerSocket> channel2, std::string hostPort)
    : RelaySession(id, std::move(env), std::move(channel1), std::move(channel2)), m_hostPort(std::move(hostPort)) {}

// Stops here, while the members the reader thread uses still exist; destroying a thread that is
// still joinable would end the program.
UpstreamSession::~UpstreamSession() { stop(); }

int UpstreamSession::screenWidth() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_width;
}

int UpstreamSession::screenHeight() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_height;
}

// Lists what the server may be asked for. A rectangle encoding added here needs a case in
// readUpdate too, or the first such rectangle ends the session. Quality and compression levels are
// mere requests and never arrive as rectangles.
bool UpstreamSession::canRelayEncoding(int32_t e) {
  switch (e) {
  case kEncRaw:
  case kEncCopyRect:
  case kEncRre:
  case kEncHextile:
  case kEncTight:
  case kEncZrle:
  case kEncDesktopSize:
  case kEncLastRect:
  case kEncPointerPos:
  case kEncRichCursor:
    return true;
  default:
    return isJpegQualityEncoding(e) || isCompressLevelEncoding(e);
  }
}

void UpstreamSession::readUpdate(DataInputStream &in, const PixelFormat &pf, Bytes &out, int *newWidth,
                                 int *newHeight) {
  Taker t(in, out);
  // The caller has already read the type byte to choose this path, so it is put back in front.
  out.push_back(0);
  t.u8();
  int count = t.u16();
  const int bpp = pf.bytesPerPixel();
  for (int i = 0; i < count; ++i) {
    t.take(0);
    int x = t.u16(), y = t.u16(), w = t.u16(), h = t.u16();
    (void)x;
    (void)y;
    int32_t enc = static_cast<int32_t>(t.u32());
    switch (enc) {
    case kEncRaw: t.take(size_t(w) * h * bpp); break;
    case kEncCopyRect: t.take(4); break;
    case kEncRre: {
      uint32_t n = t.u32();
      // The product is taken unsigned because 65535 * 65535 fits in 32 bits that way but overflows
      // an int.
      if (n > uint32_t(w) * uint32_t(h)) throw Exception("upstream RRE rectangle with %u sub-rectangles", n);
      t.take(bpp + size_t(n) * (bpp + 8));
      break;
    }
    case kEncHextile: readHextile(t, w, h, bpp); break;
    case kEncZrle: t.take(t.u32()); break;
    case kEncTight: readTight(t, w, h, pf); break;
    // Pixels, then a mask of one bit a pixel: 16 x 24 at 4 bytes a pixel is 1536 + 48 = 1584
    // bytes.
    case kEncRichCursor: t.take(size_t(w) * h * bpp + size_t((w + 7) / 8) * h); break;
    case kEncPointerPos: break;
    case kEncDesktopSize:
      // This rectangle has no data; its header carries the new size. If several come, the last one
      // counts.
      if (newWidth) *newWidth = w;
      if (newHeight) *newHeight = h;
      break;
    // Ends the update whatever count the header announced.
    case kEncLastRect: return;
    // The length of an unknown encoding cannot be told, so the next rectangle could not be found.
    default: throw Exception("upstream rectangle with encoding %d", enc);
    }
  }
}

void UpstreamSession::prepare() {
  size_t colon = m_hostPort.rfind(':');
  if (colon == std::string::npos) throw Exception("bad upstream address %s", m_hostPort.c_str());
  std::string host = m_hostPort.substr(0, colon);
  int port = std::atoi(m_hostPort.c_str() + colon + 1);
  // Connects without m_mutex, so onEnding does not have to wait for a slow connection.
  std::unique_ptr<PeerSocket> up = PeerSocket::connectTo(host, static_cast<uint16_t>(port));
  {
    // stop() may close the upstream socket from another thread meanwhile.
    std::lock_guard<std::mutex> g(m_mutex);
    // Checked under the mutex that onEnding takes: either the end is seen here, or onEnding finds
    // m_up and closes it.
    if (ending()) throw IOException(std::string("session ended while connecting upstream"));
    m_up = std::move(up);
    m_upIn = std::make_unique<DataInputStream>(m_up.get());
  }
  DataInputStream &in = *m_upIn;
  EventLog &log = events();

  char version[13] = {};
  in.readExact(version, 12);
  int major = 0, minor = 0;
  if (std::sscanf(version, "RFB %3d.%3d", &major, &minor) != 2 || major != 3 || minor < 3)
    throw Exception("upstream speaks an unknown protocol");
  // Settles on a version both sides know: 3.8 and above become 3.8, 3.7 stays, and the rest become
  // 3.3, so 3.5 is answered with 003.003.
  minor = minor >= 8 ? 8 : minor == 7 ? 7 : 3;
  char reply[13];
  std::snprintf(reply, sizeof(reply), "RFB 003.%03d\n", minor);
  m_up->writeFully(reply, 12);

  auto reason = [&]() {
    uint32_t len = in.readU32();
    // An overlong reason is left unread, which is fine because every use of it throws and gives up
    // the connection.
    if (len > 4096) return std::string("(overlong reason)");
    std::string s(len, '\0');
    in.readExact(s.data(), len);
    return s;
  };
  if (minor >= 7) {
    uint8_t n = in.readByte();
    if (n == 0) throw Exception("upstream refused the connection: %s", reason().c_str());
    std::vector<uint8_t> types(n);
    in.readExact(types.data(), n);
    if (std::find(types.begin(), types.end(), uint8_t(1)) == types.end())
      throw Exception("upstream wants authentication; run it without (security type None)");
    uint8_t none = 1;
    m_up->writeFully(&none, 1);
  } else {
    // With 3.3 the server decides the security type by itself, and no answer is sent.
    uint32_t type = in.readU32();
    if (type == 0) throw Exception("upstream refused the connection: %s", reason().c_str());
    if (type != 1) throw Exception("upstream wants security type %u; run it without", type);
  }
  // With security type None, only 3.8 sends a result.
  if (minor >= 8 && in.readU32() != 0) throw Exception("upstream authentication failed: %s", reason().c_str());
  uint8_t shared = 1;
  m_up->writeFully(&shared, 1);
  uint8_t init[20];
  // Width and height take 2 bytes each and the pixel format 16; the length of the name follows.
  in.readExact(init, 20);
  {
    std::lock_guard<std::mutex> g(m_mutex);
    m_width = loadBe16(init);
    m_height = loadBe16(init + 2);
    m_serverPf = PixelFormat::fromWire(init + 4);
    // Updates come in the server's own format until the viewer sets another.
    m_pf = m_serverPf;
  }
  uint32_t nameLen = in.readU32();
  if (nameLen > 4096) throw Exception("upstream desktop name of %u bytes", nameLen);
  m_name.assign(nameLen, '\0');
  in.readExact(m_name.data(), nameLen);
  log.writef("session %d: upstream %s is \"%s\" %dx%d %s", m_id, m_hostPort.c_str(), m_name.c_str(), m_width,
             m_height, m_serverPf.toString().c_str());
}

// The reader uses m_upIn, so prepare must have succeeded before this runs.
void UpstreamSession::onEstablished() { m_reader = std::thread([this] { runUpstream(); }); }

void UpstreamSession::onEnding() {
  std::lock_guard<std::mutex> g(m_mutex);
  // The socket is missing when the session ends before prepare has connected.
  if (m_up) m_up->close();
}

void UpstreamSession::joinExtra() {
  // Closes the socket first, since the reader may be blocked in a read and the join would then
  // wait for it.
  onEnding();
  if (m_reader.joinable()) m_reader.join();
}

// The lock is separate from m_mutex, so a write that stalls does not keep onEnding from closing
// the socket.
void UpstreamSession::sendUpstream(const Bytes &message) {
  std::lock_guard<std::mutex> g(m_upWrite);
  m_up->writeFully(message.data(), message.size());
}

void UpstreamSession::requestFullRefresh() {
  // Asks for the whole screen with the incremental flag at 0, so the server sends it even if
  // nothing changed. A failed write ends the session instead of throwing at the caller.
  Bytes b{3, 0};
  appendU16(b, 0);
  appendU16(b, 0);
  appendU16(b, static_cast<uint16_t>(screenWidth()));
  appendU16(b, static_cast<uint16_t>(screenHeight()));
  try {
    sendUpstream(b);
  } catch (const Exception &e) {
    end(std::string("upstream write failed: ") + e.getMessage());
  }
}

void UpstreamSession::onClientMessage(const ClientMessage &m, int channel) {
  EventLog &log = events();
  switch (m.type) {
  case ClientMessage::SetPixelFormat: {
    if (!m.pixelFormat.isUsable()) throw Exception("unusable pixel format %s", m.pixelFormat.toString().c_str());
    {
      std::lock_guard<std::mutex> g(m_mutex);
      m_pf = m.pixelFormat;
    }
    log.writef("set pixel format %s", m.pixelFormat.toString().c_str());
    sendUpstream(m.raw);
    return;
  }
  case ClientMessage::SetEncodings: {
    // The message is rebuilt because dropping entries changes its count. The order is kept, as it
    // states the viewer's preference.
    std::vector<int32_t> kept;
    for (int32_t e : m.encodings)
      if (canRelayEncoding(e)) kept.push_back(e);
    Bytes b{2, 0};
    appendU16(b, static_cast<uint16_t>(kept.size()));
    std::string list;
    for (int32_t e : kept) {
      appendS32(b, e);
      list += (list.empty() ? "" : ",") + std::to_string(e);
    }
    log.writef("set encodings [%s] (forwarded)", list.c_str());
    sendUpstream(b);
    return;
  }
  case ClientMessage::KeyEvent:
    log.writef("key %s keysym=0x%04X channel=%d", m.down ? "down" : "up", m.key, channel);
    sendUpstream(m.raw);
    return;
  case ClientMessage::PointerEvent: {
    bool show;
    {
      std::lock_guard<std::mutex> g(m_mutex);
      // Logs presses, drags and the release, but not plain hovering: buttons 1, 0, 0 log the first
      // two events. All of them are forwarded.
      show = m.buttons != 0 || m.buttons != m_lastButtons;
      m_lastButtons = m.buttons;
    }
    if (show) log.writef("pointer x=%d y=%d buttons=0x%02X channel=%d", m.x, m.y, m.buttons, channel);
    sendUpstream(m.raw);
    return;
  }
  case ClientMessage::FramebufferUpdateRequest:
    sendUpstream(m.raw);
    return;
  case ClientMessage::ClientCutText: {
    log.writef("cut text: %s", m.text.c_str());
    // Standard servers take Latin-1.
    std::u16string u = textcodec::utf8ToUtf16(m.text);
    Bytes b{6, 0, 0, 0};
    appendU32(b, static_cast<uint32_t>(u.size()));
    // One byte goes out for each UTF-16 unit, so the length above fits: "é€" becomes 0xE9 and '?',
    // length 2. A character made of a surrogate pair gives two question marks.
    for (char16_t c : u) b.push_back(c < 256 ? static_cast<uint8_t>(c) : '?');
    sendUpstream(b);
    return;
  }
  // Scale and chat are not part of the standard protocol, so they are logged and go no further.
  case ClientMessage::SetScale:
    log.writef("set scale %d", m.scale);
    return;
  case ClientMessage::TextChat:
    log.writef("text chat: %s", m.text.c_str());
    return;
  default:
    return;
  }
}

void UpstreamSession::runUpstream() {
  DataInputStream &in = *m_upIn;
  try {
    for (;;) {
      uint8_t type = in.readByte();
      switch (type) {
      case 0: {
        // The format is copied out so that the mutex is not held during the network read.
        PixelFormat pf;
        {
          std::lock_guard<std::mutex> g(m_mutex);
          pf = m_pf;
        }
        Bytes message;
        int w = -1, h = -1;
        readUpdate(in, pf, message, &w, &h);
        // Stays -1 unless the update held a size change. The size is stored before the message
        // goes out, so a refresh asked for in response covers the new screen.
        if (w >= 0) {
          std::lock_guard<std::mutex> g(m_mutex);
          m_width = w, m_height = h;
        }
        ch2().send(message);
        break;
      }
      case 1: {
        Bytes message{1};
        Taker t(in, message);
        t.u8();
        t.u16();
        int n = t.u16();
        // A colour map entry is three 16-bit values, so 256 colours take 1536 bytes.
        t.take(size_t(n) * 6);
        ch2().send(message);
        break;
      }
      case 2:
        sendToViewer(servermsg::bell());
        break;
      case 3: {
        uint8_t pad[3];
        in.readExact(pad, 3);
        uint32_t len = in.readU32();
        if (len > kMaxServerText) {
          // The text must still be read past, or its bytes would be taken for the next message
          // type.
          in.skip(len);
          events().writef("session %d: upstream cut text of %u bytes dropped", m_id, len);
          break;
        }
        std::u16string u(len, u'\0');
        // Latin-1 codes equal the first 256 Unicode code points, so each byte becomes one UTF-16
        // unit unchanged.
        for (uint32_t i = 0; i < len; ++i) u[i] = in.readByte();  // Latin-1
        sendToViewer(servermsg::cutText(textcodec::utf16ToUtf8(u)));
        break;
      }
      default:
        throw Exception("upstream server message type %d", type);
      }
    }
  } catch (const IOException &e) {
    end(std::string("upstream: ") + e.getMessage());
  } catch (const Exception &e) {
    end(std::string("upstream protocol error: ") + e.getMessage());
  }
}

}  // namespace devsim
