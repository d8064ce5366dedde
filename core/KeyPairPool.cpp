#include "core/KeyPairPool.h"

namespace {
std::mutex g_installedMutex;
std::shared_ptr<KeyPairPool> g_installed;
}  // namespace

KeyPairPool::KeyPairPool(size_t stock, size_t workers) : m_stock(stock) {
  m_workers.reserve(workers);
  for (size_t i = 0; i < workers; ++i) m_workers.emplace_back([this] { work(); });
}

KeyPairPool::~KeyPairPool() {
  {
    std::lock_guard<std::mutex> g(m_mutex);
    m_stopping = true;
  }
  m_workCv.notify_all();
  m_readyCv.notify_all();
  for (std::thread &t : m_workers) t.join();
}

void KeyPairPool::work() {
  std::unique_lock<std::mutex> l(m_mutex);
  while (!m_stopping) {
    // Enough ready or in the making for the stock and for every caller waiting.
    if (m_ready.size() + m_making >= m_stock + m_waiting) {
      m_workCv.wait(l);
      continue;
    }
    ++m_making;
    l.unlock();
    std::unique_ptr<channelcrypto::RsaKeyPair> pair;
    try {
      pair = channelcrypto::RsaKeyPair::generate();
    } catch (...) {
      // Left to the caller: take() makes its own when none comes.
    }
    l.lock();
    --m_making;
    if (pair) m_ready.push_back(std::move(pair));
    m_readyCv.notify_all();
  }
}

std::unique_ptr<channelcrypto::RsaKeyPair> KeyPairPool::take() {
  std::unique_lock<std::mutex> l(m_mutex);
  if (m_ready.empty() && !m_stopping && !m_workers.empty()) {
    ++m_waiting;
    m_workCv.notify_one();
    m_readyCv.wait(l, [this] { return !m_ready.empty() || m_stopping; });
    --m_waiting;
  }
  if (m_ready.empty()) {
    l.unlock();
    return channelcrypto::RsaKeyPair::generate();
  }
  std::unique_ptr<channelcrypto::RsaKeyPair> pair = std::move(m_ready.front());
  m_ready.pop_front();
  l.unlock();
  m_workCv.notify_one();  // one more to make up the stock
  return pair;
}

size_t KeyPairPool::readyCount() const {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_ready.size();
}

void KeyPairPool::waitReady(size_t count) const {
  std::unique_lock<std::mutex> l(m_mutex);
  m_readyCv.wait(l, [&] { return m_ready.size() >= count || m_stopping; });
}

void KeyPairPool::install(std::shared_ptr<KeyPairPool> pool) {
  std::shared_ptr<KeyPairPool> old;
  {
    std::lock_guard<std::mutex> g(g_installedMutex);
    old = std::move(g_installed);
    g_installed = std::move(pool);
  }
  // The old pool's workers are joined here, outside the lock, unless a
  // caller still holds it; then the last holder joins them.
}

std::shared_ptr<KeyPairPool> KeyPairPool::installed() {
  std::lock_guard<std::mutex> g(g_installedMutex);
  return g_installed;
}

std::unique_ptr<channelcrypto::RsaKeyPair> takeFreshKeyPair() {
  if (std::shared_ptr<KeyPairPool> pool = KeyPairPool::installed()) return pool->take();
  return channelcrypto::RsaKeyPair::generate();
}
