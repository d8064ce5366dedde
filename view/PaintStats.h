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
  void onPaintedWithoutUpdate() { std::lock_guard<std::mutex> g(m_mutex); ++m_paints; }
  // Starts the count again (after a warm-up).
  void reset() {
    std::lock_guard<std::mutex> g(m_mutex);
    m_paints = 0;
    m_latencyMs.clear();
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
};
