#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/ChannelCrypto.h"

// RSA key pairs made ahead on worker threads. A pair costs milliseconds of
// prime search, and a session's opening needs five of them one after
// another (the broker's exchange and two on each channel): made while the
// window comes up, they are ready when the exchanges start. Each pair is
// handed out once and never again; the workers make a new one for each
// taken, so a restored session finds its pairs ready too.
class KeyPairPool {
public:
  // Starts `workers` threads at once, which keep `stock` pairs ready.
  KeyPairPool(size_t stock, size_t workers);
  // Stops the workers and joins them; pairs not taken are destroyed.
  ~KeyPairPool();
  KeyPairPool(const KeyPairPool &) = delete;
  KeyPairPool &operator=(const KeyPairPool &) = delete;

  // A pair nobody else has had: a ready one, else the next one a worker
  // finishes, else (the pool is stopping) one made on the calling thread.
  std::unique_ptr<channelcrypto::RsaKeyPair> take();
  // Pairs made and not yet taken.
  size_t readyCount() const;
  // Blocks until `count` (at most the stock) pairs are ready, or the pool stops.
  void waitReady(size_t count) const;

  // The process's pool, installed by the program for as long as it runs;
  // takeFreshKeyPair() draws from it. A take in progress keeps the pool
  // alive, so uninstalling never pulls it from under a caller.
  static void install(std::shared_ptr<KeyPairPool> pool);
  static std::shared_ptr<KeyPairPool> installed();

private:
  void work();

  const size_t m_stock;
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_readyCv;
  std::condition_variable m_workCv;
  std::deque<std::unique_ptr<channelcrypto::RsaKeyPair>> m_ready;
  size_t m_making = 0;
  size_t m_waiting = 0;
  bool m_stopping = false;
  std::vector<std::thread> m_workers;
};

// A fresh key pair for one exchange: from the installed pool, or made here
// when none is installed.
std::unique_ptr<channelcrypto::RsaKeyPair> takeFreshKeyPair();
