/*
 * Keeps one zlib deflate stream alive across calls and appends each compressed piece to a caller's
 * buffer. The stream is opened on the first compress, and again on the first one after a reset. A
 * level change is only recorded by the setter and applied at the next compress.
 */
#include "sim/rfb/ZlibDeflater.h"

#include <stdexcept>

namespace simrfb {

static int clampLevel(int level) { return level < 0 ? 0 : level > 9 ? 9 : level; }

// m_streamLevel is initialised from m_level, so m_level must stay declared first.
ZlibDeflater::ZlibDeflater(int level) : m_level(clampLevel(level)), m_streamLevel(m_level) {}

ZlibDeflater::~ZlibDeflater() {
  if (m_inited) deflateEnd(&m_zs);
}

void ZlibDeflater::init() {
  m_zs = z_stream{};
  if (deflateInit(&m_zs, m_level) != Z_OK) throw std::runtime_error("deflateInit failed");
  m_inited = true;
  m_streamLevel = m_level;
}

void ZlibDeflater::setLevel(int level) { m_level = clampLevel(level); }

void ZlibDeflater::reset() {
  if (m_inited) deflateEnd(&m_zs);
  m_inited = false;
}

void ZlibDeflater::compress(const uint8_t *data, size_t n, Bytes &out) {
  if (!m_inited) init();
  size_t start = out.size();
  size_t used = 0;
  // Resizing may move the buffer, so zlib's output pointer is set again each time.
  auto grow = [&](size_t extra) {
    out.resize(start + used + extra);
    m_zs.next_out = out.data() + start + used;
    m_zs.avail_out = static_cast<uInt>(extra);
  };
  if (m_streamLevel != m_level) {
    // Nothing is pending after the last sync flush; whatever deflateParams
    // emits is part of this piece of the stream.
    grow(64);
    m_zs.next_in = nullptr;
    m_zs.avail_in = 0;
    int rc = deflateParams(&m_zs, m_level, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK && rc != Z_BUF_ERROR) throw std::runtime_error("deflateParams failed");
    used = out.size() - start - m_zs.avail_out;
    m_streamLevel = m_level;
  }
  m_zs.next_in = const_cast<Bytef *>(data);
  m_zs.avail_in = static_cast<uInt>(n);
  for (;;) {
    size_t extra = deflateBound(&m_zs, m_zs.avail_in) + 64;
    grow(extra);
    int rc = deflate(&m_zs, Z_SYNC_FLUSH);
    if (rc != Z_OK && rc != Z_BUF_ERROR) throw std::runtime_error("deflate failed");
    used = out.size() - start - m_zs.avail_out;
    // A full output buffer may mean flushed bytes are still waiting, so the loop ends only with
    // room left over.
    if (m_zs.avail_in == 0 && m_zs.avail_out > 0) break;
  }
  out.resize(start + used);
}

}  // namespace simrfb
