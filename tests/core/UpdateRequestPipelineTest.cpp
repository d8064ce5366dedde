#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/UpdateRequestPipeline.h"

namespace {

// Sends every granted request; how many went out.
int sendAll(UpdateRequestPipeline &p) {
  int n = 0;
  while (p.take()) ++n;
  return n;
}

TEST(UpdateRequestPipeline, GrantsPerUpdateInBothFlows) {
  // Each step: an update arrives ('u'), or the updates are paused through
  // it ('p': the update arrives, nothing is sent); then the granted requests
  // go out (not after 'p'). The figures are the requests sent per step, the
  // first being the full request at the start.
  struct Case {
    const char *name;
    int depth;
    std::string steps;
    std::vector<int> sent;
  } cases[] = {
      {"one request: one per update", 1, "uuu", {1, 1, 1, 1}},
      {"two in flight: the second after the first update", 2, "uuuu", {1, 2, 1, 1, 1}},
      {"one request: a paused update owes one", 1, "upu", {1, 1, 0, 1}},
      {"two in flight: updates while paused refill both", 2, "uppu", {1, 2, 0, 0, 2}},
      {"two in flight: one paused update owes one, then two", 2, "upuu", {1, 2, 0, 2, 1}},
      {"three in flight: all three after the first update", 3, "uuu", {1, 3, 1, 1}},
      {"four in flight: updates while paused refill all four", 4, "uppu", {1, 4, 0, 0, 3}},
  };
  for (const Case &c : cases) {
    UpdateRequestPipeline p(c.depth);
    std::vector<int> sent{sendAll(p)};
    for (char step : c.steps) {
      p.onUpdate();
      if (step == 'p') {
        sent.push_back(0);
        continue;
      }
      sent.push_back(sendAll(p));
      EXPECT_LE(p.outstanding(), c.depth) << c.name;
    }
    EXPECT_EQ(sent, c.sent) << c.name;
  }
}

TEST(UpdateRequestPipeline, AServerThatAnswersTwoRequestsAtOnceNeverLeavesItWaiting) {
  // The server answers whatever it holds with one update. Every update must
  // still grant a request, or the server would hold none and the picture
  // stop; and the count never grows past the depth.
  UpdateRequestPipeline p(2);
  int held = sendAll(p);
  for (int i = 0; i < 50; ++i) {
    ASSERT_GT(held, 0);
    held = 0;  // one update answers all of them
    p.onUpdate();
    held += sendAll(p);
    EXPECT_GE(held, 1);
    EXPECT_LE(p.outstanding(), 2);
  }
}

TEST(UpdateRequestPipeline, AFormatChangeWaitsForTheUpdatesInFlight) {
  UpdateRequestPipeline one(1), two(2);
  for (UpdateRequestPipeline *p : {&one, &two}) {
    sendAll(*p);
    p->onUpdate();
    sendAll(*p);
  }
  // The one-request flow sends only when nothing is outstanding.
  EXPECT_FALSE(one.mustDrainBeforeFormatChange());
  // Two were sent after the first update: wait for both answers.
  EXPECT_TRUE(two.mustDrainBeforeFormatChange());
  two.onUpdate();
  EXPECT_TRUE(two.mustDrainBeforeFormatChange());
  two.onUpdate();
  EXPECT_FALSE(two.mustDrainBeforeFormatChange());
  EXPECT_EQ(two.grants(), 2);
  // A quiet channel clears a count the server will never answer.
  two.take();
  EXPECT_TRUE(two.mustDrainBeforeFormatChange());
  two.forgetOutstanding();
  EXPECT_FALSE(two.mustDrainBeforeFormatChange());
}

TEST(UpdateRequestPipeline, DepthIsOneToFour) {
  for (int asked : {-3, 0, 1, 2, 3, 4, 5, 100}) {
    UpdateRequestPipeline p(asked);
    EXPECT_EQ(p.depth(), asked <= 1 ? 1 : asked >= 4 ? 4 : asked) << asked;
  }
}

}  // namespace
