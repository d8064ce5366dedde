// Input latency through a real X server, without a helper program's start-up
// in the figure: key and button presses are injected with XTest, from this
// process, into the viewer's window, and timed from the injection to the
// simulated phone's receipt (the events log's CLOCK_REALTIME stamp). The
// floor, taken in the same run in blocks alternating with the viewer's, is
// the X server's own delivery: the same injection into a window of this
// program, timed to its receipt here. Then drags of many moves (as fast as
// XTest takes them, and paced), checked
// at the phone: every move that arrives arrives in order, only moves are
// missing (coalesced), the last one arrives, and the button comes up there.
//
//   bench_x_input --events FILE --geometry FILE [--presses N] [--moves N] [--move-interval-us US]
//
// Exit status 0 when every press arrived and the drag checks held.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

double now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Lines appended to the phone's events log, with their stamps.
class EventsTail {
public:
  explicit EventsTail(const std::string &path) : m_in(path) { skipToEnd(); }
  void skipToEnd() {
    std::string line;
    while (readLine(line)) {
    }
  }
  // The stamp of the next line containing text (earlier lines are passed
  // over and kept in seen()), or -1 after timeoutMs.
  double waitFor(const std::string &text, int timeoutMs = 3000) {
    const double end = now() + timeoutMs / 1000.0;
    std::string line;
    while (now() < end) {
      while (readLine(line)) {
        m_seen.push_back(line);
        if (line.find(text) != std::string::npos) {
          double t = 0;
          if (std::sscanf(line.c_str(), "t=%lf", &t) == 1) return t;
        }
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return -1;
  }
  std::vector<std::string> &seen() { return m_seen; }

private:
  bool readLine(std::string &line) {
    std::streampos at = m_in.tellg();
    if (!std::getline(m_in, m_partial)) {
      m_in.clear();
      m_in.seekg(at);
      return false;
    }
    if (m_in.eof()) {  // no newline yet: read it again later
      m_in.clear();
      m_in.seekg(at);
      return false;
    }
    line = m_partial;
    return true;
  }
  std::ifstream m_in;
  std::string m_partial;
  std::vector<std::string> m_seen;
};

struct Geometry {
  int vx = 0, vy = 0, vw = 0, vh = 0, px = 0, py = 0, pw = 0, ph = 0, sw = 0, sh = 0;
  long long e = 1, f = 1;
  int connected = 0;
  bool read(const std::string &path) {
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line)) return false;
    return std::sscanf(line.c_str(), "view %d %d %d %d picture %d %d %d %d source %d %d ratio %lld %lld connected %d",
                       &vx, &vy, &vw, &vh, &px, &py, &pw, &ph, &sw, &sh, &e, &f, &connected) == 13;
  }
  // Screen point of a device point, and the device point of a screen point, as the view maps them.
  int screenX(int dx) const { return vx + px + int((dx * e + f - 1) / f); }
  int screenY(int dy) const { return vy + py + int((dy * e + f - 1) / f); }
  int deviceX(int sx) const { return int((sx - vx - px) * f / e); }
  int deviceY(int sy) const { return int((sy - vy - py) * f / e); }
};

struct Stats {
  double p50 = 0, p95 = 0;
  size_t n = 0;
};
Stats stats(std::vector<double> v) {
  Stats s;
  s.n = v.size();
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.p50 = v[(v.size() - 1) / 2];
  s.p95 = v[std::min(v.size() - 1, size_t(double(v.size()) * 0.95 + 0.999) - 1)];
  return s;
}

// The bench's own window: the floor's receiver.
class FloorWindow {
public:
  FloorWindow(Display *d, int x, int y) : m_d(d) {
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = WhitePixel(d, DefaultScreen(d));
    a.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | ExposureMask;
    m_w = XCreateWindow(d, DefaultRootWindow(d), x, y, 100, 100, 0, CopyFromParent, InputOutput, CopyFromParent,
                        CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
    XMapRaised(d, m_w);
    XSync(d, False);
    waitFor(Expose, 3000);
  }
  Window id() const { return m_w; }
  // Receipt time of the next event of that type, or -1.
  double waitFor(int type, int timeoutMs = 3000) {
    const double end = now() + timeoutMs / 1000.0;
    while (now() < end) {
      while (XPending(m_d)) {
        XEvent ev;
        XNextEvent(m_d, &ev);
        if (ev.type == type) return now();
      }
      pollfd p{ConnectionNumber(m_d), POLLIN, 0};
      ::poll(&p, 1, 5);
    }
    return -1;
  }

private:
  Display *m_d;
  Window m_w;
};

}  // namespace

int main(int argc, char **argv) {
  std::string eventsPath, geometryPath;
  int presses = 50, moves = 1000, moveIntervalUs = 1000;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--events" && i + 1 < argc) eventsPath = argv[++i];
    else if (a == "--geometry" && i + 1 < argc) geometryPath = argv[++i];
    else if (a == "--presses" && i + 1 < argc) presses = std::max(1, std::atoi(argv[++i]));
    else if (a == "--moves" && i + 1 < argc) moves = std::max(2, std::atoi(argv[++i]));
    else if (a == "--move-interval-us" && i + 1 < argc) moveIntervalUs = std::max(1, std::atoi(argv[++i]));
    else {
      std::fprintf(stderr, "usage: %s --events FILE --geometry FILE [--presses N] [--moves N] [--move-interval-us US]\n", argv[0]);
      return 2;
    }
  }
  Display *d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  int ev, er, major, minor;
  if (!XTestQueryExtension(d, &ev, &er, &major, &minor)) {
    std::fprintf(stderr, "the X server has no XTest\n");
    return 1;
  }
  Geometry g;
  if (!g.read(geometryPath) || !g.connected) {
    std::fprintf(stderr, "no connected view in %s\n", geometryPath.c_str());
    return 1;
  }
  EventsTail events(eventsPath);
  const int screenW = DisplayWidth(d, DefaultScreen(d)), screenH = DisplayHeight(d, DefaultScreen(d));
  // The floor's window sits in a corner the view does not cover.
  int fx = screenW - 110, fy = screenH - 110;
  if (fx < g.vx + g.vw && fy < g.vy + g.vh) fx = 10, fy = screenH - 110;
  FloorWindow floorWin(d, fx, fy);
  const KeyCode key = XKeysymToKeycode(d, XK_x);
  // The device point every press lands on: the middle of the upper third.
  const int tx = g.screenX(g.sw / 2), ty = g.screenY(g.sh / 3);

  auto moveTo = [&](int x, int y) {
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XFlush(d);
  };
  // Keys go where the focus is: this program's window for the floor, the
  // window under the pointer (the viewer) otherwise. Each switch of focus
  // gets time to settle (the viewer releases modifiers on focus loss).
  auto toFloor = [&] {
    moveTo(fx + 50, fy + 50);
    XSetInputFocus(d, floorWin.id(), RevertToPointerRoot, CurrentTime);
    XSync(d, False);
    sleepMs(200);
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
    }
  };
  auto toViewer = [&] {
    XSetInputFocus(d, PointerRoot, RevertToPointerRoot, CurrentTime);
    moveTo(tx, ty);
    XSync(d, False);
    sleepMs(200);
    events.skipToEnd();
  };

  std::vector<double> floorKey, floorButton, viewerKey, viewerButton;
  int lost = 0;
  const int block = 10;
  for (int done = 0; done < presses; done += block) {
    const int n = std::min(block, presses - done);
    toFloor();
    for (int i = 0; i < n; ++i) {
      double t0 = now();
      XTestFakeKeyEvent(d, key, True, CurrentTime);
      XFlush(d);
      double t1 = floorWin.waitFor(KeyPress);
      XTestFakeKeyEvent(d, key, False, CurrentTime);
      XFlush(d);
      floorWin.waitFor(KeyRelease);
      if (t1 > 0) floorKey.push_back((t1 - t0) * 1000);
      else ++lost;
      sleepMs(5);
      t0 = now();
      XTestFakeButtonEvent(d, 1, True, CurrentTime);
      XFlush(d);
      t1 = floorWin.waitFor(ButtonPress);
      XTestFakeButtonEvent(d, 1, False, CurrentTime);
      XFlush(d);
      floorWin.waitFor(ButtonRelease);
      if (t1 > 0) floorButton.push_back((t1 - t0) * 1000);
      else ++lost;
      sleepMs(5);
    }
    toViewer();
    for (int i = 0; i < n; ++i) {
      double t0 = now();
      XTestFakeKeyEvent(d, key, True, CurrentTime);
      XFlush(d);
      double t1 = events.waitFor("key down keysym=0x0078");
      XTestFakeKeyEvent(d, key, False, CurrentTime);
      XFlush(d);
      events.waitFor("key up keysym=0x0078");
      if (t1 > 0) viewerKey.push_back((t1 - t0) * 1000);
      else ++lost;
      sleepMs(5);
      t0 = now();
      XTestFakeButtonEvent(d, 1, True, CurrentTime);
      XFlush(d);
      t1 = events.waitFor("buttons=0x01");
      XTestFakeButtonEvent(d, 1, False, CurrentTime);
      XFlush(d);
      events.waitFor("touch up");
      if (t1 > 0) viewerButton.push_back((t1 - t0) * 1000);
      else ++lost;
      sleepMs(5);
    }
  }
  std::printf("== press -> receipt, XTest injected, %d presses each (floor and viewer in alternating blocks)\n",
              presses);
  auto row = [](const char *label, const Stats &s) {
    std::printf("%-34s p50 %7.3f ms   p95 %7.3f ms   (%zu samples)\n", label, s.p50, s.p95, s.n);
  };
  const Stats fk = stats(floorKey), fb = stats(floorButton), vk = stats(viewerKey), vb = stats(viewerButton);
  row("floor: key, X server to a window", fk);
  row("viewer: key, to the phone", vk);
  row("floor: button, X server to a window", fb);
  row("viewer: button, to the phone", vb);
  std::printf("above the floor: key p50 %+.3f ms, p95 %+.3f ms; button p50 %+.3f ms, p95 %+.3f ms\n", vk.p50 - fk.p50,
              vk.p95 - fk.p95, vb.p50 - fb.p50, vb.p95 - fb.p95);
  if (lost) std::printf("presses that never arrived: %d\n", lost);
  if (std::getenv("TIRV_INPUT_BENCH_ALL")) {
    for (auto *v : {&floorKey, &viewerKey, &floorButton, &viewerButton}) {
      for (double x : *v) std::printf(" %.2f", x);
      std::printf("\n");
    }
  }

  // Drags: a press, `moves` moves over the picture, a release; once as
  // fast as XTest takes them, once paced (one move every intervalUs).
  bool dragsHeld = true;
  for (int intervalUs : {0, moveIntervalUs}) {
    toViewer();
    std::vector<std::pair<int, int>> path;  // device points the moves land on
    std::vector<std::pair<int, int>> screen;
    const int left = g.sw / 10, top = g.sh / 10, spanX = g.sw * 8 / 10, spanY = g.sh * 8 / 10;
    for (int i = 0; i <= moves; ++i) {
      // A zigzag across the picture; consecutive points differ on the screen.
      int sx = g.screenX(left + int((long long)(i % 100) * spanX / 100));
      int sy = g.screenY(top + int((long long)(i / 100 + (i % 2) * 3) * spanY / (moves / 100 + 5)));
      screen.push_back({sx, sy});
      path.push_back({g.deviceX(sx), g.deviceY(sy)});
    }
    moveTo(screen[0].first, screen[0].second);
    XSync(d, False);
    sleepMs(100);
    events.skipToEnd();  // the move's own line, if any
    events.seen().clear();
    const double t0 = now();
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XFlush(d);
    for (int i = 1; i <= moves; ++i) {
      if (intervalUs > 0) {
        const double due = t0 + double(i) * intervalUs * 1e-6;
        while (now() < due) std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
      XTestFakeMotionEvent(d, -1, screen[size_t(i)].first, screen[size_t(i)].second, CurrentTime);
      XFlush(d);
    }
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
    const double injected = now();
    double up = events.waitFor("touch up", 10000);
    if (up > 0) events.waitFor("buttons=0x00", 3000);
    // The pointer events of the drag, in the order the phone took them.
    std::vector<std::pair<int, int>> pressed;
    int releases = 0, releaseX = -1, releaseY = -1;
    bool pressAtStart = false;
    for (const std::string &line : events.seen()) {
      int x, y;
      unsigned buttons;
      const char *p = std::strstr(line.c_str(), "pointer x=");
      if (!p || std::sscanf(p, "pointer x=%d y=%d buttons=0x%x", &x, &y, &buttons) != 3) continue;
      if (buttons & 1) {
        if (pressed.empty()) pressAtStart = std::abs(x - path[0].first) <= 1 && std::abs(y - path[0].second) <= 1;
        pressed.push_back({x, y});
      } else if (!pressed.empty()) {
        ++releases;
        releaseX = x, releaseY = y;
        break;
      }
    }
    // In order: the pressed points are a subsequence of the path.
    size_t at = 0;
    bool inOrder = true;
    for (size_t k = 1; k < pressed.size(); ++k) {
      while (at < path.size() && (std::abs(path[at].first - pressed[k].first) > 1 ||
                                  std::abs(path[at].second - pressed[k].second) > 1))
        ++at;
      if (at == path.size()) {
        inOrder = false;
        break;
      }
    }
    const auto &last = path.back();
    const bool lastArrived = !pressed.empty() && std::abs(pressed.back().first - last.first) <= 1 &&
                             std::abs(pressed.back().second - last.second) <= 1;
    const bool upAtEnd = releases == 1 && std::abs(releaseX - last.first) <= 1 && std::abs(releaseY - last.second) <= 1;
    const size_t arrivedMoves = pressed.empty() ? 0 : pressed.size() - 1;
    std::printf("== drag, %s: %d moves injected in %.1f ms; at the phone %zu moves (%zu coalesced), button up %.1f ms after the press\n",
                intervalUs ? "paced" : "as fast as XTest takes them", moves, (injected - t0) * 1000, arrivedMoves,
                size_t(moves) - std::min(arrivedMoves, size_t(moves)), up > 0 ? (up - t0) * 1000 : -1.0);
    std::printf("pressed at the start: %s; in order: %s; last move arrived: %s; button up at the end: %s\n",
                pressAtStart ? "yes" : "no", inOrder ? "yes" : "no", lastArrived ? "yes" : "no", upAtEnd ? "yes" : "no");
    dragsHeld = dragsHeld && pressAtStart && inOrder && lastArrived && upAtEnd;
  }
  XCloseDisplay(d);
  return lost == 0 && dragsHeld ? 0 : 1;
}
