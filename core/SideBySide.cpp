#include "core/SideBySide.h"

#include <atomic>
#include <exception>
#include <thread>

void runSideBySide(const std::function<void()> &first, const std::function<void()> &abortFirst,
                   const std::function<void()> &second, const std::function<void()> &abortSecond) {
  std::exception_ptr failure[2];
  std::atomic<int> firstFailed{-1};
  auto run = [&](int side, const std::function<void()> &body, const std::function<void()> &abortOther) {
    try {
      body();
    } catch (...) {
      failure[side] = std::current_exception();
      int none = -1;
      if (firstFailed.compare_exchange_strong(none, side)) {
        try {
          abortOther();
        } catch (...) {
          // the other side ends with its own failure or its own success
        }
      }
    }
  };
  std::thread other([&] { run(1, second, abortFirst); });
  run(0, first, abortSecond);
  other.join();
  const int winner = firstFailed.load();
  if (winner >= 0) std::rethrow_exception(failure[winner]);
}
