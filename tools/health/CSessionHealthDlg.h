#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <QPointer>
#include <QTimer>

#include "session/health/SessionHealth.h"
#include "ui/CSkinDialog.h"

class QLabel;

// "Session Health": the session's figures, live, in a small modeless
// window: frames painted per second, the update round trip, bytes per
// second each way, the encodings in use, the relay's round-trip time and
// the recoveries so far. It reads the newest sample once a second and
// never touches the screen road itself.
class CSessionHealthDlg : public CSkinDialog {
  Q_OBJECT
public:
  using SampleSource = std::function<SessionHealth::Sample()>;

  explicit CSessionHealthDlg(SampleSource source, QWidget *parent = nullptr);

  // Brings the window in slot forward, or makes one and shows it.
  static CSessionHealthDlg *open(QPointer<CSessionHealthDlg> &slot, SampleSource source, QWidget *parent);

  // The figures of a sample as the window shows them: (label, value), in
  // the session's language.
  static std::vector<std::pair<std::string, std::string>> figures(const SessionHealth::Sample &sample);

  // Reads the newest sample and shows it (the timer's work).
  void refresh();
  QLabel *valueLabel(int row) const { return m_values.at(static_cast<size_t>(row)); }

private:
  SampleSource m_source;
  QTimer m_timer;
  std::vector<QLabel *> m_labels;
  std::vector<QLabel *> m_values;
};
