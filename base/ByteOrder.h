#pragma once

#include <boost/endian/conversion.hpp>

#include <cstddef>
#include <cstdint>

// Fixed-width integers in a byte buffer. The session's own messages are
// big-endian; the file-transfer, relay and local-channel records are
// little-endian. Every read and write of such an integer goes through here.

inline uint16_t loadBe16(const uint8_t *p) { return boost::endian::load_big_u16(p); }
inline uint32_t loadBe32(const uint8_t *p) { return boost::endian::load_big_u32(p); }
inline uint64_t loadBe64(const uint8_t *p) { return boost::endian::load_big_u64(p); }
inline uint16_t loadLe16(const uint8_t *p) { return boost::endian::load_little_u16(p); }
inline uint32_t loadLe32(const uint8_t *p) { return boost::endian::load_little_u32(p); }
inline uint64_t loadLe64(const uint8_t *p) { return boost::endian::load_little_u64(p); }

// Two's-complement signed values, as the records carry them.
inline int32_t loadBeS32(const uint8_t *p) { return boost::endian::load_big_s32(p); }
inline int32_t loadLeS32(const uint8_t *p) { return boost::endian::load_little_s32(p); }
inline int64_t loadLeS64(const uint8_t *p) { return boost::endian::load_little_s64(p); }

inline void storeBe16(uint8_t *p, uint16_t v) { boost::endian::store_big_u16(p, v); }
inline void storeBe32(uint8_t *p, uint32_t v) { boost::endian::store_big_u32(p, v); }
inline void storeBe64(uint8_t *p, uint64_t v) { boost::endian::store_big_u64(p, v); }
inline void storeLe16(uint8_t *p, uint16_t v) { boost::endian::store_little_u16(p, v); }
inline void storeLe32(uint8_t *p, uint32_t v) { boost::endian::store_little_u32(p, v); }
inline void storeLe64(uint8_t *p, uint64_t v) { boost::endian::store_little_u64(p, v); }
inline void storeBeS32(uint8_t *p, int32_t v) { boost::endian::store_big_s32(p, v); }
inline void storeLeS32(uint8_t *p, int32_t v) { boost::endian::store_little_s32(p, v); }
inline void storeLeS64(uint8_t *p, int64_t v) { boost::endian::store_little_s64(p, v); }

// Appending to a byte container: std::vector<uint8_t> or std::string.
namespace byteorder_detail {
// Byte by byte: a range insert into an empty vector draws a false overflow
// warning from gcc 12.
template <size_t N, class Bytes, class T> void append(Bytes &out, T v, void (*store)(uint8_t *, T)) {
  uint8_t b[N];
  store(b, v);
  for (uint8_t x : b) out.push_back(static_cast<typename Bytes::value_type>(x));
}
}  // namespace byteorder_detail

template <class Bytes> void appendBe16(Bytes &out, uint16_t v) { byteorder_detail::append<2>(out, v, storeBe16); }
template <class Bytes> void appendBe32(Bytes &out, uint32_t v) { byteorder_detail::append<4>(out, v, storeBe32); }
template <class Bytes> void appendBe64(Bytes &out, uint64_t v) { byteorder_detail::append<8>(out, v, storeBe64); }
template <class Bytes> void appendLe16(Bytes &out, uint16_t v) { byteorder_detail::append<2>(out, v, storeLe16); }
template <class Bytes> void appendLe32(Bytes &out, uint32_t v) { byteorder_detail::append<4>(out, v, storeLe32); }
template <class Bytes> void appendLe64(Bytes &out, uint64_t v) { byteorder_detail::append<8>(out, v, storeLe64); }
