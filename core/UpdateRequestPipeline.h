#pragma once

#include <cstdint>

// Counts the frame-buffer update requests the viewer has on their way to the
// server and decides how many may go out. The caller keeps it under its
// update-request lock.
//
// Depth 1 is the one-request flow: a request goes out once the last update
// has arrived (a flag that an update sets and a request clears). A greater
// depth keeps more incremental requests in flight once the first update has
// arrived, so that the server can start the next frame while the last one
// is still on its way. Each request brings at most one update a round trip,
// so the frame rate is bounded by depth / round trip: a 30 fps phone 100 ms
// away needs three (two give at most 20 fps there).
//
// A server may answer two requests with one update. The count of requests
// outstanding is therefore only an upper bound, and every update grants at
// least one request: the flow never waits for an answer that may not come,
// and after an update no more than `depth` requests are outstanding by the
// count (requests are only sent against grants).
class UpdateRequestPipeline {
public:
  static constexpr int kMaxDepth = 4;

  explicit UpdateRequestPipeline(int depth = 1) { setDepth(depth); }

  // Clamped to 1..kMaxDepth.
  void setDepth(int depth) { m_depth = depth < 1 ? 1 : depth > kMaxDepth ? kMaxDepth : depth; }
  int depth() const { return m_depth; }

  // An update arrived: one outstanding request is answered, and enough
  // requests are granted to fill the window again (at least one).
  void onUpdate() {
    if (m_outstanding > 0) --m_outstanding;
    const int window = m_depth;
    m_grants = window > m_outstanding + 1 ? window - m_outstanding : 1;
  }

  // Takes one grant for a request about to be sent; false when none is due.
  bool take() {
    if (m_grants == 0) return false;
    --m_grants;
    ++m_outstanding;
    return true;
  }

  // A pixel-format change must not go out while an update may still come in
  // the old format: in the pipelined flow it waits until no request is
  // outstanding. (The one-request flow sends its requests only when nothing
  // is outstanding.)
  bool mustDrainBeforeFormatChange() const { return m_depth > 1 && m_outstanding > 0; }

  // Nothing has come in for a while, with a request granted but held: no
  // update is on its way, whatever the count says (the server answered two
  // requests with one update, or waits for a change).
  void forgetOutstanding() { m_outstanding = 0; }

  int outstanding() const { return m_outstanding; }
  int grants() const { return m_grants; }

private:
  int m_depth = 1;
  int m_outstanding = 0;
  // The first request (full) is due from the start.
  int m_grants = 1;
};
