// Throughput of the encrypted channel over loopback: framed mode against a
// plain socket, and the bare AES-128-CFB speed on one core as the floor.
#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

#include "core/ChannelCrypto.h"
#include "core/KeyPairPool.h"
#include "base/Exception.h"
#include "core/SocketIPv4.h"
#include "sim/net/PeerSocket.h"

namespace {

// The viewer's socket sends `size`-byte messages; the peer reads them all
// through the same mode and acknowledges each batch with one byte.
void runLoopback(benchmark::State &state, bool encrypted) {
  const size_t size = static_cast<size_t>(state.range(0));
  const size_t batch = std::max<size_t>(1, (4u << 20) / size);  // ~4 MiB per round
  PeerListener listener;
  SocketIPv4 client;
  client.connect("127.0.0.1", listener.port());
  client.setNoDelay();
  auto peer = listener.acceptFor(5000);
  if (encrypted) {
    std::thread t([&] { peer->answerKeyExchange(); });
    client.keyExchange();
    t.join();
    client.setFramed();
    peer->setFramed();
  }
  std::vector<uint8_t> msg(size, 0x5A);
  bool running = true;
  std::thread reader([&] {
    std::vector<uint8_t> buf(size);
    try {
      while (running) {
        for (size_t i = 0; i < batch; ++i) peer->readFully(buf.data(), size);
        uint8_t ack = 1;
        peer->writeFully(&ack, 1);
      }
    } catch (const Exception &) {
    }
  });
  for (auto _ : state) {
    for (size_t i = 0; i < batch; ++i) {
      size_t done = 0;
      while (done < size) done += std::min(client.send(msg.data() + done, size - done), size - done);
    }
    uint8_t ack;
    client.receive(&ack, 1);
  }
  running = false;
  client.shutdownQuietly();
  reader.join();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * batch * size));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * batch));
}

void BM_FramedLoopback(benchmark::State &state) { runLoopback(state, true); }
void BM_PlainLoopback(benchmark::State &state) { runLoopback(state, false); }

void BM_BareAesCfb(benchmark::State &state) {
  const size_t size = static_cast<size_t>(state.range(0));
  channelcrypto::KeyMaterial km;
  channelcrypto::parseKeyText(std::string(64, 'a'), km);
  std::vector<uint8_t> in(size, 1), out(size);
  for (auto _ : state) {
    channelcrypto::aesCfbEncrypt(km, in.data(), out.data(), size);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

// What one exchange waits for before its first byte: a pair made on the
// spot against one taken ready from the pool (the pool's workers make the
// next one meanwhile; the floor is the take alone).
void BM_KeyPairMadeOnTheSpot(benchmark::State &state) {
  for (auto _ : state) benchmark::DoNotOptimize(channelcrypto::RsaKeyPair::generate());
}

void BM_KeyPairTakenReady(benchmark::State &state) {
  KeyPairPool pool(5, 3);
  for (auto _ : state) {
    state.PauseTiming();
    pool.waitReady(5);
    state.ResumeTiming();
    benchmark::DoNotOptimize(pool.take());
  }
}

BENCHMARK(BM_KeyPairMadeOnTheSpot)->UseRealTime()->Iterations(20);
BENCHMARK(BM_KeyPairTakenReady)->UseRealTime()->Iterations(20);
BENCHMARK(BM_FramedLoopback)->Arg(65536)->Arg(20)->UseRealTime();
BENCHMARK(BM_PlainLoopback)->Arg(65536)->Arg(20)->UseRealTime();
BENCHMARK(BM_BareAesCfb)->Arg(65536)->Arg(20);

}  // namespace

BENCHMARK_MAIN();
