#include "session/health/SessionHealth.h"

#include "decoding/EncodingDefs.h"
#include "session/report/ReportEvents.h"

std::atomic<uint64_t> SessionHealth::s_framesPainted{0};
std::atomic<uint64_t> SessionHealth::s_recoveries{0};

namespace {
// A total against the one before; one that went down started again from zero.
uint64_t grown(uint64_t now, uint64_t before) { return now >= before ? now - before : now; }
}  // namespace

SessionHealth::SessionHealth() : m_recoveriesAtStart(s_recoveries.load()) {}

std::string SessionHealth::encodingName(int32_t code) {
  switch (code) {
  case EncodingDefs::RAW: return "Raw";
  case EncodingDefs::COPYRECT: return "CopyRect";
  case EncodingDefs::RRE: return "RRE";
  case EncodingDefs::HEXTILE: return "Hextile";
  case EncodingDefs::TIGHT: return "Tight";
  case EncodingDefs::ZRLE: return "ZRLE";
  default: return std::string();
  }
}

SessionHealth::Sample SessionHealth::sample(const Reading &r) {
  const uint64_t frames = framesPainted();
  Sample s;
  s.connected = r.connected;
  s.recoveries = s_recoveries.load() - m_recoveriesAtStart;
  s.relayRoundTripMs = r.relayRoundTripMicros >= 0 ? r.relayRoundTripMicros / 1000.0 : -1;
  bool record = false;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    const double span = m_first ? 0 : r.seconds - m_last.seconds;
    if (span > 0) {
      s.framesPerSecond = double(grown(frames, m_lastFrames)) / span;
      s.bytesInPerSecond = double(grown(r.bytesIn, m_last.bytesIn)) / span;
      s.bytesOutPerSecond = double(grown(r.bytesOut, m_last.bytesOut)) / span;
      const uint64_t trips = grown(r.roundTrips, m_last.roundTrips);
      const uint64_t ns = r.roundTrips >= m_last.roundTrips ? grown(r.roundTripNanoseconds, m_last.roundTripNanoseconds)
                                                            : r.roundTripNanoseconds;
      if (trips > 0) s.roundTripMs = double(ns) / double(trips) / 1e6;
      for (const auto &[code, count] : r.rectanglesByEncoding) {
        const std::string name = encodingName(code);
        if (name.empty()) continue;
        auto before = m_last.rectanglesByEncoding.find(code);
        const uint64_t old = before == m_last.rectanglesByEncoding.end() ? 0 : before->second;
        if (grown(count, old) > 0) s.encodings.push_back(name);
      }
    }
    // a still picture keeps showing the encodings it came in
    if (s.encodings.empty() && s.connected) s.encodings = m_latest.encodings;
    if (!m_first && ++m_sinceRecorded >= kRecordEvery && m_recorded < kMaxRecorded) {
      m_sinceRecorded = 0;
      ++m_recorded;
      record = true;
    }
    m_first = false;
    m_last = r;
    m_lastFrames = frames;
    m_latest = s;
  }
  if (record) {
    sessionreport::Health h;
    h.framesPerSecond = s.framesPerSecond;
    h.roundTripMs = s.roundTripMs;
    h.bytesInPerSecond = s.bytesInPerSecond;
    h.bytesOutPerSecond = s.bytesOutPerSecond;
    h.encodings = s.encodings;
    h.relayRoundTripMs = s.relayRoundTripMs;
    h.recoveries = s.recoveries;
    sessionreport::health(h);
  }
  return s;
}

SessionHealth::Sample SessionHealth::latest() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_latest;
}
