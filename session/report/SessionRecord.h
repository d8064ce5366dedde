#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

// The session's event record: one JSON object a line, appended as the
// session runs and written with one system call per line, so a crash or a
// killed process loses at most the event being written. The file is the
// owner's only (0600) and stays locked (flock) while the record is open, so
// a later start can tell a record whose writer died from a live one.
//
// A record that cannot be written (no folder, full disk) writes one log
// line and drops the rest: the session never waits for its record.
// Thread-safe.
class SessionRecord {
public:
  // A new record file in folder (made 0700 when missing), named after the
  // local start time and the process.
  explicit SessionRecord(const std::string &folder);
  // A record written to path (tests point it at a device such as a full disk).
  static SessionRecord atPath(const std::string &path);
  SessionRecord(SessionRecord &&other) noexcept;
  SessionRecord(const SessionRecord &) = delete;
  SessionRecord &operator=(const SessionRecord &) = delete;
  ~SessionRecord();

  // Appends the event with its "time" (local ISO 8601 with milliseconds)
  // and its "event" kind set.
  void append(const std::string &kind, nlohmann::json event = nlohmann::json::object());
  // Ends the record: closes the file and gives up its lock.
  void close();

  const std::string &path() const { return m_path; }
  // A write or the opening failed; nothing more is written.
  bool failed() const;

  // The file name suffix of a record.
  static constexpr const char *kSuffix = ".jsonl";
  // "2024-01-31T12:34:56.789+0900" for the current time.
  static std::string nowText();

private:
  struct AtPath {};
  SessionRecord(AtPath, const std::string &path);
  void openFile();
  void holdFile();
  void fail(const char *what, int error);

  mutable std::mutex m_lock;
  std::string m_path;
  int m_fd = -1;
  bool m_failed = false;
};
