#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "base/Exception.h"
#include "filetransfer/CnFTDServerSocket.h"
#include "filetransfer/FtParams.h"
#include "filetransfer/FtWire.h"

using namespace ftwire;

namespace {

class MemorySource : public ByteSource {
public:
  explicit MemorySource(std::vector<uint8_t> b) : m_b(std::move(b)) {}
  void read(void *out, size_t n) override {
    if (n > m_b.size() - m_pos) throw IOException(std::string("short"));
    memcpy(out, m_b.data() + m_pos, n);
    m_pos += n;
  }
  size_t left() const { return m_b.size() - m_pos; }

private:
  std::vector<uint8_t> m_b;
  size_t m_pos = 0;
};

Entry file(const std::string &name, uint64_t size, uint32_t attr = 0x20) {
  Entry e;
  e.name = name;
  e.size = size;
  e.attributes = attr;
  e.mtime = 1700000000;
  return e;
}

}  // namespace

TEST(FtParams, Forms) {
  struct Case {
    const char *text;
    bool ok;
    bool listen;
    const char *address;
    int port;
    uint32_t server;
    bool standalone;
  } cases[] = {
      {"-p 10.0.0.1 7000 42", true, false, "10.0.0.1", 7000, 42, false},
      {"-p relay.example 7000 4294967295 -standalone", true, false, "relay.example", 7000, 4294967295u, true},
      {"-c 127.0.0.1 9000", true, false, "127.0.0.1", 9000, 0, false},
      {"-l 9000 -standalone", true, true, "", 9000, 0, true},
      {"-", false, false, "", 0, 0, false},
      {"", false, false, "", 0, 0, false},
      {"-p 10.0.0.1 70000 1", false, false, "", 0, 0, false},
      {"-p 10.0.0.1 7000", false, false, "", 0, 0, false},
      {"-p 10.0.0.1 7000 -1", false, false, "", 0, 0, false},
      {"-x 1 2", false, false, "", 0, 0, false},
      {"-c host port", false, false, "", 0, 0, false},
  };
  for (const Case &c : cases) {
    FtConnectionParams p;
    ASSERT_EQ(parseFtParams(c.text, p), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(p.listen, c.listen) << c.text;
    EXPECT_EQ(p.address, c.address) << c.text;
    EXPECT_EQ(p.port, c.port) << c.text;
    EXPECT_EQ(p.serverNumber, c.server) << c.text;
    EXPECT_EQ(p.standalone, c.standalone) << c.text;
  }
  EXPECT_EQ(makeRelayFtParams("10.1.2.3", 7001, 5), "-p 10.1.2.3 7001 5");
}

TEST(FtWire, ListingRecords) {
  std::vector<uint8_t> b;
  Entry big = file("film.mp4", 5000000000ull);
  big.mtime = 0x100000001LL;
  putEntry(b, big);
  putEntry(b, file("DCIM", 0, kAttrFolder));
  putEntry(b, file("사진.jpg", 12));
  putListingEnd(b);
  b.push_back(99);  // the next reply
  MemorySource in(b);
  std::vector<Entry> entries;
  ASSERT_TRUE(readListing(in, entries));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].size, 5000000000ull);
  EXPECT_EQ(entries[0].mtime, 0x100000001LL);
  EXPECT_TRUE(entries[1].isFolder());
  EXPECT_EQ(entries[2].name, "사진.jpg");
  EXPECT_TRUE(entries[2].unsafe.empty());
  EXPECT_EQ(in.left(), 1u);
  EXPECT_EQ(toFileTime(0), 116444736000000000LL);
}

TEST(FtWire, ListingEnds) {
  struct Case {
    const char *what;
    std::vector<uint8_t> bytes;
    bool ok;
    size_t count;
  };
  std::vector<uint8_t> attrZero;
  putEntry(attrZero, file("a", 1));
  putEntry(attrZero, file("hidden", 1, 0));
  putEntry(attrZero, file("after", 1));
  std::vector<uint8_t> badType;
  putEntry(badType, file("a", 1));
  badType.push_back(7);
  Case cases[] = {
      {"empty folder", {2}, true, 0},
      {"attribute word 0 ends it", attrZero, true, 1},
      {"unknown record type", badType, false, 1},
  };
  for (Case &c : cases) {
    MemorySource in(c.bytes);
    std::vector<Entry> entries;
    EXPECT_EQ(readListing(in, entries), c.ok) << c.what;
    EXPECT_EQ(entries.size(), c.count) << c.what;
  }
  // A reply cut short throws instead of waiting for more.
  std::vector<uint8_t> cut;
  putEntry(cut, file("abcdef", 1));
  cut.resize(cut.size() - 3);
  MemorySource in(cut);
  std::vector<Entry> entries;
  EXPECT_THROW(readListing(in, entries), IOException);
}

TEST(FtWire, UnsafeNames) {
  struct Case {
    std::string name;
    bool safe;
  } cases[] = {
      {"photo.jpg", true},       {"사진 2024.jpg", true}, {"写真.png", true}, {"a&b c.txt", true},
      {"..", false},             {".", false},           {"", false},        {"../x", false},
      {"/etc/x", false},         {"a/b", false},         {"a\\b", false},    {std::string("a\0b", 3), false},
      {std::string(256, 'L'), false}, {"tab\tname", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(unsafeNameReason(c.name).empty(), c.safe) << displayName(c.name);
  // A NUL inside a UTF-16 name survives decoding, so the check sees it.
  std::vector<uint8_t> raw{'a', 0, 0, 0, 'b', 0};
  std::vector<uint8_t> b;
  putEntryRawName(b, file("", 1), raw);
  putListingEnd(b);
  MemorySource in(b);
  std::vector<Entry> entries;
  ASSERT_TRUE(readListing(in, entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name.size(), 3u);
  EXPECT_FALSE(entries[0].unsafe.empty());
}

TEST(FtWire, StoragesAndCurrentFolder) {
  std::vector<uint8_t> b;
  Storage s;
  s.name = "/storage/emulated/0";
  s.value = 7;
  putStorage(b, s);
  putListingEnd(b);
  MemorySource in(b);
  std::vector<Storage> list;
  ASSERT_TRUE(readStorages(in, list));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "/storage/emulated/0");
  EXPECT_EQ(list[0].value, 7u);

  std::vector<uint8_t> cur{0};
  std::vector<uint8_t> t;
  encodeText("/storage/emulated/0/DCIM", t);
  putU16(cur, uint16_t(t.size()));
  cur.insert(cur.end(), t.begin(), t.end());
  MemorySource in2(cur);
  std::string path;
  ASSERT_TRUE(readCurrentFolder(in2, path));
  EXPECT_EQ(path, "/storage/emulated/0/DCIM");
  MemorySource failed({1, 0, 0});
  EXPECT_FALSE(readCurrentFolder(failed, path));
}

TEST(FtWire, RequestBytes) {
  EXPECT_EQ(pathRequest(OpChangeFolder, ".."), (std::vector<uint8_t>{7, 4, 0, '.', 0, '.', 0}));
  EXPECT_EQ(countedPathRequest(OpCreateFolder, 3, "a"), (std::vector<uint8_t>{3, 3, 0, 2, 0, 'a', 0}));
  EXPECT_EQ(renameRequest("a", "bc"), (std::vector<uint8_t>{4, 2, 0, 4, 0, 'a', 0, 'b', 0, 'c', 0}));
  EXPECT_EQ(uploadRequest(1, "a", 0x0102030405ull),
            (std::vector<uint8_t>{16, 1, 0, 2, 0, 'a', 0, 5, 4, 3, 2, 1, 0, 0, 0}));
  EXPECT_THROW(pathRequest(OpDeleteFile, std::string(40000, 'x')), IOException);
}

TEST(FtWire, ProgressText) {
  EXPECT_EQ(progressText(0, 0), "100%|");
  EXPECT_EQ(progressText(0, 10), "0%|");
  EXPECT_EQ(progressText(1, 3), "33%|");
  EXPECT_EQ(progressText(10, 10), "100%|");
  EXPECT_EQ(progressText(uint64_t(1) << 62, uint64_t(1) << 63), "50%|");
}
