#include <gtest/gtest.h>

#include <sys/mman.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <cstring>
#include <thread>

#include "capture/FrameShm.h"
#include "capture/RecordManager.h"
#include "capture/RecorderRecords.h"
#include "base/TextCodec.h"
#include "platform/LocalChannel.h"

using namespace recorder;

namespace {

// Writes the lowest byte first, so 26 becomes 1A 00 00 00. It never grows the vector: at + 4 must
// not exceed its size.
void putU32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// Remembers every send; answers 1 unless told otherwise.
class FakeSender : public MessageSender {
public:
  struct Sent {
    int64_t handle, sender;
    uint32_t code;
    std::vector<uint8_t> data;
  };
  std::vector<Sent> sent;
  int64_t answer = 1;
  bool postMessage(int64_t, uint32_t, int64_t, int64_t) override { return true; }
  int64_t sendMessage(int64_t, uint32_t, int64_t, int64_t) override { return 1; }
  // Keeps a copy of the record before answering, so a test can decode it later. The other two send
  // methods succeed without leaving a trace, so an empty list means only that no copy-data record
  // went out.
  int64_t sendCopyData(int64_t handle, int64_t sender, uint32_t code, const std::vector<uint8_t> &data) override {
    sent.push_back({handle, sender, code, data});
    return answer;
  }
  int lastError() override { return 0; }
};

// The process id keeps parallel test runs apart and the counter keeps names apart within one run,
// so no test opens another's object.
std::string uniqueShmName(const char *what) {
  static std::atomic<int> n{0};
  return "/tirv-test-" + std::to_string(getpid()) + "-" + what + "-" + std::to_string(n++);
}

}  // namespace

TEST(RecorderRecords, RoundTripsAndLayout) {
  // The path has a letter outside ASCII, so the round trip also covers the conversion to UTF-16
  // and back, not just a widening of bytes.
  const std::vector<uint8_t> start = encodeStart(0x01020304, "/home/ä/Record/20261213_230000.wmv");
  ASSERT_EQ(start.size(), kStartSize);
  // Pins the layout by offset: the tag at 0, the window handle at 4 with its lowest byte first,
  // the command at 8 and the path from 12. The path is in 16-bit units, so '/' is followed by a
  // zero byte.
  EXPECT_EQ(start[0], 25);
  EXPECT_EQ(start[4], 0x04);
  EXPECT_EQ(start[8], 1);
  EXPECT_EQ(start[12], '/');
  EXPECT_EQ(start[13], 0);
  std::string error;
  auto s = decodeStart(start.data(), start.size(), error);
  ASSERT_TRUE(s) << error;
  EXPECT_EQ(s->windowHandle, 0x01020304u);
  EXPECT_EQ(s->path, "/home/ä/Record/20261213_230000.wmv");

  const std::pair<Command, uint8_t> commands[] = {{Command::Stop, 0}, {Command::Pause, 2}, {Command::Resume, 3}};
  for (const auto &[command, byte] : commands) {
    const std::vector<uint8_t> c = encodeControl(77, command);
    ASSERT_EQ(c.size(), kControlSize);
    EXPECT_EQ(c[8], byte);
    auto d = decodeControl(c.data(), c.size(), error);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->command, command);
    EXPECT_EQ(d->windowHandle, 77u);
  }
  // 255 UTF-16 units and the terminator fit; one more does not.
  EXPECT_EQ(encodeStart(1, std::string(255, 'a')).size(), kStartSize);
  // The encoder reports a path it cannot carry, too long or empty, by returning no bytes at all.
  EXPECT_TRUE(encodeStart(1, std::string(256, 'a')).empty());
  EXPECT_TRUE(encodeStart(1, "").empty());
}

TEST(RecorderRecords, RefusesBadRecords) {
  std::vector<uint8_t> good = encodeStart(5, "/tmp/x.wmv");
  std::vector<uint8_t> noTerminator = good;
  // Steps over the 16-bit units from the start of the path to the end of the record and makes each
  // one non-zero, so no terminator is left anywhere.
  for (size_t i = 12; i < kStartSize; i += 2) noTerminator[i] = 'a';
  std::vector<uint8_t> badTag = good;
  putU32(badTag, 0, 26);
  std::vector<uint8_t> emptyPath(kStartSize, 0);
  putU32(emptyPath, 0, 25);
  std::vector<uint8_t> shortRecord(good.begin(), good.end() - 1);
  std::vector<uint8_t> longRecord = good;
  longRecord.push_back(0);
  struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
  };
  const Case starts[] = {{"no terminator", noTerminator}, {"tag", badTag},       {"empty path", emptyPath},
                         {"short", shortRecord},          {"long", longRecord},  {"control size", encodeControl(1, Command::Stop)}};
  for (const Case &c : starts) {
    std::string error;
    EXPECT_FALSE(decodeStart(c.bytes.data(), c.bytes.size(), error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
  std::vector<uint8_t> badCommand = encodeControl(1, Command::Stop);
  // 1 is the value a start record carries at this offset; the control commands are 0, 2 and 3, so
  // the decoder must refuse it even though the size is right.
  putU32(badCommand, 8, 1);
  const Case controls[] = {{"command 1", badCommand}, {"start size", good}, {"empty", {}}};
  for (const Case &c : controls) {
    std::string error;
    EXPECT_FALSE(decodeControl(c.bytes.data(), c.bytes.size(), error)) << c.name;
  }
  std::string error;
  EXPECT_FALSE(decodeStart(nullptr, 0, error));
}

TEST(FrameShm, PassesPicturesAndNoticesChanges) {
  const std::string name = uniqueShmName("pass");
  frameshm::Writer w;
  ASSERT_TRUE(w.open(name));
  frameshm::Reader r;
  frameshm::Frame f;
  std::string error;
  // The reader may open before the first picture exists; read() then reports Unavailable, and the
  // same reader picks up the later publish without being opened again.
  r.open(name);
  EXPECT_EQ(r.read(f, error), frameshm::Reader::Result::Unavailable);  // nothing published yet

  // A padded source (stride > width * 4) arrives without the padding.
  std::vector<uint8_t> small(8 * 4 * 6, 0);
  for (size_t i = 0; i < small.size(); ++i) small[i] = uint8_t(i);
  // Six pixels take 24 bytes but source rows lie 32 apart, so row 1 is read from byte 32 and must
  // arrive at byte 24.
  ASSERT_TRUE(w.publish(6, 4, small.data(), 8 * 4));
  ASSERT_EQ(r.read(f, error), frameshm::Reader::Result::NewFrame) << error;
  EXPECT_EQ(f.width, 6u);
  EXPECT_EQ(f.height, 4u);
  for (uint32_t y = 0; y < 4; ++y)
    EXPECT_EQ(0, std::memcmp(f.pixels.data() + y * 24, small.data() + y * 32, 24));
  EXPECT_EQ(r.read(f, error), frameshm::Reader::Result::Unchanged);

  // A bigger picture grows the object; the reader maps it again.
  std::vector<uint8_t> big(640 * 480 * 4, 0x5a);
  ASSERT_TRUE(w.publish(640, 480, big.data(), 640 * 4));
  // The pixels grow from 96 bytes to 640 * 480 * 4 = 1228800, far beyond what the first picture
  // needed.
  ASSERT_EQ(r.read(f, error), frameshm::Reader::Result::NewFrame) << error;
  EXPECT_EQ(f.width, 640u);
  EXPECT_EQ(f.pixels, big);

  EXPECT_FALSE(w.publish(0, 10, big.data(), 0));
  EXPECT_FALSE(w.publish(frameshm::kMaxSide + 1, 1, big.data(), (frameshm::kMaxSide + 1) * 4));
}

// What a broken or foreign writer leaves: a header promising more than the
// object holds, a sequence stuck odd (died mid-copy), garbage.
TEST(FrameShm, RefusesObjectsThatDoNotFit) {
  const std::string name = uniqueShmName("bad");
  frameshm::Writer w;
  ASSERT_TRUE(w.open(name));
  std::vector<uint8_t> px(16 * 16 * 4, 1);
  ASSERT_TRUE(w.publish(16, 16, px.data(), 64));

  int fd = shm_open(name.c_str(), O_RDWR, 0);
  ASSERT_GE(fd, 0);
  const size_t size = frameshm::kHeaderSize + px.size();
  auto *base = static_cast<uint8_t *>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  ASSERT_NE(base, MAP_FAILED);
  // These helpers address header fields by byte offset in the mapping: the sequence at 32, the
  // height at 12, the stride at 16. They are usable only until munmap.
  auto seq = [&] { return reinterpret_cast<uint64_t *>(base + 32); };
  auto u32 = [&](size_t at) { return reinterpret_cast<uint32_t *>(base + at); };

  frameshm::Frame f;
  std::string error;
  {
    // One reader goes through all the damage. Each step adds 2 to the sequence, which keeps it
    // even, like a finished publish, and new to the reader, so that the header is examined instead
    // of being taken as Unchanged. Height and stride are put back before the next step, so each
    // read meets one fault.
    frameshm::Reader r;
    r.open(name);
    *u32(12) = 4096;  // height beyond the object
    *seq() += 2;
    // 4096 rows of 64 bytes would need 262144 bytes, while the object holds 1024 bytes of pixels.
    EXPECT_EQ(r.read(f, error), frameshm::Reader::Result::Invalid);
    EXPECT_NE(error.find("does not fit"), std::string::npos) << error;
    *u32(12) = 16;
    *u32(16) = 8;  // stride below width * 4
    *seq() += 2;
    EXPECT_EQ(r.read(f, error), frameshm::Reader::Result::Invalid);
    *u32(16) = 64;
    *seq() += 1;  // odd: a writer that never finished
    EXPECT_EQ(r.read(f, error), frameshm::Reader::Result::Busy);
    *seq() += 1;
    // With the header repaired and the sequence even again, the same reader delivers the picture:
    // earlier refusals do not disable it.
    EXPECT_EQ(r.read(f, error), frameshm::Reader::Result::NewFrame) << error;
    *u32(0) = 0x12345678;  // not our object
    *seq() += 2;
    EXPECT_EQ(r.read(f, error), frameshm::Reader::Result::Invalid);
  }
  // Unmapped before the object is cut, because touching a mapped page past the end of its object
  // raises SIGBUS.
  munmap(base, size);
  // Shorter than a header.
  ASSERT_EQ(ftruncate(fd, 10), 0);
  close(fd);
  frameshm::Reader r;
  r.open(name);
  EXPECT_EQ(r.read(f, error), frameshm::Reader::Result::Invalid);
}

// A reader never sees a torn picture while the writer keeps publishing.
TEST(FrameShm, ReaderNeverSeesATornPicture) {
  const std::string name = uniqueShmName("torn");
  frameshm::Writer w;
  ASSERT_TRUE(w.open(name));
  std::atomic<bool> done{false};
  // Every picture is filled with a single byte value, and consecutive pictures use different ones,
  // so a mixture of two would show as unequal bytes.
  std::thread writer([&] {
    std::vector<uint8_t> px(256 * 256 * 4);
    for (int i = 0; i < 300; ++i) {
      std::memset(px.data(), i & 0xff, px.size());
      w.publish(256, 256, px.data(), 1024);
    }
    // Set only after the last publish has returned; the reading loop relies on this order.
    done = true;
  });
  frameshm::Reader r;
  r.open(name);
  frameshm::Frame f;
  std::string error;
  int frames = 0;
  // One read always follows the writer's last picture, so a writer that
  // finishes before this thread first runs still leaves a frame to check.
  for (bool last = false; !last;) {
    // The flag is sampled before the read, not after it. When it is true, every publish is already
    // complete, so the read that follows can't miss the last picture.
    last = done;
    // Busy, Unchanged and Unavailable are normal while the two threads race, so such rounds are
    // simply passed over.
    if (r.read(f, error) == frameshm::Reader::Result::NewFrame) {
      ++frames;
      const uint8_t first = f.pixels.front();
      ASSERT_EQ(f.pixels.back(), first);
      ASSERT_EQ(f.pixels[f.pixels.size() / 2], first);
    }
  }
  writer.join();
  EXPECT_GT(frames, 0);
}

// Reading in place hands over the mapped picture itself; a picture the
// writer changes while it is being used is used again, and a writer that
// changes it during every use makes the read busy rather than pass a torn
// picture off as new.
TEST(FrameShm, InPlaceReadUsesAgainAPictureChangedMeanwhile) {
  const std::string name = uniqueShmName("inplace");
  frameshm::Writer w;
  ASSERT_TRUE(w.open(name));
  const std::vector<uint8_t> first(6 * 4 * 4, 1), second(6 * 4 * 4, 2);
  ASSERT_TRUE(w.publish(6, 4, first.data(), 24));
  frameshm::Reader r;
  r.open(name);
  std::string error;

  struct Case {
    const char *name;
    int changesDuringUse;  // how many uses see the writer publish meanwhile
    frameshm::Reader::Result result;
  };
  const Case cases[] = {
      {"left alone", 0, frameshm::Reader::Result::NewFrame},
      {"changed once", 1, frameshm::Reader::Result::NewFrame},
      {"changed every time", 1000, frameshm::Reader::Result::Busy},
  };
  for (const Case &c : cases) {
    int uses = 0;
    uint8_t seen = 0;
    const frameshm::Reader::Result result = r.readInPlace(
        [&](const frameshm::PictureView &p) {
          ASSERT_EQ(p.width, 6u);
          ASSERT_EQ(p.height, 4u);
          ASSERT_GE(p.stride, 24u);
          seen = p.pixels[p.stride * 3 + 23];
          if (uses++ < c.changesDuringUse) w.publish(6, 4, (uses % 2 ? second : first).data(), 24);
        },
        error);
    EXPECT_EQ(result, c.result) << c.name << ": " << error;
    EXPECT_EQ(uses, std::min(c.changesDuringUse, 50) + (c.result == frameshm::Reader::Result::NewFrame ? 1 : 0))
        << c.name;
    if (c.result == frameshm::Reader::Result::NewFrame) {
      // The last use saw the picture as it now stands; nothing new after it.
      EXPECT_EQ(seen, uses % 2 ? first.back() : second.back()) << c.name;
      int again = 0;
      EXPECT_EQ(r.readInPlace([&](const frameshm::PictureView &) { ++again; }, error),
                frameshm::Reader::Result::Unchanged)
          << c.name;
      EXPECT_EQ(again, 0) << c.name;
    } else {
      EXPECT_NE(error.find("every try"), std::string::npos) << c.name << ": " << error;
    }
    ASSERT_TRUE(w.publish(6, 4, first.data(), 24));  // the next case starts from the first picture
  }
}

class RecordManagerTest : public ::testing::Test {
protected:
  FakeSender sender;
  int launches = 0;
  // Declared after sender and launches, which it uses: members are built in order and destroyed in
  // reverse, so both outlive the manager.
  RecordManager manager{sender, [this](const std::string &, int64_t) {
                          ++launches;
                          return true;
                        }};
  void SetUp() override {
    manager.setProgram("/nonexistent/tirvalescope-recorder");
    manager.setWindows(1000, 2000);
    manager.setRecordFolder("/tmp/rec/");
  }
  // Reduces each send to its code and its command byte, found at offset 8 of a control record.
  // Start records get -1, since they are told apart by code alone.
  std::vector<std::pair<uint32_t, int>> log() const {
    std::vector<std::pair<uint32_t, int>> out;
    for (const auto &s : sender.sent) out.push_back({s.code, s.code == kControlCode ? s.data[8] : -1});
    return out;
  }
};

// Before the recorder registers only the flags change; the registration
// then brings the start record (and the pause, when paused meanwhile).
TEST_F(RecordManagerTest, StartBeforeRegistrationWaitsForTheRecorder) {
  // The launcher's success means only that a process was started. Its handle is unknown until
  // onRegistered, so no record can be addressed yet.
  manager.start();
  EXPECT_EQ(launches, 1);
  EXPECT_TRUE(manager.isRecording());
  EXPECT_TRUE(sender.sent.empty());
  manager.pause();
  EXPECT_TRUE(sender.sent.empty());
  manager.onRegistered(4242);
  ASSERT_EQ(sender.sent.size(), 2u);
  EXPECT_EQ(sender.sent[0].handle, 4242);
  EXPECT_EQ(sender.sent[0].sender, 1000);
  EXPECT_EQ(sender.sent[0].code, kStartCode);
  std::string error;
  auto start = decodeStart(sender.sent[0].data.data(), sender.sent[0].data.size(), error);
  ASSERT_TRUE(start);
  EXPECT_EQ(start->windowHandle, 2000u);  // the screen panel names the picture
  EXPECT_EQ(start->path.rfind("/tmp/rec/", 0), 0u);
  // Only the length is compared, since the file name depends on the time of the run.
  EXPECT_EQ(start->path.size(), std::string("/tmp/rec/20261213_230000.wmv").size());
  EXPECT_EQ(log()[1], std::make_pair(kControlCode, 2));
  // A second registration (same recorder again) starts nothing new.
  manager.onRegistered(4242);
  EXPECT_EQ(sender.sent.size(), 2u);
}

TEST_F(RecordManagerTest, StopWithoutStartAndStopBeforeRegistration) {
  // Nothing known: nothing sent.
  manager.stop();
  EXPECT_TRUE(sender.sent.empty());
  manager.onRegistered(4242);
  EXPECT_TRUE(sender.sent.empty());  // not recording: no file
  // Known recorder: stop goes out even when nothing records.
  manager.stop();
  ASSERT_EQ(log().size(), 1u);
  EXPECT_EQ(log()[0], std::make_pair(kControlCode, 0));
  EXPECT_FALSE(manager.isRecording());

  // A second manager is needed because the fixture's one already knows a recorder and would send
  // its stop. Both share the sender, which is therefore cleared first.
  RecordManager fresh(sender, [](const std::string &, int64_t) { return true; });
  fresh.setWindows(1, 2);
  sender.sent.clear();
  fresh.start();
  fresh.stop();
  fresh.onRegistered(99);
  EXPECT_TRUE(sender.sent.empty());  // stopped before it registered: no recording starts
}

TEST_F(RecordManagerTest, PauseResumeAndAKnownRecorderIsReused) {
  manager.onRegistered(4242);
  manager.start();  // the fake recorder is no process: launched again, waits for registration
  EXPECT_EQ(launches, 1);
  // The registration releases the start record that start() left waiting, and it goes to the new
  // handle.
  manager.onRegistered(4243);
  manager.pause();
  manager.pause();
  // Only a change of state sends a record: the second pause adds nothing, and the second resume
  // returns false. The log therefore ends up with four entries: start, pause, resume, stop.
  EXPECT_TRUE(manager.resume());
  EXPECT_FALSE(manager.resume());
  manager.stop();
  const std::vector<std::pair<uint32_t, int>> expected = {
      {kStartCode, -1}, {kControlCode, 2}, {kControlCode, 3}, {kControlCode, 0}};
  EXPECT_EQ(log(), expected);
}

TEST(RecordManager, FindsOnlyThisViewersRecorder) {
  // Our own process never counts; a program that runs nowhere finds nothing.
  const std::vector<int> self = RecordManager::findRecorderProcesses("/proc/self/exe", getpid());
  EXPECT_TRUE(self.empty()) << self.size();
  EXPECT_TRUE(RecordManager::findRecorderProcesses("", 1).empty());
  // A handle no other process on the machine uses as its argument.
  const int64_t handle = 1000000 + getpid();
  const std::string arg = std::to_string(handle);
  pid_t child = fork();
  if (child == 0) {
    execl("/bin/sleep", "sleep", arg.c_str(), static_cast<char *>(nullptr));
    // Reached only when execl fails. _exit leaves at once, without running the exit handlers or
    // flushing the buffers inherited from the test process.
    _exit(127);
  }
  std::vector<int> found;
  // Until execl has taken effect the child still looks like the test program, so the search is
  // repeated, up to 200 times with 10 ms between, about two seconds.
  for (int i = 0; i < 200 && found.empty(); ++i) {
    found = RecordManager::findRecorderProcesses("/bin/sleep", handle);
    if (found.empty()) usleep(10000);
  }
  auto describe = [](const std::vector<int> &pids) {
    std::string text;
    for (int pid : pids) {
      std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
      std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // The kernel separates the arguments in cmdline with zero bytes; spaces make them readable
      // in the failure message.
      for (char &c : cmd)
        if (c == '\0') c = ' ';
      text += std::to_string(pid) + ": " + cmd + "; ";
    }
    return text;
  };
  EXPECT_EQ(found, std::vector<int>{child}) << describe(found);
  // Same program, other handle: the argument has to match as well, so the recorder of another
  // viewer is left alone.
  EXPECT_TRUE(RecordManager::findRecorderProcesses("/bin/sleep", handle + 1).empty());
  FakeSender sender;
  // No launcher is needed, as this manager never starts a recording; the program and the first
  // window handle are what identify the process to end.
  RecordManager m(sender, nullptr);
  m.setProgram("/bin/sleep");
  m.setWindows(handle, 0);
  EXPECT_EQ(m.endRecorderProcesses(), 1);
  int status = 0;
  // Collects the child so that no zombie remains, and gives the status that tells a death by
  // signal from an ordinary exit, such as the 127 above.
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status));
}
