#pragma once

#include <cstddef>
#include <cstdint>

#include "core/mobile/MobileProtocol.h"

class CoreEventsAdapter;
class DataInputStream;
class MobilePauseControl;
class ToolReportSinks;

// What became of one server message 200.
enum class MobileReadResult {
  Delivered,  // the listener operation of the subtype was called
  Ignored,    // a subtype the viewer does not use; payload read and dropped
  Malformed,  // payload shorter than the subtype's fields; dropped with a log line
  Oversized,  // payload over kMaxPayloadSize; skipped unread with a log line
  Rejected,   // the listener could not take it (a non-core error); dropped with a log line
};

// Reads the device's mobile-extension messages from channel 1 and hands each
// to its listener operation, or, for the reports the tool pages consume, to
// every tool-report sink. Runs on the core thread.
class MobileExtensionReader {
public:
  // reports may be null (the tool reports are then read and dropped).
  MobileExtensionReader(CoreEventsAdapter &listener, MobilePauseControl &pause, ToolReportSinks *reports = nullptr);

  // Reads the rest of one server message 200 (the type byte is already
  // consumed): subtype, reserved u16, length, payload; then decodes it.
  // Every payload byte is read, so the stream stays in step whatever the
  // outcome. Stream failures (IOException) propagate, as do core exceptions
  // thrown by the listener.
  MobileReadResult readMessage(DataInputStream &input);

  // Decodes a payload that has already been read.
  MobileReadResult dispatch(uint8_t subtype, const uint8_t *payload, size_t length);

private:
  MobileReadResult deliver(uint8_t subtype, const uint8_t *payload, size_t length);

  template <class F> void report(F &&f);

  CoreEventsAdapter &m_listener;
  ToolReportSinks *m_reports;
  MobilePauseControl &m_pause;
};
