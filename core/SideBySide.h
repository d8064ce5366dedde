#pragma once

#include <functional>

// Runs two openings at once: `first` on the calling thread, `second` on a
// thread of its own, joined before this returns on every path. The first
// failure wins: it aborts the other side (so that side stops waiting on a
// peer) and is rethrown here; what the abort then makes the other side throw
// is not reported. Returns normally when neither threw.
void runSideBySide(const std::function<void()> &first, const std::function<void()> &abortFirst,
                   const std::function<void()> &second, const std::function<void()> &abortSecond);
