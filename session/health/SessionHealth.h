#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// The session's health at a glance: frames painted per second, the update
// round trip, bytes per second each way, the encodings in use, the relay's
// round-trip time and the recoveries so far.
//
// The screen road only bumps counters (framePainted: one relaxed atomic add
// per paint); everything else is read once a second from the core's totals
// by whoever owns the session (sample()), which turns the totals into rates
// against the reading before. Every tenth sample goes to the session's
// record, for the report's plot.
class SessionHealth {
public:
  // The core's totals at one moment (they start from zero again with a new
  // core or a new handshake; a total that went down counts from zero).
  struct Reading {
    double seconds = 0;  // steady clock
    bool connected = false;
    uint64_t bytesIn = 0;
    uint64_t bytesOut = 0;
    uint64_t roundTrips = 0;
    uint64_t roundTripNanoseconds = 0;
    std::map<int32_t, uint64_t> rectanglesByEncoding;
    int relayRoundTripMicros = -1;
  };

  struct Sample {
    bool connected = false;
    double framesPerSecond = 0;
    double roundTripMs = -1;  // -1: no update answered since the last sample
    double bytesInPerSecond = 0;
    double bytesOutPerSecond = 0;
    std::vector<std::string> encodings;  // rectangle encodings seen since the last sample
    double relayRoundTripMs = -1;         // -1: not measurable
    uint64_t recoveries = 0;
  };

  // One sample in this many goes to the record; at most kMaxRecorded do
  // (a day of them), so a long session's record stays bounded.
  static constexpr int kRecordEvery = 10;
  static constexpr int kMaxRecorded = 8640;

  // The screen view painted a frame (any thread; costs one atomic add).
  static void framePainted() { s_framesPainted.fetch_add(1, std::memory_order_relaxed); }
  // Frames shown without a paint of their own (the headless probe's).
  static void addFramesPainted(uint64_t n) { s_framesPainted.fetch_add(n, std::memory_order_relaxed); }
  static uint64_t framesPainted() { return s_framesPainted.load(std::memory_order_relaxed); }
  // A broken session began its recovery.
  static void recoveryStarted() { s_recoveries.fetch_add(1, std::memory_order_relaxed); }

  SessionHealth();

  // The figures since the last reading; records every kRecordEvery-th.
  Sample sample(const Reading &reading);
  // The newest sample (an empty one before the first).
  Sample latest() const;

  // "Tight", "ZRLE", ... for a rectangle encoding; "" for a pseudo one.
  static std::string encodingName(int32_t code);

private:
  static std::atomic<uint64_t> s_framesPainted;
  static std::atomic<uint64_t> s_recoveries;

  mutable std::mutex m_lock;
  bool m_first = true;
  Reading m_last;
  uint64_t m_lastFrames = 0;
  uint64_t m_recoveriesAtStart = 0;
  Sample m_latest;
  int m_sinceRecorded = 0;
  int m_recorded = 0;
};
