#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "session/report/ReportEvents.h"
#include "session/report/SessionRecord.h"

// The session's report: one record per viewer process, rendered to a page
// and a JSON file when the session ends. The parts of the program tell it
// what happened through the functions of namespace sessionreport below; they
// do nothing while no report is open, so tests and tools without one pay
// nothing.
namespace sessionreport {

// The setting naming the report folder; its default is "Reports/" in the
// program's home folder (the documents base, PLOVERNEST_HOME where set).
constexpr const char *kFolderSetting = "vSessionReportFolder";
std::string defaultFolder();
// The setting's folder, else the default (always ends with '/').
std::string folder();

// Opens this process's record and makes it the one the functions below
// write to; ends it (rendering the report) when it goes.
class SessionReport {
public:
  // Renders first the records in folder whose writers died without ending
  // them, then opens this session's record.
  explicit SessionReport(const std::string &folder = sessionreport::folder());
  ~SessionReport();
  SessionReport(const SessionReport &) = delete;
  SessionReport &operator=(const SessionReport &) = delete;

  // Writes the end event (with the input counts), closes the record and
  // renders the report. Later calls do nothing.
  void end(const std::string &reason);

  const std::string &recordPath() const { return m_record.path(); }
  std::string htmlPath() const;

  // Renders every record of folder that no live process holds and that has
  // no page yet; returns how many.
  static int renderLeftovers(const std::string &folder);

private:
  SessionRecord m_record;
  bool m_ended = false;
};

}  // namespace sessionreport
