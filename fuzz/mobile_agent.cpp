// libFuzzer target: the simulated phone's handling of the viewer's device
// commands (client messages 200 to 204), replies included.
#include <cstdint>
#include <cstring>

#include "core/Exception.h"
#include "core/Streams.h"
#include "session/log/AppLog.h"
#include "sim/mobile/MobileAgent.h"

namespace {

class MemoryInput : public InputStream {
public:
  MemoryInput(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}
  size_t read(void *buffer, size_t n) override {
    if (m_pos >= m_size) throw EOFException();
    size_t k = n < m_size - m_pos ? n : m_size - m_pos;
    memcpy(buffer, m_data + m_pos, k);
    m_pos += k;
    return k;
  }

private:
  const uint8_t *m_data;
  size_t m_size;
  size_t m_pos = 0;
};

class NullOutput : public OutputStream {
public:
  size_t write(const void *, size_t n) override { return n; }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  setAppLogEnabled(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  MemoryInput source(data, size);
  DataInputStream in(&source);
  NullOutput sink;
  RfbOutputGate gate(&sink);
  MobileAgent agent(gate);
  agent.setPartSize(3);
  try {
    for (;;) agent.handleClientMessage(in.readByte(), in);
  } catch (const Exception &) {
    // End of input.
  }
  return 0;
}
