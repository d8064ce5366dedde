// Throughput of the encrypted channel over loopback: framed mode against a
// plain socket, and the bare AES-128-CFB speed on one core as the floor.
#include <benchmark/benchmark.h>

#include <cstdlib>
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

// One pass of AES-128-CFB over a whole buffer of `MiB` mebibytes, one cipher
// object, no restart: the least any transfer of that size costs on each
// side (encryption, whose blocks chain, is the slower of the two).
template <bool kEncrypt>
void BM_CfbPass(benchmark::State &state) {
  const size_t size = static_cast<size_t>(state.range(0)) << 20;
  channelcrypto::KeyMaterial km;
  channelcrypto::parseKeyText(std::string(64, 'a'), km);
  std::vector<uint8_t> in(size, 1), out(size);
  for (auto _ : state) {
    if (kEncrypt) channelcrypto::aesCfbEncrypt(km, in.data(), out.data(), size);
    else channelcrypto::aesCfbDecrypt(km, in.data(), out.data(), size);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
// File data's 4096-byte pieces, each encrypted on its own from the IV, at a
// 16-byte boundary (0) or 4 bytes past one (4, where a frame's length would
// put them): why the sending side keeps the pieces aligned.
void BM_CfbPiecesAt(benchmark::State &state) {
  const size_t offset = static_cast<size_t>(state.range(0)), piece = 4096, pieces = 1024;
  channelcrypto::KeyMaterial km;
  channelcrypto::parseKeyText(std::string(64, 'a'), km);
  channelcrypto::CfbCipher cfb(km);
  std::vector<uint8_t> buf(pieces * (piece + 16) + 16, 1);
  for (auto _ : state) {
    for (size_t i = 0; i < pieces; ++i) {
      uint8_t *p = buf.data() + i * (piece + 16) + offset;
      cfb.encrypt(p, p, piece);
    }
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pieces * piece));
}
BENCHMARK(BM_CfbPiecesAt)->Arg(0)->Arg(4);

void BM_CfbPassEncrypt(benchmark::State &state) { BM_CfbPass<true>(state); }
void BM_CfbPassDecrypt(benchmark::State &state) { BM_CfbPass<false>(state); }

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
// The pass's size: TIRV_CFB_PASS_MIB (default 256), so that a whole-program
// transfer bench can take its floor at its own size.
const int64_t kPassMiB = [] {
  const char *e = std::getenv("TIRV_CFB_PASS_MIB");
  long v = e ? std::atol(e) : 0;
  return int64_t(v > 0 && v <= 4096 ? v : 256);
}();
BENCHMARK(BM_CfbPassEncrypt)->Arg(kPassMiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CfbPassDecrypt)->Arg(kPassMiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
