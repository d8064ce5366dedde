/*
 * Collects paint counts, latencies and paint times under one mutex and condenses them into a
 * summary or text. Both sample lists stop growing at kMaxSamples, while the paint count goes on.
 */
#include "view/PaintStats.h"

#include <algorithm>
#include <cstdio>

void PaintStats::onPainted(Clock::time_point firstArrival, Clock::time_point paintEnd) {
  std::lock_guard<std::mutex> g(m_mutex);
  ++m_paints;
  if (m_latencyMs.size() < kMaxSamples)
    m_latencyMs.push_back(std::chrono::duration<float, std::milli>(paintEnd - firstArrival).count());
}

void PaintStats::onPaintTimes(Clock::time_point start, Clock::time_point end) {
  auto ns = [](Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  };
  std::lock_guard<std::mutex> g(m_mutex);
  if (m_paintTimes.size() < kMaxSamples) m_paintTimes.push_back({ns(start), ns(end)});
}

PaintStats::Summary PaintStats::summary() const {
  std::vector<float> v;
  Summary s;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    // Copied under the lock and sorted outside it, so a paint does not wait for the sort.
    v = m_latencyMs;
    s.paints = m_paints;
  }
  s.latencySamples = v.size();
  if (!v.empty()) {
    std::sort(v.begin(), v.end());
    // Picks existing samples without interpolating: of 40 sorted values, the median is index 20
    // and the 95th percentile index 38.
    s.medianMs = v[v.size() / 2];
    s.p95Ms = v[std::min(v.size() - 1, v.size() * 95 / 100)];
  }
  return s;
}

std::string PaintStats::toText() const {
  const Summary s = summary();
  char buf[256];
  std::snprintf(buf, sizeof buf, "paints=%llu\nlatency_samples=%llu\nlatency_median_ms=%.3f\nlatency_p95_ms=%.3f\n",
                static_cast<unsigned long long>(s.paints), static_cast<unsigned long long>(s.latencySamples),
                s.medianMs, s.p95Ms);
  return buf;
}
