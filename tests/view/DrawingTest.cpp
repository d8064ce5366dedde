// The drawing overlay's commands and strokes against a recording sink and
// the program's command registry.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "session/commands/MenuCommands.h"
#include "session/report/SessionReport.h"
#include "session/report/SessionReportRenderer.h"
#include "view/DrawManager.h"
#include "session/commands/CommandIds.h"

namespace {

// Records what DrawManager sends as lines of text, so that each test can compare order and content
// in one vector comparison. Tools are chosen and strokes made either through MenuCommands or by
// direct calls to DrawManager, which answers through the sink's overrides. Delayed steps are
// queued in the sink and run when a test calls passTime, so no test really waits. Tests often
// clear the log after choosing a tool, because that choice itself logs notice 18 and its text. The
// connected and laser flags stand for session state that a test sets by hand.
class Sink : public DrawSink {
public:
  void sendDrawing(uint8_t type, uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2, uint16_t width,
                   uint32_t colour) override {
    // The longest possible line, with five-digit coordinates and width and an eight-digit colour,
    // is under 50 characters, so 64 bytes hold it without truncation.
    char buf[64];
    // The colour is padded to six hex digits, so yellow reads c00FFFF and not cFFFF.
    std::snprintf(buf, sizeof(buf), "draw %d %d,%d %d,%d w%d c%06X", type, x1, y1, x2, y2, width, colour);
    log.push_back(buf);
  }
  void sendAgentNotice(uint32_t n) override { log.push_back("notice " + std::to_string(n)); }
  void showNotice(const std::string &text) override { log.push_back(text); }
  void requestFullRefresh() override { log.push_back("refresh"); }
  // Leaves no trace in the log, so local repaints cannot disturb the exact comparisons.
  void repaintView() override {}
  // Like the window's timer: the step runs later, when the test lets the
  // time pass.
  void runLater(int ms, std::function<void()> f) override {
    log.push_back("wait " + std::to_string(ms));
    timers.push_back(std::move(f));
  }
  void passTime() {
    // Loops until the queue is empty, so a timer that a running step adds also runs in the same
    // call. The case with a second End Draw depends on this.
    while (!timers.empty()) {
      // The step is moved out and erased before it is called, because it may call runLater again
      // and make the vector reallocate under a reference to its element.
      std::function<void()> f = std::move(timers.front());
      timers.erase(timers.begin());
      f();
    }
  }
  void turnLaserOff() override {
    // Logged only when the laser was on, so tests that leave the flag false see no laser line when
    // they choose a tool.
    if (laser) log.push_back("laser 3");
    laser = false;
  }
  bool isSessionConnected() const override { return connected; }

  std::vector<std::string> log;
  std::vector<std::function<void()>> timers;
  bool connected = true;
  bool laser = false;
};

// A 200 x 400 picture of a 400 x 800 frame buffer, centred in a 300-wide view.
ViewScaler scaler() {
  ViewScaler s;
  s.setSourceSize(Dimension(400, 800));
  // The height limits the fit: 400 / 800 gives a scale of 0.5, and the 200 wide picture has 50
  // pixels free on each side. A view point therefore maps to ((x - 50) x 2, y x 2), for example
  // (100, 100) to (100, 200).
  s.setWindow(Rect(0, 0, 300, 400));
  return s;
}

TEST(Drawing, ChoosingAToolFromTheLaserEndsTheLaserFirstAndSetsTheMenu) {
  Sink sink;
  sink.laser = true;
  MenuCommands commands;
  DrawManager draw(&sink);
  draw.registerCommands(commands, false);
  EXPECT_FALSE(commands.state(command::kEndDraw).enabled);
  EXPECT_FALSE(commands.state(command::kRed).enabled);
  // The default width and colour are already checked while their commands are still disabled.
  EXPECT_TRUE(commands.state(command::kNormalThickness).checked);
  EXPECT_TRUE(commands.state(command::kRed).checked);

  ASSERT_TRUE(commands.run(command::kLine));
  EXPECT_EQ(sink.log, (std::vector<std::string>{"laser 3", "notice 18", "The agent started to draw."}));
  EXPECT_TRUE(draw.isDrawing());
  EXPECT_EQ(draw.tool(), DrawManager::Line);
  EXPECT_TRUE(commands.state(command::kEndDraw).enabled);
  EXPECT_TRUE(commands.state(command::kBlue).enabled);
  EXPECT_TRUE(commands.state(command::kLine).checked);

  // A second tool while drawing: no second notice, only the check moves.
  sink.log.clear();
  commands.run(command::kCircle);
  EXPECT_TRUE(sink.log.empty());
  EXPECT_TRUE(commands.state(command::kCircle).checked);
  EXPECT_FALSE(commands.state(command::kLine).checked);

  commands.run(command::kThicker);
  commands.run(command::kYellow);
  // Width and colour travel in separate messages, type 11 and type 12, each leaving the other's
  // field at 0. Red is the lowest byte of the colour, so yellow is 00FFFF and blue FF0000.
  EXPECT_EQ(sink.log, (std::vector<std::string>{"draw 11 0,0 0,0 w8 c000000", "draw 12 0,0 0,0 w0 c00FFFF"}));
  EXPECT_TRUE(commands.state(command::kThicker).checked);
  EXPECT_FALSE(commands.state(command::kNormalThickness).checked);

  sink.log.clear();
  commands.run(command::kDeleteDrawing);
  // Delete Drawing shares the clear message, the 300 ms wait and the refresh with End Draw, but
  // keeps drawing mode and the tool and sends no notice.
  EXPECT_TRUE(draw.isDrawing());
  EXPECT_EQ(draw.tool(), DrawManager::Circle);
  EXPECT_EQ(sink.log, (std::vector<std::string>{"draw 10 0,0 0,0 w0 c000000", "wait 300"}));
  sink.passTime();
  EXPECT_EQ(sink.log, (std::vector<std::string>{"draw 10 0,0 0,0 w0 c000000", "wait 300", "refresh"}));

  sink.log.clear();
  commands.run(command::kEndDraw);
  // The mode ends at once, before the pause is over; only the refresh and notice 17 wait for the
  // timer.
  EXPECT_FALSE(draw.isDrawing());
  sink.passTime();
  EXPECT_EQ(sink.log, (std::vector<std::string>{"draw 10 0,0 0,0 w0 c000000", "wait 300", "refresh", "notice 17",
                                                "The agent stopped to draw."}));
  EXPECT_FALSE(commands.state(command::kEndDraw).enabled);
  EXPECT_FALSE(commands.state(command::kCircle).checked);
  EXPECT_FALSE(commands.state(command::kThicker).enabled);
}

TEST(Drawing, ForbiddenOrDisconnectedDoesNothing) {
  Sink sink;
  MenuCommands commands;
  DrawManager draw(&sink);
  draw.registerCommands(commands, true);
  // Walks the ids numerically, so the drawing commands must lie between kEndDraw and kBlue.
  for (uint32_t c = command::kEndDraw; c <= command::kBlue; ++c) EXPECT_FALSE(commands.run(c)) << c;
  sink.connected = false;
  // Calls the manager directly, past the command registry.
  draw.chooseTool(DrawManager::FreeCurve);
  EXPECT_FALSE(draw.isDrawing());
  EXPECT_TRUE(sink.log.empty());
}

TEST(Drawing, FreeCurveClampedToThePictureSendsOnlyPicturePoints) {
  Sink sink;
  DrawManager draw(&sink);
  draw.chooseTool(DrawManager::FreeCurve);
  sink.log.clear();
  const ViewScaler s = scaler();
  PointerConditions c;
  c.serverScaleEnabled = true;
  // At a server scale of 50 the frame buffer is half the device's size, so the coordinates sent
  // are doubled once more.
  c.serverScale = 50;
  draw.onLeftDown(Point(100, 100));
  draw.onMove(Point(110, 100), true, s, c);
  draw.onMove(Point(10, 100), true, s, c);   // left of the picture: clamped to its edge
  draw.onMove(Point(120, 500), true, s, c);  // below the view
  EXPECT_EQ(draw.strokePoints().size(), 3u);
  draw.onLeftUp(Point(120, 500), s, c);
  // View (110, 100) is frame buffer (120, 200), sent as 240,400. The x of 10 is clamped to the
  // picture's left edge at 50 and gives 0. The y of 500 is clamped to the last row, 399, which
  // gives 798 and then 1596. The release repeats the last point, so it adds only the closing type
  // 4 message.
  EXPECT_EQ(sink.log, (std::vector<std::string>{"draw 3 240,400 0,0 w0 c000000", "draw 3 0,400 0,0 w0 c000000",
                                                "draw 3 280,1596 0,0 w0 c000000", "draw 4 0,0 0,0 w0 c000000"}));
  EXPECT_TRUE(draw.strokePoints().empty());
}

TEST(Drawing, ShapesSendStartAndEndInFrameBufferCoordinates) {
  const ViewScaler s = scaler();
  const PointerConditions c;
  struct Row {
    DrawManager::Tool tool;
    Point from, to;
    std::string expected;
  };
  const Row rows[] = {
      {DrawManager::Rectangle, {100, 100}, {100, 100}, "draw 8 100,200 100,200 w0 c000000"},
      {DrawManager::Line, {60, 10}, {240, 390}, "draw 5 20,20 380,780 w0 c000000"},
      {DrawManager::Circle, {100, 100}, {150, 120}, "draw 7 100,200 200,240 w0 c000000"},
      {DrawManager::Rectangle, {100, 100}, {130, -40}, "draw 8 100,200 160,0 w0 c000000"},
  };
  for (const Row &r : rows) {
    // A new sink and manager for each row keep one shape's state out of the next.
    Sink sink;
    DrawManager draw(&sink);
    draw.chooseTool(r.tool);
    sink.log.clear();
    draw.onLeftDown(r.from);
    draw.onMove(r.to, true, s, c);
    draw.onLeftUp(r.to, s, c);
    // Exactly one message is expected, so neither the press nor the move may send anything for a
    // shape. The last row ends above the view, and its y of -40 is clamped to 0.
    EXPECT_EQ(sink.log, std::vector<std::string>{r.expected}) << r.tool;
  }
}

// Each finished stroke reaches the session's report by its shape, and only
// finished ones: a press that the picture does not take starts none.
TEST(Drawing, FinishedStrokesReachTheReportByTheirShape) {
  const ViewScaler s = scaler();
  const PointerConditions c;
  // mkdtemp writes the unique name over the X characters, so this must be a writable array.
  char pattern[] = "/tmp/tirv-drawing-report-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string root = pattern;
  std::string recordPath;
  {
    // The report lives in an inner scope and is destroyed before the record is read back.
    // DrawManager is not handed it.
    sessionreport::SessionReport report(root + "/Reports/");
    recordPath = report.recordPath();
    Sink sink;
    DrawManager draw(&sink);
    for (DrawManager::Tool tool : {DrawManager::FreeCurve, DrawManager::Line, DrawManager::Circle, DrawManager::Rectangle}) {
      draw.chooseTool(tool);
      draw.onLeftDown(Point(100, 100));
      draw.onMove(Point(140, 160), true, s, c);
      draw.onLeftUp(Point(140, 160), s, c);
    }
    // Rectangle is still the chosen tool here, so a stroke wrongly reported would show up as a
    // fifth shape.
    draw.onLeftUp(Point(10, 10), s, c);  // no stroke in progress
  }
  std::vector<std::string> shapes;
  for (const auto &e : SessionReportRenderer::readRecord(recordPath))
    if (e["event"] == "drawing_stroke") shapes.push_back(e["shape"]);
  EXPECT_EQ(shapes, (std::vector<std::string>{"free line", "line", "circle", "rectangle"}));
  std::filesystem::remove_all(root);
}

// A command given while End Draw waits its 300 ms must reach the device after
// End Draw's refresh and notice 17, or the device believes drawing stopped
// after it started again.
TEST(Drawing, CommandsDuringTheEndDrawPauseFollowItOnTheWire) {
  const ViewScaler s = scaler();
  const PointerConditions c;
  const std::vector<std::string> endDraw = {"draw 10 0,0 0,0 w0 c000000", "wait 300", "refresh", "notice 17",
                                            "The agent stopped to draw."};
  struct Case {
    const char *name;
    std::function<void(DrawManager &, Sink &)> during;
    std::vector<std::string> after;  // what follows End Draw's messages
  };
  const std::vector<Case> cases = {
      {"a new tool and a stroke",
       [&](DrawManager &d, Sink &) {
         d.chooseTool(DrawManager::Line);
         d.onLeftDown(Point(100, 100));
         d.onLeftUp(Point(150, 120), s, c);
       },
       {"notice 18", "The agent started to draw.", "draw 5 100,200 200,240 w0 c000000"}},
      {"pen width and colour",
       [](DrawManager &d, Sink &) {
         // The first End Draw has already left drawing mode, so a tool is chosen again before
         // width and colour; that explains the notice 18 ahead of them.
         d.chooseTool(DrawManager::FreeCurve);
         d.setPenWidth(DrawManager::kThinner);
         d.setPenColour(DrawManager::kBlue);
       },
       {"notice 18", "The agent started to draw.", "draw 11 0,0 0,0 w2 c000000", "draw 12 0,0 0,0 w0 cFF0000"}},
      {"the laser pointer (its sends go through the drawing order)",
       [](DrawManager &d, Sink &k) { d.sendInOrder([&k] { k.log.push_back("laser 1"); }); },
       {"laser 1"}},
      {"a second End Draw after a new tool",
       [](DrawManager &d, Sink &) {
         d.chooseTool(DrawManager::Rectangle);
         // This End Draw is held back as well: its clear message and its own 300 ms wait appear
         // only after the first pause has finished.
         d.endDraw();
       },
       {"notice 18", "The agent started to draw.", "draw 10 0,0 0,0 w0 c000000", "wait 300", "refresh", "notice 17",
        "The agent stopped to draw."}},
  };
  for (const Case &k : cases) {
    Sink sink;
    DrawManager draw(&sink);
    // Drawing has to be on before endDraw; the log is then cleared to drop the start notice.
    draw.chooseTool(DrawManager::FreeCurve);
    sink.log.clear();
    draw.endDraw();
    k.during(draw, sink);
    // nothing of the later commands has left before the pause ends
    EXPECT_EQ(sink.log, (std::vector<std::string>{"draw 10 0,0 0,0 w0 c000000", "wait 300"})) << k.name;
    EXPECT_TRUE(draw.clearPending()) << k.name;
    sink.passTime();
    std::vector<std::string> expected = endDraw;
    expected.insert(expected.end(), k.after.begin(), k.after.end());
    EXPECT_EQ(sink.log, expected) << k.name;
    EXPECT_FALSE(draw.clearPending()) << k.name;
  }
}

// A session that ended during the pause gets neither the refresh nor the
// commands that waited for it; the next command goes out at once.
TEST(Drawing, ThePauseOfAGoneSessionDropsWhatWaited) {
  Sink sink;
  DrawManager draw(&sink);
  draw.chooseTool(DrawManager::FreeCurve);
  draw.endDraw();
  draw.sendInOrder([&sink] { sink.log.push_back("laser 1"); });
  // The connection goes while the timer is still queued, so the step runs in passTime and finds no
  // session.
  sink.connected = false;
  sink.log.clear();
  sink.passTime();
  EXPECT_TRUE(sink.log.empty());
  sink.connected = true;
  // Logged without another passTime, which shows that the dropped pause no longer holds commands
  // back.
  draw.sendInOrder([&sink] { sink.log.push_back("laser 3"); });
  EXPECT_EQ(sink.log, std::vector<std::string>{"laser 3"});
}

}  // namespace
