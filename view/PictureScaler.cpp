#include "view/PictureScaler.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define TIRV_SCALER_AVX2 1
#endif

namespace {

// a + (b - a) x w / 256 for the red and blue bytes together and the green
// byte alone.
inline uint32_t blend(uint32_t a, uint32_t b, uint32_t w) {
  const uint32_t rb = ((a & 0xFF00FF) * (256 - w) + (b & 0xFF00FF) * w) >> 8;
  const uint32_t g = ((a & 0x00FF00) * (256 - w) + (b & 0x00FF00) * w) >> 8;
  return (rb & 0xFF00FF) | (g & 0x00FF00);
}

#ifdef TIRV_SCALER_AVX2
// Four destination pixels a step with the same sums as the two-pixel loop
// below, on processors that have 256-bit integer vectors: each 128-bit half
// takes a pixel's pair of source pixels as 16-bit bytes times its weights.
#define TIRV_AVX2 __attribute__((target("avx2"), always_inline)) inline
TIRV_AVX2 __m256i pairsAvx2(const uint32_t *line, int32_t f0, int32_t f1) {
  return _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(line + f0)),
                                                 _mm_loadl_epi64(reinterpret_cast<const __m128i *>(line + f1))));
}

// The four pixels' 16-bit bytes: halves [x, x + 2] and [x + 1, x + 3].
TIRV_AVX2 __m256i acrossAvx2(const uint32_t *line, const int32_t *f, __m256i w01, __m256i w23) {
  __m256i a = _mm256_mullo_epi16(pairsAvx2(line, f[0], f[1]), w01);
  __m256i b = _mm256_mullo_epi16(pairsAvx2(line, f[2], f[3]), w23);
  a = _mm256_add_epi16(a, _mm256_bsrli_epi128(a, 8));
  b = _mm256_add_epi16(b, _mm256_bsrli_epi128(b, 8));
  return _mm256_srli_epi16(_mm256_unpacklo_epi64(a, b), 8);
}

// Returns the first x it left for the narrower loops.
__attribute__((target("avx2"))) int32_t scaleRowAvx2(const uint32_t *line0, const uint32_t *line1, bool both,
                                                     uint32_t rowWeight, const int32_t *firsts,
                                                     const uint16_t *weights, int32_t x, int32_t right, uint32_t *out) {
  const __m256i opaque = _mm256_set1_epi32(int(0xFF000000u));
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const __m256i wa = _mm256_set1_epi16(short(256 - rowWeight)), wb = _mm256_set1_epi16(short(rowWeight));
  for (; x + 3 < right; x += 4) {
    const __m256i w01 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(weights + size_t(x) * 8));
    const __m256i w23 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(weights + size_t(x + 2) * 8));
    __m256i sum = acrossAvx2(line0, firsts + x, w01, w23);
    if (both)
      sum = _mm256_srli_epi16(
          _mm256_add_epi16(_mm256_mullo_epi16(sum, wa), _mm256_mullo_epi16(acrossAvx2(line1, firsts + x, w01, w23), wb)), 8);
    const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(sum, sum), order);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), _mm256_castsi256_si128(_mm256_or_si256(packed, opaque)));
  }
  return x;
}

#endif

std::atomic<bool> g_wideVectors{true};

bool useAvx2() {
#ifdef TIRV_SCALER_AVX2
  static const bool has = __builtin_cpu_supports("avx2");
  return has && g_wideVectors.load(std::memory_order_relaxed);
#else
  return false;
#endif
}

}  // namespace

void PictureScaler::allowWideVectors(bool allow) { g_wideVectors = allow; }

std::vector<PictureScaler::Tap> PictureScaler::taps(int32_t source, int32_t destination) {
  std::vector<Tap> t(size_t(std::max(destination, 0)));
  const double ratio = double(source) / double(destination);
  for (int32_t i = 0; i < destination; ++i) {
    const double at = (i + 0.5) * ratio - 0.5;
    const double whole = std::floor(at);
    int32_t first = int32_t(whole);
    uint32_t weight = uint32_t(std::lround((at - whole) * 256));
    if (weight == 256) ++first, weight = 0;
    if (first < 0) first = 0, weight = 0;
    // At the far edge the last pixel alone, read as the second of a pair,
    // so that every pair lies inside the source.
    if (first >= source - 1) first = source - 2, weight = 256;
    if (source == 1) first = 0, weight = 0;
    t[size_t(i)] = {first, source == 1 ? 0 : 1, weight};
  }
  return t;
}

void PictureScaler::setSizes(const Dimension &source, const Dimension &destination) {
  if (source.width < 1 || source.height < 1 || destination.width < 1 || destination.height < 1) {
    m_source = m_destination = Dimension();
    m_columns.clear();
    m_rows.clear();
    return;
  }
  if (source == m_source && destination == m_destination) return;
  m_source = source;
  m_destination = destination;
  m_columns = taps(source.width, destination.width);
  m_rows = taps(source.height, destination.height);
  m_columnWeights.resize(m_columns.size() * 8);
  m_columnFirsts.resize(m_columns.size());
  for (size_t i = 0; i < m_columns.size(); ++i) m_columnFirsts[i] = m_columns[i].first;
  for (size_t i = 0; i < m_columns.size(); ++i)
    for (int k = 0; k < 4; ++k) {
      m_columnWeights[i * 8 + size_t(k)] = uint16_t(256 - m_columns[i].weight);
      m_columnWeights[i * 8 + 4 + size_t(k)] = uint16_t(m_columns[i].weight);
    }
}

Rect PictureScaler::destinationOf(const Rect &source) const {
  if (m_destination.isEmpty()) return Rect();
  const Rect s = source.intersection(m_source.getRect());
  if (s.isEmpty()) return Rect();
  // A destination pixel reads source pixels first and first + step: find
  // the first and last whose pair meets the rectangle (the taps rise).
  auto span = [](const std::vector<Tap> &t, int32_t lo, int32_t hi, int32_t &from, int32_t &to) {
    auto firstIt = std::lower_bound(t.begin(), t.end(), lo, [](const Tap &a, int32_t v) { return a.first + a.step < v; });
    auto lastIt = std::lower_bound(t.begin(), t.end(), hi, [](const Tap &a, int32_t v) { return a.first < v; });
    from = int32_t(firstIt - t.begin());
    to = int32_t(lastIt - t.begin());
  };
  int32_t l, r, tp, b;
  span(m_columns, s.left, s.right, l, r);
  span(m_rows, s.top, s.bottom, tp, b);
  Rect d(l, tp, r, b);
  return d.isEmpty() ? Rect() : d;
}

int32_t PictureScaler::rowsAbove(int32_t sourceRow) const {
  auto it = std::lower_bound(m_rows.begin(), m_rows.end(), sourceRow,
                             [](const Tap &a, int32_t v) { return a.first + a.step < v; });
  return int32_t(it - m_rows.begin());
}

void PictureScaler::scale(const uint8_t *source, size_t sourceStride, const Dimension &held, uint8_t *destination,
                          size_t destinationStride, const Rect &area) const {
  const Rect a = area.intersection(m_destination.getRect());
  if (a.isEmpty() || source == nullptr || destination == nullptr) return;
  // Columns first, then rows: each destination pixel blends its column
  // pair in each of its two source rows, and the two results are blended by
  // the row weight. A shrinking fit reads only the source pixels its taps
  // name, with no pass over whole source rows.
  const int32_t lo = m_columns[size_t(a.left)].first;
  const int32_t hi = m_columns[size_t(a.right - 1)].first + m_columns[size_t(a.right - 1)].step + 1;
  static thread_local std::vector<uint32_t> padded0, padded1;
  // Source rows as the columns lo..hi need them: straight from the memory
  // where it holds them, else a black-padded copy.
  const int32_t heldWidth = std::clamp(held.width, 0, m_source.width);
  const int32_t heldHeight = std::clamp(held.height, 0, m_source.height);
  auto sourceRow = [&](int32_t r, std::vector<uint32_t> &pad) -> const uint32_t * {
    if (r < heldHeight && hi <= heldWidth) return reinterpret_cast<const uint32_t *>(source + size_t(r) * sourceStride) + lo;
    pad.assign(size_t(hi - lo), 0);
    if (r < heldHeight && lo < heldWidth)
      std::memcpy(pad.data(), reinterpret_cast<const uint32_t *>(source + size_t(r) * sourceStride) + lo,
                  size_t(heldWidth - lo) * 4);
    return pad.data();
  };
  for (int32_t y = a.top; y < a.bottom; ++y) {
    const Tap &row = m_rows[size_t(y)];
    const uint32_t *r0 = sourceRow(row.first, padded0);
    const uint32_t *r1 = row.step == 0 ? r0 : sourceRow(row.first + row.step, padded1);
    // One row alone where the weight leaves the other out.
    const bool both = row.weight != 0 && row.weight != 256 && r1 != r0;
    const uint32_t *line0 = (row.weight == 256 ? r1 : r0) - lo;
    const uint32_t *line1 = r1 - lo;
    auto *out = reinterpret_cast<uint32_t *>(destination + size_t(y) * destinationStride);
    const Tap *col = m_columns.data();
    int32_t x = a.left;
#ifdef __SSE2__
    // Two destination pixels a step: each pair of source pixels as 16-bit
    // bytes times its weights, the halves added; the same sums as blend().
    if (m_source.width > 1) {
#ifdef TIRV_SCALER_AVX2
      if (useAvx2())
        x = scaleRowAvx2(line0, line1, both, row.weight, m_columnFirsts.data(), m_columnWeights.data(), x, a.right, out);
#endif
      const __m128i zero = _mm_setzero_si128();
      const __m128i opaque = _mm_set1_epi32(int(0xFF000000u));
      const uint16_t *weights = m_columnWeights.data();
      auto across = [&](const uint32_t *line, int32_t at, const __m128i &w0, const __m128i &w1) {
        const __m128i p0 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(line + col[at].first));
        const __m128i p1 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(line + col[at + 1].first));
        __m128i s0 = _mm_mullo_epi16(_mm_unpacklo_epi8(p0, zero), w0);
        __m128i s1 = _mm_mullo_epi16(_mm_unpacklo_epi8(p1, zero), w1);
        s0 = _mm_add_epi16(s0, _mm_srli_si128(s0, 8));
        s1 = _mm_add_epi16(s1, _mm_srli_si128(s1, 8));
        return _mm_srli_epi16(_mm_unpacklo_epi64(s0, s1), 8);
      };
      if (both) {
        const __m128i wa = _mm_set1_epi16(short(256 - row.weight)), wb = _mm_set1_epi16(short(row.weight));
        for (; x + 1 < a.right; x += 2) {
          const __m128i w0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(weights + size_t(x) * 8));
          const __m128i w1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(weights + size_t(x + 1) * 8));
          const __m128i top = across(line0, x, w0, w1), bottom = across(line1, x, w0, w1);
          const __m128i sum = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(top, wa), _mm_mullo_epi16(bottom, wb)), 8);
          _mm_storel_epi64(reinterpret_cast<__m128i *>(out + x), _mm_or_si128(_mm_packus_epi16(sum, sum), opaque));
        }
      } else {
        for (; x + 1 < a.right; x += 2) {
          const __m128i w0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(weights + size_t(x) * 8));
          const __m128i w1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(weights + size_t(x + 1) * 8));
          const __m128i sum = across(line0, x, w0, w1);
          _mm_storel_epi64(reinterpret_cast<__m128i *>(out + x), _mm_or_si128(_mm_packus_epi16(sum, sum), opaque));
        }
      }
    }
#endif
    for (; x < a.right; ++x) {
      const Tap &c = col[x];
      const uint32_t top = blend(line0[c.first], line0[c.first + c.step], c.weight);
      out[x] = 0xFF000000u | (both ? blend(top, blend(line1[c.first], line1[c.first + c.step], c.weight), row.weight) : top);
    }
  }
}
