// A malicious file-transfer server on the device side of the relay, played
// over the real encrypted connections (relay key exchange, join request,
// then the device's own exchange) against the viewer's file-transfer
// manager. Whatever the server answers, each case ends with a log line, no
// request waits past the stall bound, and nothing lands outside the local
// folder the transfer was given.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "filetransfer/CnFTDServerManager.h"
#include "tests/hostile/HostileWire.h"

namespace {

using namespace hostile;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr uint32_t kServerNumber = 4242;
constexpr int kStallMs = 1500;
constexpr const char *kMount = "/storage/emulated/0";
constexpr uint32_t kAttrFile = 0x20, kAttrFolder = 0x10;

// One listing record: type, attributes, size (low, high), time (low, high),
// name length, then the name.
Buf record(uint32_t attributes, uint64_t size, const Buf &name, uint8_t type = 0, uint64_t mtime = 1700000000) {
  Out o;
  o.u8(type).le32(attributes).le32(uint32_t(size)).le32(uint32_t(size >> 32)).le32(uint32_t(mtime));
  o.le32(uint32_t(mtime >> 32)).le16(uint16_t(name.size())).raw(name);
  return o.b;
}
Buf fileRecord(const std::string &name, uint64_t size) { return record(kAttrFile, size, utf16(name)); }
Buf folderRecord(const std::string &name) { return record(kAttrFolder, 0, utf16(name)); }
Buf listingEnd() { return {2}; }

std::string pathOf(const Buf &req, size_t lengthAt) {
  if (req.size() < lengthAt + 2) return {};
  size_t n = le16At(req.data() + lengthAt);
  std::string out;
  for (size_t i = lengthAt + 2; i + 1 < req.size() && i < lengthAt + 2 + n; i += 2) out.push_back(char(req[i]));
  return out;
}

// The device: answers every request with `answer` (after the opening).
// `answer` returns false to stop serving; the connection then closes.
class Device {
public:
  using Answer = std::function<bool(Conn &c, const Buf &request, int connection)>;
  explicit Device(Answer answer)
      : m_answer(std::move(answer)), m_listener([this](Conn &c, int i) { serve(c, i); }) {}
  ~Device() { m_listener.stop(); }
  std::string params() const {
    return "-p 127.0.0.1 " + std::to_string(m_listener.port()) + " " + std::to_string(kServerNumber);
  }
  void stop() { m_listener.stop(); }
  int badOpenings() const { return m_badOpenings; }
  std::vector<int> joinCodes() const {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_joinCodes;
  }

private:
  void serve(Conn &c, int index) {
    // The relay's part: the viewer starts the exchange, then asks to join.
    Buf join;
    if (!c.answerExchange() || !c.readFramed(join) || join.size() != 52 || le32At(join.data() + 2) != kServerNumber) {
      ++m_badOpenings;
      return;
    }
    {
      std::lock_guard<std::mutex> g(m_mutex);
      m_joinCodes.push_back(le16At(join.data()));
    }
    // The device's part: this end starts the exchange.
    if (!c.startExchange()) {
      ++m_badOpenings;
      return;
    }
    for (;;) {
      Buf req;
      if (!c.readFramed(req, 30000) || req.empty()) return;
      if (!m_answer(c, req, index)) return;
    }
  }

  Answer m_answer;
  std::atomic<int> m_badOpenings{0};
  mutable std::mutex m_mutex;
  std::vector<int> m_joinCodes;
  Listener m_listener;
};

// The answers of an ordinary device for everything a case leaves alone.
bool ordinary(Conn &c, const Buf &req) {
  switch (req[0]) {
    case 3: case 4: case 5: case 6: case 7:
      return c.sendFramed({0});
    case 8:
      return c.sendFramed(Out().u8(0).le64(uint64_t(32) << 30).b);
    case 9:
      return c.sendFramed(Out().u8(0).le64(uint64_t(8) << 30).b);
    case 10:
      return c.sendFramed(Out().u8(0).le16(uint16_t(utf16(std::string(kMount)).size())).raw(utf16(std::string(kMount))).b);
    case 11:
      return c.sendFramed(listingEnd());
    case 12:
      return c.sendFramed(concat({Out().u8(0).le32(1).le16(38).b, utf16(std::string(kMount)), listingEnd()}));
    case 13:
      return c.sendFramed(Out().u8(1).le64(0).b);
    case 14:
      return true;
    default:
      return false;
  }
}

// The device's side of a download (op 17): go, go, the viewer's clash
// answer, then `content` in unframed pieces of 4096 bytes. `sendBytes`
// bytes of it go out (all when larger), then `afterData` decides.
bool serveDownload(Conn &c, const Buf &content, size_t sendBytes) {
  Buf reply;
  if (!c.sendFramed({0}) || !c.readFramed(reply) || reply != Buf{25}) return false;
  if (!c.sendFramed({0}) || !c.readFramed(reply) || reply.empty()) return false;
  size_t n = std::min(sendBytes, content.size());
  for (size_t at = 0; at < n; at += 4096) {
    Buf piece(content.begin() + long(at), content.begin() + long(std::min(n, at + 4096)));
    if (!c.sendUnframed(piece)) return false;
  }
  return true;
}

class HostileFileServer : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("PLOVERNEST_HOME", (tmp.path() + "/home").c_str(), 1);
    setenv("PLOVERNEST_SETTINGS", (tmp.path() + "/settings.conf").c_str(), 1);
    local = tmp.path() + "/pc";
    fs::create_directories(local);
    fs::create_directories(tmp.path() + "/outside");
    before = treeOf(tmp.path());
  }

  std::unique_ptr<CnFTDServerManager> connect(Device &d) {
    auto m = std::make_unique<CnFTDServerManager>();
    m->setConnectAttempts(2, 50);
    m->browse().setStallTimeoutMs(kStallMs);
    m->transfer().setStallTimeoutMs(kStallMs);
    EXPECT_EQ(m->start(d.params()), CnFTDServerManager::StartResult::Ok);
    return m;
  }

  // Everything that appeared since SetUp lies below the local folder (or is
  // the app's own log folder).
  void expectNothingOutsideLocal() {
    std::vector<std::string> now = treeOf(tmp.path());
    for (const std::string &p : now) {
      if (std::find(before.begin(), before.end(), p) != before.end()) continue;
      if (p.rfind("pc/", 0) == 0 || p.rfind("home", 0) == 0) continue;
      ADD_FAILURE() << "written outside the local folder: " << p;
    }
  }

  template <typename F>
  static std::chrono::milliseconds timed(F f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  }

  TempDir tmp;
  std::string local;
  std::vector<std::string> before;
  LogLines log;
};

// --- listings

TEST_F(HostileFileServer, ListingsThatLieAboutTheirShapeAreRefusedAndTheNextRequestGoesOn) {
  struct Case {
    const char *name;
    std::function<bool(Conn &)> listing;
    const char *logged;
  };
  const std::vector<Case> cases = {
      {"more entries than any folder holds",
       [](Conn &c) {
         Buf batch;
         for (int i = 0; i < 250000; ++i) {
           Buf r = fileRecord("f" + std::to_string(i), 1);
           batch.insert(batch.end(), r.begin(), r.end());
           if (batch.size() > 256 * 1024) {
             if (!c.sendFramed(batch)) return false;
             batch.clear();
           }
         }
         batch.push_back(2);
         return c.sendFramed(batch);
       },
       "the listing does not parse"},
      {"an unknown record type",
       [](Conn &c) { return c.sendFramed(concat({fileRecord("a", 1), record(kAttrFile, 1, utf16(std::string("b")), 7)})); },
       "the listing does not parse"},
      {"a record cut short, then silence",
       [](Conn &c) {
         Buf r = fileRecord("a", 1);
         r.resize(10);
         return c.sendFramed(r) && (std::this_thread::sleep_for(std::chrono::milliseconds(kStallMs * 2)), true);
       },
       "listing reply failed"},
      {"a record cut short, then the connection closes",
       [](Conn &c) {
         Buf r = fileRecord("a", 1);
         r.resize(10);
         c.sendFramed(r);
         return false;
       },
       "listing reply failed"},
      {"a frame that announces 4 GiB",
       [](Conn &c) { return c.writeAll(Out().le32(0xFFFFFFF0u).zeros(64).b) && (std::this_thread::sleep_for(500ms), true); },
       "listing reply failed"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    log.clear();
    std::atomic<int> listings{0};
    Device d([&](Conn &c, const Buf &req, int) {
      if (req[0] == 11 && listings++ == 0) return k.listing(c);
      return ordinary(c, req);
    });
    auto m = connect(d);
    std::vector<ftwire::Entry> entries;
    auto took = timed([&] { EXPECT_FALSE(m->browse().listFolder(entries)); });
    EXPECT_LT(took, std::chrono::milliseconds(kStallMs + 20000));
    EXPECT_TRUE(log.has(k.logged)) << log.joined();
    EXPECT_LE(entries.size(), ftwire::kMaxEntries);
    EXPECT_FALSE(m->browse().isOpen()) << "a reply that did not parse leaves the rest of the stream unknown";
    EXPECT_EQ(d.badOpenings(), 0);
  }
  expectNothingOutsideLocal();
}

// The whole listing's size is bounded, not only its count: a few thousand
// names of 64 KiB add up to far more than a folder's listing may hold.
TEST_F(HostileFileServer, ListingWhoseNamesAddUpToHundredsOfMegabytesIsRefused) {
  constexpr size_t kOffered = size_t(160) << 20;
  std::atomic<size_t> sent{0};
  Device d([&](Conn &c, const Buf &req, int) {
    if (req[0] != 11) return ordinary(c, req);
    // CJK names: each UTF-16 unit becomes three bytes of UTF-8 in the viewer.
    Buf batch;
    for (size_t i = 0; sent < kOffered; ++i) {
      std::u16string name(32765, u'\u4E00');
      name += char16_t(0x4E00 + (i & 0xFFF));
      name += char16_t(0x4E00 + (i >> 12));
      Buf r = record(kAttrFile, 1, utf16(name));
      batch.insert(batch.end(), r.begin(), r.end());
      if (batch.size() >= 1u << 20) {
        if (!c.sendFramed(batch, 5000)) return false;
        sent += batch.size();
        batch.clear();
      }
    }
    batch.push_back(2);
    c.sendFramed(batch, 5000);
    sent += batch.size();
    return true;
  });
  auto m = connect(d);
  std::vector<ftwire::Entry> entries;
  const bool accepted = m->browse().listFolder(entries);
  size_t held = 0;
  for (const auto &e : entries) held += e.name.size();
  d.stop();
  EXPECT_FALSE(accepted) << entries.size() << " entries, " << (held >> 20) << " MiB of names held";
  EXPECT_LT(held, size_t(64) << 20);
  // What the viewer let the device push before it stopped reading: the
  // socket buffers beside the bound, never the whole offer.
  EXPECT_LT(sent.load(), size_t(96) << 20) << "the viewer read " << (sent.load() >> 20) << " MiB of the listing";
  EXPECT_TRUE(log.has("[FileTransfer]")) << log.joined();
  expectNothingOutsideLocal();
}

TEST_F(HostileFileServer, TrickledListingInTinyFramesArrivesWhole) {
  Device d([&](Conn &c, const Buf &req, int) {
    if (req[0] != 11) return ordinary(c, req);
    Buf all = concat({fileRecord("one.txt", 1), folderRecord("Two"), fileRecord("drei", 3), listingEnd()});
    // One frame of one byte each, and every frame's bytes one at a time.
    for (uint8_t b : all) {
      Buf f = c.framed({b});
      for (uint8_t x : f) {
        if (!c.writeAll(&x, 1)) return false;
        std::this_thread::sleep_for(1ms);
      }
    }
    return true;
  });
  auto m = connect(d);
  std::vector<ftwire::Entry> entries;
  ASSERT_TRUE(m->browse().listFolder(entries));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "one.txt");
  EXPECT_TRUE(entries[1].isFolder());
  EXPECT_EQ(entries[2].size, 3u);
  EXPECT_EQ(d.joinCodes(), (std::vector<int>{700}));
}

TEST_F(HostileFileServer, StorageAndFolderRecordsThatLie) {
  struct Case {
    const char *name;
    uint8_t op;
    Buf reply;
    bool silenceAfter;
    std::function<bool(CnFTDServerSocket &)> run;  // what the request returns
    bool expected;
    const char *logged;  // nullptr: accepted as data, no line needed
  };
  Buf many;
  for (int i = 0; i < 2000; ++i) many = concat({many, Out().u8(0).le32(uint32_t(i)).le16(2).u8('x').u8(0).b});
  many.push_back(2);
  auto storages = [](CnFTDServerSocket &s) {
    std::vector<ftwire::Storage> st;
    bool ok = s.listStorages(st);
    for (auto &x : st)
      if (x.name.find('\0') != std::string::npos) { EXPECT_FALSE(x.unsafe.empty()); }
    return ok;
  };
  auto current = [](CnFTDServerSocket &s) {
    std::string p;
    return s.currentFolder(p);
  };
  auto freeSpace = [](CnFTDServerSocket &s) {
    uint64_t v = 0;
    bool ok = s.freeSpace(v);
    if (ok) { EXPECT_EQ(v, ~uint64_t(0)); }
    return ok;
  };
  const std::vector<Case> cases = {
      {"two thousand storages", 12, many, false, storages, false, "the storage listing does not parse"},
      {"a storage type that does not exist", 12, Out().u8(9).le32(0).le16(0).b, false, storages, false,
       "the storage listing does not parse"},
      {"a storage name with NUL", 12, concat({Out().u8(0).le32(1).le16(6).b, utf16(std::u16string(u"a\0b", 3)), listingEnd()}),
       false, storages, true, nullptr},
      {"a storage name announced at 64 KiB and never sent", 12, Out().u8(0).le32(1).le16(0xFFFF).u8('x').b, true,
       storages, false, "storage reply failed"},
      {"a current folder with NUL inside", 10, concat({Out().u8(0).le16(6).b, utf16(std::u16string(u"/\0x", 3))}), false,
       current, false, "no usable current folder"},
      {"a current folder announced at 64 KiB and cut short", 10, Out().u8(0).le16(0xFFFF).ascii("/s").b, true, current,
       false, "current folder reply failed"},
      {"free space of 2^64 - 1", 9, Out().u8(0).le64(~uint64_t(0)).b, false, freeSpace, true, nullptr},
      {"free space reply cut short", 9, Out().u8(0).le32(7).b, true, freeSpace, false, "size request failed"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    log.clear();
    Device d([&](Conn &c, const Buf &req, int) {
      if (req[0] != k.op) return ordinary(c, req);
      if (!c.sendFramed(k.reply)) return false;
      if (k.silenceAfter) std::this_thread::sleep_for(std::chrono::milliseconds(kStallMs * 2));
      return true;
    });
    auto m = connect(d);
    bool ok = false;
    auto took = timed([&] { ok = k.run(m->browse()); });
    EXPECT_EQ(ok, k.expected);
    EXPECT_LT(took, std::chrono::milliseconds(kStallMs + 20000));
    if (k.logged) { EXPECT_TRUE(log.has(k.logged)) << log.joined(); }
  }
  expectNothingOutsideLocal();
}

// --- names

TEST_F(HostileFileServer, DeviceNamesNeverLeaveTheLocalFolder) {
  const std::string outside = tmp.path() + "/outside";
  std::vector<std::pair<std::string, Buf>> evil = {
      {"slash", utf16(std::string("a/b.txt"))},
      {"dotdot", utf16(std::string(".."))},
      {"dot", utf16(std::string("."))},
      {"parent path", utf16(std::string("../../outside/up.txt"))},
      {"backslash parent", utf16(std::string("..\\..\\outside\\back.txt"))},
      {"absolute", utf16(outside + "/abs.txt")},
      {"nul", utf16(std::u16string(u"ok.txt\0../../outside/nul.txt", 28))},
      {"64 KiB", utf16(std::string(32767, 'L'))},
      {"odd length", Buf(65535, 'M')},
      {"empty", Buf{}},
      {"newline", utf16(std::string("line\nbreak"))},
  };
  Device d([&](Conn &c, const Buf &req, int) {
    static thread_local std::string cwd;
    if (req[0] == 7) {
      std::string p = pathOf(req, 1);
      cwd = p == ".." ? std::string(kMount) : p;
      return c.sendFramed({0});
    }
    if (req[0] == 11) {
      if (cwd == std::string(kMount)) return c.sendFramed(concat({folderRecord("evil"), listingEnd()}));
      Buf all = fileRecord("good.txt", 5);
      for (auto &e : evil) all = concat({all, record(kAttrFile, 5, e.second)});
      // A folder by an evil name too: its contents must not be walked.
      all = concat({all, record(kAttrFolder, 0, utf16(std::string(".."))), listingEnd()});
      return c.sendFramed(all);
    }
    if (req[0] == 17) return serveDownload(c, Buf{'h', 'e', 'l', 'l', 'o'}, 5);
    return ordinary(c, req);
  });
  auto m = connect(d);
  CnFTDServerManager::CopyResult r =
      m->copy(TransferDirection::Download, std::string(kMount) + "/evil", local, ClashChoice::Overwrite);
  EXPECT_FALSE(r.ok) << "refused rows make the batch fail";
  size_t refused = 0;
  for (const auto &row : r.rows) refused += row.refused;
  // "." and ".." are not entries of a folder: they are passed over, never fetched.
  EXPECT_EQ(refused, evil.size() - 2);
  EXPECT_TRUE(log.has("refused the device name")) << log.joined();
  EXPECT_EQ(treeOf(local), (std::vector<std::string>{"evil", "evil/good.txt"}));
  EXPECT_TRUE(treeOf(outside).empty());
  expectNothingOutsideLocal();
}

// --- sizes and data

TEST_F(HostileFileServer, DownloadsWhoseSizesLieEndAtTheStallBoundOrTheSize) {
  struct Case {
    const char *name;
    uint64_t listed;   // size in the listing
    uint64_t asked;    // op 13's answer
    size_t content;    // bytes the device has
    size_t sends;      // bytes it sends, then it closes (or stalls)
    bool stall;        // keep the connection open in silence
    bool ok;
    uint64_t localSize;  // what the local file holds afterwards (at most, for a failure)
  };
  const uint64_t nearTop = (uint64_t(1) << 63) - 1;
  const std::vector<Case> cases = {
      {"near 2^63, then the data stop", nearTop, nearTop, 10000, 10000, true, false, 10000},
      {"negative as a signed number", ~uint64_t(0) - 5, ~uint64_t(0) - 5, 5000, 5000, false, false, 5000},
      {"listed larger than op 13 says", 1u << 30, 100, 100, 100, false, true, 100},
      {"closes in the middle of a piece", 20000, 20000, 20000, 6000, false, false, 4096},
      {"sends more than the size", 10, 10, 8192, 8192, false, true, 10},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    log.clear();
    Buf content(k.content);
    for (size_t i = 0; i < content.size(); ++i) content[i] = uint8_t(i * 7);
    Device d([&](Conn &c, const Buf &req, int) {
      if (req[0] == 11) return c.sendFramed(concat({fileRecord("big.bin", k.listed), listingEnd()}));
      if (req[0] == 13) return c.sendFramed(Out().u8(0).le64(k.asked).b);
      if (req[0] == 17) {
        if (k.sends % 4096 != 0 && k.sends < k.content) {
          // Whole pieces up to the last one, then half of that one's bytes.
          size_t whole = k.sends / 4096 * 4096;
          if (!serveDownload(c, content, whole)) return false;
          Buf enc = c.encrypt(Buf(content.begin() + long(whole), content.begin() + long(whole + 4096)));
          enc.resize(k.sends - whole);
          c.writeAll(enc);
          return false;
        }
        if (!serveDownload(c, content, k.sends)) return false;
        if (k.stall) std::this_thread::sleep_for(std::chrono::milliseconds(kStallMs * 3));
        return !k.stall && k.ok;
      }
      return ordinary(c, req);
    });
    auto m = connect(d);
    CnFTDServerManager::CopyResult r;
    auto took = timed([&] { r = m->copy(TransferDirection::Download, std::string(kMount) + "/big.bin", local, ClashChoice::Overwrite); });
    EXPECT_EQ(r.ok, k.ok) << r.error;
    EXPECT_LT(took, std::chrono::milliseconds(kStallMs + 20000));
    std::error_code ec;
    uint64_t got = fs::exists(local + "/big.bin") ? fs::file_size(local + "/big.bin") : 0;
    // A failed download keeps at most what arrived; a good one exactly the size.
    if (k.ok) { EXPECT_EQ(got, k.localSize); }
    else { EXPECT_LE(got, k.localSize); }
    if (!k.ok) { EXPECT_TRUE(log.has("big.bin failed")) << log.joined(); }
    d.stop();
    fs::remove(local + "/big.bin", ec);
  }
  expectNothingOutsideLocal();
}

TEST_F(HostileFileServer, UploadAnswersThatLie) {
  const std::string file = local + "/up.bin";
  {
    std::FILE *f = std::fopen(file.c_str(), "wb");
    std::vector<char> data(10000, 'u');
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
  }
  struct Case {
    const char *name;
    Buf firstAnswer;   // after the request
    Buf secondAnswer;  // after the viewer's 24
    bool confirm;      // the viewer waits for 27
    Buf confirmation;
    bool ok;
    size_t expectBytes;  // file bytes the device must receive
    const char *logged;
  };
  const std::vector<Case> cases = {
      {"exists with a size of 2^62", {0}, Out().u8(18).le64(uint64_t(1) << 62).b, false, {}, true, 10000,
       "longer than the local one"},
      {"an unknown step code", {0}, {99}, false, {}, true, 10000, nullptr},
      {"refuses after go", {0}, {23}, false, {}, false, 0, "up.bin failed"},
      {"never confirms", {0}, {0}, true, {}, false, 10000, "up.bin failed"},
      {"confirms with a wrong code", {0}, {0}, true, {5}, false, 10000, "did not confirm"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    log.clear();
    std::atomic<size_t> received{0};
    std::atomic<bool> dataEnded{false};  // the device took the data, or its connection broke
    Device d([&](Conn &c, const Buf &req, int) {
      if (req[0] == 7) return c.sendFramed({pathOf(req, 1) == std::string(kMount) + "/in" ? uint8_t(0) : uint8_t(1)});
      if (req[0] != 16) return ordinary(c, req);
      struct Ended {
        std::atomic<bool> &flag;
        ~Ended() { flag = true; }
      } ended{dataEnded};
      Buf b;
      if (!c.sendFramed(k.firstAnswer) || !c.readFramed(b) || b != Buf{24} || !c.sendFramed(k.secondAnswer)) return false;
      if (k.secondAnswer[0] == 23) return true;
      if (k.secondAnswer[0] == 18 && (!c.readFramed(b) || b.empty())) return false;
      uint64_t size = le64At(req.data() + 5 + le16At(req.data() + 3));
      while (received < size) {
        if (!c.readFramed(b, 5000)) return false;
        received += b.size();
      }
      if (k.confirm && !k.confirmation.empty()) return c.sendFramed(k.confirmation);
      if (k.confirm) std::this_thread::sleep_for(std::chrono::milliseconds(kStallMs * 3));
      return true;
    });
    auto m = connect(d);
    m->setUseComplete(k.confirm);
    CnFTDServerManager::CopyResult r;
    auto took = timed([&] { r = m->copy(TransferDirection::Upload, file, std::string(kMount) + "/in", ClashChoice::Resume); });
    EXPECT_EQ(r.ok, k.ok) << r.error;
    EXPECT_LT(took, std::chrono::milliseconds(kStallMs + 20000));
    // The viewer may be done before the device has read everything.
    for (int i = 0; i < 1000 && !dataEnded; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(received.load(), k.expectBytes) << log.joined();
    if (k.logged) { EXPECT_TRUE(log.has(k.logged)) << log.joined(); }
    d.stop();
  }
  expectNothingOutsideLocal();
}

// A device whose every folder holds one more folder: the walk stops at its
// depth bound with a log line and the local tree stays below the folder.
TEST_F(HostileFileServer, EndlesslyNestedFoldersStopAtTheDepthBound) {
  Device d([&](Conn &c, const Buf &req, int) {
    if (req[0] == 11) return c.sendFramed(concat({folderRecord("d"), listingEnd()}));
    return ordinary(c, req);
  });
  auto m = connect(d);
  CnFTDServerManager::CopyResult r;
  auto took = timed([&] { r = m->copy(TransferDirection::Download, std::string(kMount) + "/d", local, ClashChoice::Overwrite); });
  EXPECT_LT(took, 30s);
  EXPECT_TRUE(log.has("nested too deep")) << log.joined();
  EXPECT_LE(r.rows.size(), 70u);
  expectNothingOutsideLocal();
}

}  // namespace
