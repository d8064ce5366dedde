#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// Measurements of the screen view for the benchmark: how many paints ran and
// how long each updated rectangle waited between its arrival from the core
// and the paint that showed it. Off unless enabled.
class PaintStats {
public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kMaxSamples = 200000;

  void setEnabled(bool enabled) { m_enabled = enabled; }
  bool isEnabled() const { return m_enabled; }

  void onPainted(Clock::time_point firstArrival, Clock::time_point paintEnd);
  // Also keeps, for each paint that showed updates, when it started and
  // ended (steady clock, nanoseconds): measurements across processes.
  void onPaintTimes(Clock::time_point start, Clock::time_point end);
  struct PaintTime {
    int64_t startNs, endNs;
  };
  std::vector<PaintTime> paintTimes() const {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_paintTimes;
  }
  void onPaintedWithoutUpdate() { std::lock_guard<std::mutex> g(m_mutex); ++m_paints; }
  // Starts the count again (after a warm-up).
  void reset() {
    std::lock_guard<std::mutex> g(m_mutex);
    m_paints = 0;
    m_latencyMs.clear();
    m_paintTimes.clear();
  }

  struct Summary {
    uint64_t paints = 0;
    uint64_t latencySamples = 0;
    double medianMs = 0;
    double p95Ms = 0;
  };
  Summary summary() const;
  // key=value lines: paints, latency_samples, latency_median_ms, latency_p95_ms
  std::string toText() const;

private:
  bool m_enabled = false;
  mutable std::mutex m_mutex;
  uint64_t m_paints = 0;
  std::vector<float> m_latencyMs;
  std::vector<PaintTime> m_paintTimes;
};
