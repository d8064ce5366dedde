// Plays arbitrary bytes as the QRN broker's replies to the viewer's exchange:
// each receive takes the next bytes of the input; when they run out the
// broker has closed the connection.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "session/PlovernestProperties.h"
#include "session/QRNConnection.h"
#include "base/log/AppLog.h"

namespace {

class ScriptedBroker : public QrnChannel {
public:
  ScriptedBroker(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}
  long send(const void *, size_t n) override { return static_cast<long>(n); }
  long receive(void *buffer, size_t n) override {
    if (m_size - m_pos < n) return 0;
    std::memcpy(buffer, m_data + m_pos, n);
    m_pos += n;
    return static_cast<long>(n);
  }

private:
  const uint8_t *m_data;
  size_t m_size;
  size_t m_pos = 0;
};

}  // namespace

// Keeps every file the code under test touches in /tmp (the replay runner
// calls no initialiser, so the first input does it).
// Results are kept here so the work is not optimised away.
static volatile size_t g_sink = 0;

static bool setUpOnce() {
  setenv("PLOVERNEST_HOME", "/tmp/tirv-fuzz-session", 1);
  setenv("PLOVERNEST_SETTINGS", "/tmp/tirv-fuzz-session/settings.conf", 1);
  setAppLogEnabled(false);
  return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = setUpOnce();
  (void)ready;
  static CPlovernestProperties *props = new CPlovernestProperties();
  uint8_t ticket[qrn::kTicketFieldSize] = "TICKET";
  ScriptedBroker broker(data, size);
  QrnExchange exchange(broker, *props, [](int percent) { g_sink = g_sink + static_cast<size_t>(percent); });
  try {
    exchange.run(ticket);
    g_sink = g_sink + props->ap2pAddress.get().size() + static_cast<size_t>(props->ap2pPort.load());
  } catch (const QrnError &e) {
    g_sink = g_sink + e.text().size();
  }
  return 0;
}
