// The bare decoding cost of a recorded screen stream: the channel-2 bytes a
// probe session received (tirvalescope-probe --record FILE) are decoded
// again from memory, without network, threads or listener. Each iteration
// replays the whole stream with fresh decoders, since Tight and ZRLE keep
// their inflate state from rectangle to rectangle.
//
//   bench_core_decode --recording tight=/tmp/tight.rec --recording zrle=/tmp/zrle.rec
//
// Reports per stream: frames (updates) per second of decoding and the
// decoding time of one frame.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "core/RfbHandshake.h"
#include "decoding/DecoderStore.h"
#include "decoding/FrameBuffer.h"
#include "decoding/MemoryInputStream.h"
#include "decoding/RectangleProcessor.h"
#include "base/log/LogWriter.h"

namespace {

constexpr char kMagic[8] = {'T', 'I', 'R', 'V', 'R', 'E', 'C', '1'};
constexpr size_t kHeaderSize = 28;

struct Recording {
  std::string name;
  Dimension dimension;
  PixelFormat pf;
  std::vector<uint8_t> stream;
};

class Setter : public FrameBufferPropertiesSetter {
public:
  Setter(FrameBuffer &a, FrameBuffer &b) : m_a(a), m_b(b) {}
  void setFbProperties(const Dimension &d, const PixelFormat &pf) override {
    if (!m_a.setProperties(d, pf) || !m_b.setProperties(d, pf)) throw Exception(std::string("frame buffer refused"));
    m_a.fillWithColor(0, 0, 0);
    m_b.fillWithColor(0, 0, 0);
  }

private:
  FrameBuffer &m_a, &m_b;
};

bool load(const std::string &name, const std::string &path, Recording &r) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::vector<uint8_t> bytes;
  uint8_t buf[1 << 16];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  std::fclose(f);
  if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), kMagic, 8) != 0) return false;
  r.name = name;
  r.dimension = Dimension(bytes[8] << 8 | bytes[9], bytes[10] << 8 | bytes[11]);
  MemoryInputStream header(bytes.data() + 12, 16);
  DataInputStream in(&header);
  r.pf = RfbHandshake::readPixelFormat(&in, nullptr);
  r.stream.assign(bytes.begin() + kHeaderSize, bytes.end());
  return true;
}

// Decodes the whole stream once; returns the number of updates.
uint64_t replay(const Recording &r, LogWriter &log) {
  FrameBuffer decodingFb, sharedFb;
  LocalMutex fbLock;
  DecoderStore store(&log);
  store.registerDefaultDecoders();
  Setter setter(decodingFb, sharedFb);
  setter.setFbProperties(r.dimension, r.pf);
  RectangleProcessor processor(&log, &store, &decodingFb, &sharedFb, &fbLock, nullptr, &setter);
  MemoryInputStream memory(r.stream);
  DataInputStream in(&memory);
  uint64_t updates = 0;
  try {
    while (memory.remaining() > 0) {
      uint8_t type = in.readByte();
      if (type == 0) {
        in.readByte();
        processor.processRectangles(&in, in.readU16());
        ++updates;
      } else if (type == 1) {
        in.readByte();
        in.readU16();
        in.skip(size_t(in.readU16()) * 6);
      } else {
        break;
      }
    }
  } catch (const EOFException &) {
    // The recording ends inside the update that was arriving at the stop.
  }
  return updates;
}

void BM_DecodeRecording(benchmark::State &state, const Recording *r) {
  LogWriter log;
  uint64_t updates = 0;
  for (auto _ : state) updates = replay(*r, log);
  state.SetItemsProcessed(int64_t(updates) * state.iterations());
  state.SetBytesProcessed(int64_t(r->stream.size()) * state.iterations());
  state.counters["frames"] = double(updates);
  state.counters["ms_per_frame"] = benchmark::Counter(double(updates) * 1e-3, benchmark::Counter::kIsIterationInvariantRate |
                                                                                  benchmark::Counter::kInvert);
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::unique_ptr<Recording>> recordings;
  std::vector<char *> rest;
  rest.push_back(argv[0]);
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--recording" && i + 1 < argc) {
      std::string spec = argv[++i];
      size_t eq = spec.find('=');
      std::string name = eq == std::string::npos ? spec : spec.substr(0, eq);
      std::string path = eq == std::string::npos ? spec : spec.substr(eq + 1);
      auto r = std::make_unique<Recording>();
      if (!load(name, path, *r)) {
        std::fprintf(stderr, "bench_core_decode: cannot read recording %s\n", path.c_str());
        return 2;
      }
      recordings.push_back(std::move(r));
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (recordings.empty()) {
    std::fprintf(stderr, "usage: bench_core_decode --recording NAME=FILE ... [benchmark options]\n"
                         "(record with tirvalescope-probe --record FILE; see bench/core/probe_bench.sh)\n");
    return 0;
  }
  for (const auto &r : recordings)
    benchmark::RegisterBenchmark(("decode/" + r->name).c_str(), BM_DecodeRecording, r.get())
        ->Unit(benchmark::kMillisecond);
  int n = int(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
