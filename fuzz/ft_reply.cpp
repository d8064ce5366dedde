// Feeds arbitrary bytes to the file-transfer reply parsers as the device's
// answers: listings, storage listings and the current folder. The first
// byte picks the parser.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/Exception.h"
#include "filetransfer/FtWire.h"

namespace {
class Source : public ftwire::ByteSource {
public:
  Source(const uint8_t *d, size_t n) : m_d(d), m_n(n) {}
  void read(void *out, size_t n) override {
    if (n > m_n - m_pos) throw IOException(std::string("short"));
    if (n) memcpy(out, m_d + m_pos, n);
    m_pos += n;
  }

private:
  const uint8_t *m_d;
  size_t m_n, m_pos = 0;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  Source in(data + 1, size - 1);
  try {
    switch (data[0] % 3) {
      case 0: {
        std::vector<ftwire::Entry> entries;
        ftwire::readListing(in, entries);
        for (auto &e : entries) ftwire::displayName(e.name);
        break;
      }
      case 1: {
        std::vector<ftwire::Storage> storages;
        ftwire::readStorages(in, storages);
        break;
      }
      default: {
        std::string path;
        ftwire::readCurrentFolder(in, path);
        break;
      }
    }
  } catch (const IOException &) {
  }
  return 0;
}
