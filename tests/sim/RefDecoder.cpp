/*
 * Turns the bytes of an RFB update message back into a picture and throws std::runtime_error on
 * the malformed input it detects. Decoder::update reads the message header and hands each ordinary
 * rectangle to the method for its encoding. Pixel values are read in the client's format and
 * stored through put, which unpacks them to colours; JPEG data and copied areas go into the frame
 * directly. The zlib streams live on between rectangles and updates, so one Decoder has to see all
 * the data of a connection in the order it was sent.
 */
#include "tests/sim/RefDecoder.h"

#include <jpeglib.h>

#include <cstring>

#include "sim/rfb/Encodings.h"
#include "sim/rfb/TightEncoder.h"

using simrfb::Rect;

namespace refdec {

// The z_stream keeps its window between calls, so data may refer back to earlier rectangles and no
// call can be left out or repeated. The 64 spare bytes let a stream that yields more than expected
// show up as a wrong size instead of being cut to fit.
std::vector<uint8_t> Inflater::inflate(const uint8_t *p, size_t n, size_t expected) {
  std::vector<uint8_t> out(expected + 64);
  m_zs.next_in = const_cast<Bytef *>(p);
  m_zs.avail_in = static_cast<uInt>(n);
  m_zs.next_out = out.data();
  m_zs.avail_out = static_cast<uInt>(out.size());
  int rc = ::inflate(&m_zs, Z_SYNC_FLUSH);
  // Z_BUF_ERROR just means that zlib could make no further progress. Z_STREAM_END is refused too,
  // because the stream has to stay open for later rectangles.
  if (rc != Z_OK && rc != Z_BUF_ERROR) throw std::runtime_error("inflate failed");
  if (m_zs.avail_in != 0) throw std::runtime_error("inflate left input");
  out.resize(out.size() - m_zs.avail_out);
  return out;
}

uint32_t Decoder::pixel(Reader &r) {
  const uint8_t *b = r.take(m_pf.bytesPerPixel());
  switch (m_pf.bytesPerPixel()) {
  case 1: return b[0];
  case 2: return m_pf.bigEndian ? uint32_t(b[0] << 8 | b[1]) : uint32_t(b[1] << 8 | b[0]);
  default:
    return m_pf.bigEndian ? uint32_t(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3]
                          : uint32_t(b[3]) << 24 | b[2] << 16 | b[1] << 8 | b[0];
  }
}

// A shortened pixel is red, green, blue in that order, whatever the byte order of the format.
// Moving the parts to the format's shifts gives the same kind of value as pixel, so put can unpack
// both.
uint32_t Decoder::tpixel(Reader &r) {
  if (!simrfb::TightEncoder::usesTpixel24(m_pf)) return pixel(r);
  const uint8_t *b = r.take(3);
  return uint32_t(b[0]) << m_pf.redShift | uint32_t(b[1]) << m_pf.greenShift | uint32_t(b[2]) << m_pf.blueShift;
}

void Decoder::fill(const Rect &rc, uint32_t v) {
  for (int y = rc.y; y < rc.bottom(); ++y)
    for (int x = rc.x; x < rc.right(); ++x) put(x, y, v);
}

// The first two bytes give 7 bits each, low bits first, and their top bit says that another byte
// follows; a third byte gives 8 bits. For example 0x90 0x4E is 16 + 78 * 128 = 10000.
size_t Decoder::compactLength(Reader &r) {
  size_t b0 = r.u8();
  if (b0 < 128) return b0;
  size_t b1 = r.u8();
  size_t len = (b0 & 0x7F) | (b1 & 0x7F) << 7;
  if (b1 >= 128) len += size_t(r.u8()) << 14;
  return len;
}

void Decoder::raw(Reader &r, const Rect &rc) {
  for (int y = rc.y; y < rc.bottom(); ++y)
    for (int x = rc.x; x < rc.right(); ++x) put(x, y, pixel(r));
}

void Decoder::copyRect(Reader &r, const Rect &rc) {
  int sx = r.u16(), sy = r.u16();
  // Reading from a snapshot keeps overlapping areas right; otherwise pixels already overwritten
  // could be copied again.
  simrfb::OwnedImage copy = fb;
  for (int y = 0; y < rc.h; ++y)
    for (int x = 0; x < rc.w; ++x) fb.at(rc.x + x, rc.y + y) = copy.at(sx + x, sy + y);
}

void Decoder::rre(Reader &r, const Rect &rc) {
  uint32_t n = r.u32();
  fill(rc, pixel(r));
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t v = pixel(r);
    int x = r.u16(), y = r.u16(), w = r.u16(), h = r.u16();
    // Subrectangles are relative to the rectangle, so they are checked against its size before the
    // offset is added.
    if (x + w > rc.w || y + h > rc.h) throw std::runtime_error("rre subrect outside");
    fill(Rect(rc.x + x, rc.y + y, w, h), v);
  }
}

void Decoder::hextile(Reader &r, const Rect &rc) {
  // Background and foreground live outside the tile loops because a tile may leave them out and
  // take over the last ones sent. A raw tile does not change them.
  bool haveBg = false;
  uint32_t bg = 0, fg = 0;
  for (int ty = rc.y; ty < rc.bottom(); ty += 16) {
    for (int tx = rc.x; tx < rc.right(); tx += 16) {
      // Tiles at the right and bottom edges are cut: a width of 20 gives tiles of 16 and 4.
      Rect t(tx, ty, std::min(16, rc.right() - tx), std::min(16, rc.bottom() - ty));
      uint8_t flags = r.u8();
      if (flags & 1) {
        raw(r, t);
        continue;
      }
      if (flags & 2) bg = pixel(r), haveBg = true;
      if (!haveBg) throw std::runtime_error("hextile: no background");
      fill(t, bg);
      if (flags & 4) fg = pixel(r);
      if (flags & 8) {
        int n = r.u8();
        for (int i = 0; i < n; ++i) {
          uint32_t c = (flags & 16) ? pixel(r) : fg;
          uint8_t xy = r.u8(), wh = r.u8();
          // Position and size are packed in 4 bits each, the size less one. With xy 0x23 and wh
          // 0x10 the subrectangle is at (2, 3), 2 wide and 1 high.
          Rect s(t.x + (xy >> 4), t.y + (xy & 15), (wh >> 4) + 1, (wh & 15) + 1);
          if (s.right() > t.right() || s.bottom() > t.bottom()) throw std::runtime_error("hextile subrect outside");
          fill(s, c);
        }
      }
    }
  }
}

void Decoder::tight(Reader &r, const Rect &rc) {
  uint8_t c = r.u8();
  // The low four bits ask for stream resets. They apply to every rectangle type, so they are
  // handled before fill and JPEG return.
  for (int i = 0; i < 4; ++i)
    if (c & (1 << i)) m_tight[i].reset();
  int type = c >> 4;
  if (type == 8) {
    fill(rc, tpixel(r));
    return;
  }
  if (type == 9) {
    size_t len = compactLength(r);
    const uint8_t *data = r.take(len);
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, len);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    if (int(cinfo.output_width) != rc.w || int(cinfo.output_height) != rc.h) throw std::runtime_error("jpeg size");
    std::vector<uint8_t> row(size_t(rc.w) * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
      // The row number has to be taken before jpeg_read_scanlines, which advances output_scanline.
      int y = int(cinfo.output_scanline);
      JSAMPROW rows[1] = {row.data()};
      jpeg_read_scanlines(&cinfo, rows, 1);
      for (int x = 0; x < rc.w; ++x)
        fb.at(rc.x + x, rc.y + y) = uint32_t(row[3 * x]) << 16 | row[3 * x + 1] << 8 | row[3 * x + 2];
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return;
  }
  if (type > 9) throw std::runtime_error("bad tight type");
  // Here type is below 8: its low two bits choose the stream and bit 0x40 of the control byte
  // announces a filter byte. For example 0x60 means stream 2 with a filter byte.
  int stream = (c >> 4) & 3;
  int filter = (c & 0x40) ? r.u8() : 0;
  const bool tp24 = simrfb::TightEncoder::usesTpixel24(m_pf);
  const int tpSize = tp24 ? 3 : m_pf.bytesPerPixel();
  const size_t n = size_t(rc.w) * rc.h;
  std::vector<uint32_t> palette;
  size_t dataSize = n * tpSize;
  if (filter == 1) {
    int count = r.u8() + 1;
    for (int i = 0; i < count; ++i) palette.push_back(tpixel(r));
    // Two colours are packed at one bit per pixel with each row padded to a byte, so a width of 10
    // takes 2 bytes per row. Other palettes use one byte per pixel.
    dataSize = count == 2 ? size_t((rc.w + 7) / 8) * rc.h : n;
  } else if (filter > 2) {
    throw std::runtime_error("bad filter");
  }
  std::vector<uint8_t> data;
  // Data shorter than 12 bytes comes uncompressed and without a length, and does not touch the
  // stream. Three pixels of 3 bytes are sent plainly, four already go through zlib. The test uses
  // the size before compression.
  if (dataSize < 12) {
    const uint8_t *p = r.take(dataSize);
    data.assign(p, p + dataSize);
  } else {
    size_t len = compactLength(r);
    const uint8_t *p = r.take(len);
    data = m_tight[stream].inflate(p, len, dataSize);
  }
  if (data.size() != dataSize) throw std::runtime_error("tight data size");
  Reader d(data);
  auto dataPixel = [&]() { return tpixel(d); };
  if (filter == 0) {
    for (int y = rc.y; y < rc.bottom(); ++y)
      for (int x = rc.x; x < rc.right(); ++x) put(x, y, dataPixel());
  } else if (filter == 1) {
    for (int y = 0; y < rc.h; ++y)
      for (int x = 0; x < rc.w; ++x) {
        // The leftmost pixel is the highest bit: x = 9 is bit 6 of the row's second byte.
        size_t idx = palette.size() == 2 ? (data[size_t(y) * ((rc.w + 7) / 8) + x / 8] >> (7 - x % 8)) & 1
                                         : data[size_t(y) * rc.w + x];
        if (idx >= palette.size()) throw std::runtime_error("palette index");
        put(rc.x + x, rc.y + y, palette[idx]);
      }
  } else {
    const uint32_t max[3] = {m_pf.redMax, m_pf.greenMax, m_pf.blueMax};
    const uint32_t shift[3] = {m_pf.redShift, m_pf.greenShift, m_pf.blueShift};
    // Gradient filter: each colour part is sent as its difference from a prediction made of the
    // left, upper and upper-left neighbours. Neighbours outside the rectangle count as zero, hence
    // the zeroed rows.
    std::vector<int> prev(size_t(rc.w) * 3, 0), cur(size_t(rc.w) * 3, 0);
    for (int y = 0; y < rc.h; ++y) {
      for (int x = 0; x < rc.w; ++x) {
        uint32_t dp = dataPixel(), v = 0;
        for (int k = 0; k < 3; ++k) {
          int left = x ? cur[(x - 1) * 3 + k] : 0, up = prev[x * 3 + k], ul = x ? prev[(x - 1) * 3 + k] : 0;
          // The prediction is clamped, but the sum wraps. With a maximum of 255, left 200, up 100
          // and upper-left 20 predict 280, clamped to 255; a difference of 3 then gives 258 & 255
          // = 2.
          int pred = std::max(0, std::min(int(max[k]), left + up - ul));
          uint32_t comp = (uint32_t(pred) + ((dp >> shift[k]) & max[k])) & max[k];
          cur[x * 3 + k] = int(comp);
          v |= comp << shift[k];
        }
        put(rc.x + x, rc.y + y, v);
      }
      // The new cur holds old values, which does no harm since each entry is written before it is
      // read as a left neighbour.
      std::swap(prev, cur);
    }
  }
}

void Decoder::zrle(Reader &r, const Rect &rc) {
  uint32_t len = r.u32();
  const uint8_t *p = r.take(len);
  size_t tiles = size_t((rc.w + 63) / 64) * ((rc.h + 63) / 64);
  // An upper bound per tile: 4096 pixels as runs of one, each with 4 pixel bytes and 1 length
  // byte, plus the subencoding byte, make 20481.
  std::vector<uint8_t> data = m_zrle.inflate(p, len, tiles * 20481 + 4);
  Reader d(data);
  // Compressed pixel size and which wire bytes it keeps.
  int cpx = m_pf.bytesPerPixel(), offset = 0;
  if (m_pf.bitsPerPixel == 32 && m_pf.depth <= 24) {
    uint32_t mask = uint32_t(m_pf.redMax) << m_pf.redShift | uint32_t(m_pf.greenMax) << m_pf.greenShift |
                    uint32_t(m_pf.blueMax) << m_pf.blueShift;
    // The byte that no colour uses is left off the wire. If it is the top one, big-endian data
    // lacks its first byte, so the three kept bytes start at offset 1; little-endian data lacks
    // the last. The next case mirrors this for an unused low byte.
    if (!(mask & 0xFF000000u)) cpx = 3, offset = m_pf.bigEndian ? 1 : 0;
    else if (!(mask & 0xFFu)) cpx = 3, offset = m_pf.bigEndian ? 0 : 1;
  }
  auto cpixel = [&]() -> uint32_t {
    uint8_t b[4] = {0, 0, 0, 0};
    std::memcpy(b + offset, d.take(cpx), cpx);
    Reader one(b, 4);
    return pixel(one);
  };
  // A run is one more than the sum of its bytes, and 255 means that another byte follows: 255, 4
  // is 260 and a single 0 is 1.
  auto runLength = [&]() {
    size_t len = 1, b;
    do { b = d.u8(); len += b; } while (b == 255);
    return len;
  };
  for (int ty = rc.y; ty < rc.bottom(); ty += 64) {
    for (int tx = rc.x; tx < rc.right(); tx += 64) {
      int tw = std::min(64, rc.right() - tx), th = std::min(64, rc.bottom() - ty);
      int sub = d.u8();
      std::vector<uint32_t> pal;
      if (sub == 0) {
        for (int y = 0; y < th; ++y)
          for (int x = 0; x < tw; ++x) put(tx + x, ty + y, cpixel());
      } else if (sub == 1) {
        fill(Rect(tx, ty, tw, th), cpixel());
      } else if (sub <= 16) {
        for (int i = 0; i < sub; ++i) pal.push_back(cpixel());
        int bits = sub <= 2 ? 1 : sub <= 4 ? 2 : 4;
        for (int y = 0; y < th; ++y) {
          const uint8_t *row = d.take(size_t((tw * bits + 7) / 8));
          for (int x = 0; x < tw; ++x) {
            int bitPos = x * bits;
            // Indexes are packed from the high bits down. With 2 bits, x = 5 starts at bit 10,
            // which is byte 1 shifted right by 4.
            int idx = (row[bitPos / 8] >> (8 - bits - bitPos % 8)) & ((1 << bits) - 1);
            if (idx >= sub) throw std::runtime_error("zrle index");
            put(tx + x, ty + y, pal[idx]);
          }
        }
      } else if (sub == 128 || sub >= 130) {
        if (sub >= 130)
          for (int i = 0; i < sub - 128; ++i) pal.push_back(cpixel());
        size_t i = 0, total = size_t(tw) * th;
        while (i < total) {
          uint32_t v;
          size_t run = 1;
          if (sub == 128) {
            v = cpixel();
            run = runLength();
          } else {
            int idx = d.u8();
            if ((idx & 127) >= int(pal.size())) throw std::runtime_error("zrle rle index");
            v = pal[idx & 127];
            if (idx & 128) run = runLength();
          }
          if (i + run > total) throw std::runtime_error("zrle run too long");
          // Runs go on across row ends, so the position is worked out from the index within the
          // tile.
          for (size_t k = 0; k < run; ++k, ++i) put(tx + int(i % tw), ty + int(i / tw), v);
        }
      } else {
        throw std::runtime_error("zrle bad subencoding");
      }
    }
  }
  if (d.left() != 0) throw std::runtime_error("zrle trailing data");
}

void Decoder::update(Reader &r) {
  if (r.u8() != 0) throw std::runtime_error("not an update");
  r.u8();
  int count = r.u16();
  encodings.clear();
  coveredPixels = 0;
  for (int i = 0; i < count; ++i) {
    Rect rc;
    rc.x = r.u16(), rc.y = r.u16(), rc.w = r.u16(), rc.h = r.u16();
    int32_t enc = static_cast<int32_t>(r.u32());
    lastEncoding = enc;
    encodings.push_back(enc);
    if (enc >= 0) coveredPixels += long(rc.w) * rc.h;
    // This marker ends the update whatever count said, and is itself recorded in encodings.
    if (enc == simrfb::kEncLastRect) return;
    if (enc < 0) {
      if (enc == simrfb::kEncRichCursor)
        r.take(size_t(rc.w) * rc.h * m_pf.bytesPerPixel() + size_t((rc.w + 7) / 8) * rc.h);
      // The resized frame starts at zero, and later rectangles of the same update are checked
      // against the new size.
      if (enc == simrfb::kEncDesktopSize) fb = simrfb::OwnedImage(rc.w, rc.h, 0);
      continue;
    }
    if (rc.right() > fb.width || rc.bottom() > fb.height) throw std::runtime_error("rectangle outside");
    switch (enc) {
    case simrfb::kEncRaw: raw(r, rc); break;
    case simrfb::kEncCopyRect: copyRect(r, rc); break;
    case simrfb::kEncRre: rre(r, rc); break;
    case simrfb::kEncHextile: hextile(r, rc); break;
    case simrfb::kEncTight: tight(r, rc); break;
    case simrfb::kEncZrle: zrle(r, rc); break;
    default: throw std::runtime_error("unknown encoding");
    }
  }
}

}  // namespace refdec
