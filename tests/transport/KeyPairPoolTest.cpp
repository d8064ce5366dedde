#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/KeyPairPool.h"

namespace {

// Every pair handed out is one nobody else had, whether it was ready, still
// being made, or made by the caller; the pool makes up its stock again.
TEST(KeyPairPool, HandsOutEachPairOnceAndMakesUpItsStock) {
  struct Case {
    const char *name;
    size_t stock, workers, takers, takesEach;
  };
  const Case cases[] = {
      {"one taker, more than the stock", 3, 2, 1, 7},
      {"four takers at once, as the opening's exchanges", 5, 3, 4, 2},
      {"no workers: every pair made by its caller", 2, 0, 2, 2},
  };
  for (const Case &c : cases) {
    KeyPairPool pool(c.stock, c.workers);
    std::vector<std::vector<std::string>> keys(c.takers);
    std::vector<std::thread> takers;
    for (size_t t = 0; t < c.takers; ++t)
      takers.emplace_back([&, t] {
        for (size_t i = 0; i < c.takesEach; ++i) {
          std::unique_ptr<channelcrypto::RsaKeyPair> pair = pool.take();
          keys[t].push_back(pair ? pair->publicKeyHex() : std::string());
        }
      });
    for (std::thread &t : takers) t.join();
    std::set<std::string> distinct;
    for (const auto &list : keys)
      for (const std::string &k : list) {
        EXPECT_EQ(k.size(), 320u) << c.name;
        distinct.insert(k);
      }
    EXPECT_EQ(distinct.size(), c.takers * c.takesEach) << c.name;
    if (c.workers > 0) {
      pool.waitReady(c.stock);
      EXPECT_EQ(pool.readyCount(), c.stock) << c.name;
    } else {
      EXPECT_EQ(pool.readyCount(), 0u) << c.name;
    }
  }
}

// The installed pool serves takeFreshKeyPair(); once uninstalled, pairs are
// made by the caller, and a pool going away while its workers still make
// pairs joins them.
TEST(KeyPairPool, InstalledPoolServesFreshPairsUntilUninstalled) {
  auto pool = std::make_shared<KeyPairPool>(2, 1);
  pool->waitReady(2);
  KeyPairPool::install(pool);
  std::unique_ptr<channelcrypto::RsaKeyPair> fromPool = takeFreshKeyPair();
  ASSERT_NE(fromPool, nullptr);
  EXPECT_LT(pool->readyCount(), 2u);
  KeyPairPool::install(nullptr);
  EXPECT_EQ(KeyPairPool::installed(), nullptr);
  pool->waitReady(2);
  std::unique_ptr<channelcrypto::RsaKeyPair> made = takeFreshKeyPair();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(pool->readyCount(), 2u);  // not from the uninstalled pool
  EXPECT_NE(made->publicKeyHex(), fromPool->publicKeyHex());
  pool.reset();
  // Destroyed while its three workers are busy making the stock.
  { KeyPairPool busy(6, 3); }
}

}  // namespace
