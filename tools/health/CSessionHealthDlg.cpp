/*
 * Turns samples of a session into rows of text. The constructor builds label pairs at fixed
 * positions and starts a timer; each tick runs refresh, which pulls a sample from the supplied
 * source, has figures format it and writes the result into the labels by position. The order of
 * the rows therefore comes from figures alone.
 */
#include "tools/health/CSessionHealthDlg.h"

#include <QLabel>

#include <cstdio>

#include "resources/strings/StringTable.h"

namespace {
constexpr int kWidth = 380;
constexpr int kMargin = 14;
constexpr int kRowHeight = 24;
constexpr int kLabelWidth = 190;
constexpr int kRefreshMs = 1000;

constexpr int kTextTitle = 62100;
constexpr int kTextFps = 62101;
constexpr int kTextRoundTrip = 62102;
constexpr int kTextBytesIn = 62103;
constexpr int kTextBytesOut = 62104;
constexpr int kTextEncodings = 62105;
constexpr int kTextRelay = 62106;
constexpr int kTextRecoveries = 62107;
constexpr int kTextNotMeasurable = 62108;
constexpr int kTextNotConnected = 62109;
constexpr size_t kRows = 7;

std::string number(double v, int decimals) {
  char out[48];
  std::snprintf(out, sizeof out, "%.*f", decimals, v);
  return out;
}

// 1234567 -> "1.2 MB/s"; below a kilobyte in bytes.
std::string rate(double bytesPerSecond) {
  // The unit is picked before rounding, so 999960 shows as "1000.0 kB/s".
  if (bytesPerSecond >= 1e6) return number(bytesPerSecond / 1e6, 1) + " MB/s";
  if (bytesPerSecond >= 1e3) return number(bytesPerSecond / 1e3, 1) + " kB/s";
  return number(bytesPerSecond, 0) + " B/s";
}
}  // namespace

CSessionHealthDlg::CSessionHealthDlg(SampleSource source, QWidget *parent)
    : CSkinDialog(QString::fromStdString(loadString(kTextTitle)), parent), m_source(std::move(source)) {
  setModal(false);
  // Below the title band this adds 2 * 14 + 7 * 24 = 196 pixels; a new row in figures needs kRows
  // raised too.
  resize(kWidth, kTitleBandHeight + 2 * kMargin + int(kRows) * kRowHeight);
  const QString style = QStringLiteral("color: #00185d; background: transparent;");
  for (size_t i = 0; i < kRows; ++i) {
    const int top = kTitleBandHeight + kMargin + int(i) * kRowHeight;
    auto *label = new QLabel(this);
    label->setFont(uiFont(12));
    label->setStyleSheet(style);
    label->setGeometry(kMargin, top, kLabelWidth, kRowHeight);
    auto *value = new QLabel(this);
    value->setFont(uiFont(12, true));
    value->setStyleSheet(style);
    value->setGeometry(kMargin + kLabelWidth, top, kWidth - 2 * kMargin - kLabelWidth, kRowHeight);
    // Plain text keeps QLabel from detecting rich text, so markup characters in a value appear
    // literally.
    value->setTextFormat(Qt::PlainText);
    label->setTextFormat(Qt::PlainText);
    m_labels.push_back(label);
    m_values.push_back(value);
  }
  m_timer.setInterval(kRefreshMs);
  connect(&m_timer, &QTimer::timeout, this, &CSessionHealthDlg::refresh);
  m_timer.start();
  // Fills the rows at once, since the first tick comes only after a full interval.
  refresh();
}

CSessionHealthDlg *CSessionHealthDlg::open(QPointer<CSessionHealthDlg> &slot, SampleSource source, QWidget *parent) {
  // The QPointer turns null once the window is destroyed, which WA_DeleteOnClose brings about on
  // closing, so the next call builds a new one. While a window exists, the source and parent
  // passed in are ignored.
  if (!slot) {
    slot = new CSessionHealthDlg(std::move(source), parent);
    slot->setAttribute(Qt::WA_DeleteOnClose);
  }
  slot->show();
  slot->raise();
  slot->activateWindow();
  return slot;
}

std::vector<std::pair<std::string, std::string>> CSessionHealthDlg::figures(const SessionHealth::Sample &s) {
  const std::string notConnected = loadString(kTextNotConnected);
  const std::string notMeasurable = loadString(kTextNotMeasurable);
  auto live = [&](const std::string &v) { return s.connected ? v : notConnected; };
  std::string encodings;
  for (const std::string &e : s.encodings) encodings += (encodings.empty() ? "" : ", ") + e;
  // A negative round trip counts as not measured: the update figure becomes "-", the relay figure
  // its own text. Recoveries bypass live, so their count stays visible without a connection.
  return {
      {loadString(kTextFps), live(number(s.framesPerSecond, 1))},
      {loadString(kTextRoundTrip), live(s.roundTripMs >= 0 ? number(s.roundTripMs, 1) + " ms" : std::string("-"))},
      {loadString(kTextBytesIn), live(rate(s.bytesInPerSecond))},
      {loadString(kTextBytesOut), live(rate(s.bytesOutPerSecond))},
      {loadString(kTextEncodings), live(encodings.empty() ? std::string("-") : encodings)},
      {loadString(kTextRelay), live(s.relayRoundTripMs >= 0 ? number(s.relayRoundTripMs, 1) + " ms" : notMeasurable)},
      {loadString(kTextRecoveries), std::to_string(s.recoveries)},
  };
}

void CSessionHealthDlg::refresh() {
  // An empty source gives a default sample instead of a call that would throw.
  const auto rows = figures(m_source ? m_source() : SessionHealth::Sample{});
  for (size_t i = 0; i < rows.size() && i < m_values.size(); ++i) {
    m_labels[i]->setText(QString::fromStdString(rows[i].first));
    m_values[i]->setText(QString::fromStdString(rows[i].second));
  }
}
