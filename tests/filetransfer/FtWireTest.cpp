/*
 * Checks the file-transfer protocol from the bytes upward, without a device. Encoders fill a byte
 * vector, MemorySource plays it back to the readers, and the tests compare the decoded result and,
 * where it matters, how many bytes were left unread. Requests are compared with literal bytes. The
 * parameter line, the progress text and the clash decision are plain functions run over tables or
 * single values, and the blastsock tests use socket pairs in place of a network.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/ByteOrder.h"
#include "base/Exception.h"
#include "core/SocketIPv4.h"
#include "filetransfer/CnFTDServerSocket.h"
#include "filetransfer/FtParams.h"
#include "filetransfer/FtWire.h"
#include "filetransfer/blastsock.h"

using namespace ftwire;

namespace {

// Stands in for the connection: it serves a fixed buffer and throws when a read asks for more than
// is left, where a socket would wait. left() tells a test exactly how far a reader went.
class MemorySource : public ByteSource {
public:
  explicit MemorySource(std::vector<uint8_t> b) : m_b(std::move(b)) {}
  void read(void *out, size_t n) override {
    // m_pos never passes the buffer's size, so the subtraction cannot wrap, and a huge n cannot
    // overflow as m_pos + n could. A refused read consumes nothing.
    if (n > m_b.size() - m_pos) throw IOException(std::string("short"));
    memcpy(out, m_b.data() + m_pos, n);
    m_pos += n;
  }
  size_t left() const { return m_b.size() - m_pos; }

private:
  std::vector<uint8_t> m_b;
  size_t m_pos = 0;
};

// The default attribute word must not be 0, because a record with 0 there ends the listing (see
// ListingEnds).
Entry file(const std::string &name, uint64_t size, uint32_t attr = 0x20) {
  Entry e;
  e.name = name;
  e.size = size;
  e.attributes = attr;
  e.mtime = 1700000000;
  return e;
}

}  // namespace

// Each form has its own arguments: -p takes address, port and server number, -c address and port,
// -l a port alone. The rows also hold the limits: server number 4294967295 is the largest 32-bit
// value and passes, while -1 and port 70000, above 65535, are refused.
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
    // For a refused text only the return value is checked; what p holds then is left open.
    if (!c.ok) continue;
    EXPECT_EQ(p.listen, c.listen) << c.text;
    EXPECT_EQ(p.address, c.address) << c.text;
    EXPECT_EQ(p.port, c.port) << c.text;
    EXPECT_EQ(p.serverNumber, c.server) << c.text;
    EXPECT_EQ(p.standalone, c.standalone) << c.text;
  }
  // The builder must produce the same -p form that the parser accepts in the first row.
  EXPECT_EQ(makeRelayFtParams("10.1.2.3", 7001, 5), "-p 10.1.2.3 7001 5");
}

TEST(FtWire, ListingRecords) {
  std::vector<uint8_t> b;
  // 5000000000 needs more than 32 bits; cut to the low word it would read back as 705032704.
  Entry big = file("film.mp4", 5000000000ull);
  // One bit in each half: a time cut to 32 bits would come back as 1.
  big.mtime = 0x100000001LL;
  putEntry(b, big);
  putEntry(b, file("DCIM", 0, kAttrFolder));
  putEntry(b, file("사진.jpg", 12));
  putListingEnd(b);
  // The reader must stop right at the end record, or it would eat into the next reply; in.left()
  // below must therefore be 1.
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
  // The Unix epoch in 100-nanosecond steps since 1601: 11644473600 seconds times 10000000.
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
  // Its attribute word is 0, so neither this record nor "after" is returned: the listing still
  // succeeds, with one entry.
  putEntry(attrZero, file("hidden", 1, 0));
  putEntry(attrZero, file("after", 1));
  std::vector<uint8_t> badType;
  putEntry(badType, file("a", 1));
  // No record type 7 is known, so reading fails, but the entry decoded before it stays in the
  // vector.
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
  // Three bytes are missing from the only record, so one of the reads inside it runs past the
  // buffer.
  cut.resize(cut.size() - 3);
  MemorySource in(cut);
  std::vector<Entry> entries;
  EXPECT_THROW(readListing(in, entries), IOException);
}

TEST(FtWire, ListingBoundsOnNamesAndEntries) {
  // Names whose bytes add up to the bound exactly pass; two bytes more (one
  // UTF-16 unit) and the listing is refused before that name is read, so a
  // device cannot make the viewer hold hundreds of megabytes of names.
  auto listing = [](size_t totalNameBytes, size_t entriesAfter) {
    std::vector<uint8_t> b;
    size_t i = 0;
    while (totalNameBytes > 0) {
      // 65534 is the largest even number a 16-bit length can hold, that is 32767 UTF-16 units. A
      // total of 65536 thus becomes two names, of 65534 and 2 bytes.
      size_t n = std::min<size_t>(totalNameBytes, 65534);
      std::vector<uint8_t> name(n, 0);
      // Only the low byte of each unit is set, which makes plain ASCII letters. Adding i shifts
      // the alphabet, so the first name starts with 'a' and the second with 'b'.
      for (size_t k = 0; k < n; k += 2) name[k] = uint8_t('a' + (i + k / 2) % 26);
      putEntryRawName(b, file("", 1), name);
      totalNameBytes -= n;
      ++i;
    }
    // Empty names add nothing to the name total, so these records test the entry bound alone.
    for (size_t k = 0; k < entriesAfter; ++k) putEntryRawName(b, file("", 1), {});
    putListingEnd(b);
    return b;
  };
  struct Case {
    const char *what;
    std::vector<uint8_t> bytes;
    bool ok;
    const char *refusal;  // part of the refusal text; "" when accepted
  } cases[] = {
      {"names at the bound", listing(kMaxListingNameBytes, 0), true, ""},
      {"names past the bound", listing(kMaxListingNameBytes + 2, 0), false, "names of more than"},
      {"entries at the bound", listing(0, kMaxEntries), true, ""},
      {"entries past the bound", listing(0, kMaxEntries + 1), false, "entries"},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.what);
    MemorySource in(c.bytes);
    std::vector<Entry> entries;
    std::string refusal;
    EXPECT_EQ(readListing(in, entries, &refusal), c.ok);
    // An accepted case has "" as its text, which find() locates in any string; the next check is
    // the one that demands an empty refusal there.
    EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
    EXPECT_EQ(refusal.empty(), c.ok);
    // Refused at the record that crosses the bound: the rest stays unread.
    if (!c.ok) {
      EXPECT_GT(in.left(), 0u);
    }
  }
  // The storage list is bounded the same way.
  std::vector<uint8_t> b;
  Storage st;
  st.name = std::string(32767, 'S');
  // Each name is 32767 ASCII characters, 65534 bytes in UTF-16. The loop still adds a name when
  // total equals the bound, so the sum always ends above it.
  for (size_t total = 0; total <= kMaxListingNameBytes; total += 65534) putStorage(b, st);
  putListingEnd(b);
  MemorySource in(b);
  std::vector<Storage> storages;
  std::string refusal;
  EXPECT_FALSE(readStorages(in, storages, &refusal));
  EXPECT_NE(refusal.find("names of more than"), std::string::npos) << refusal;
}

TEST(FtWire, UnsafeNames) {
  struct Case {
    // A std::string with an explicit length, because a C string would end at the NUL in "a\0b" and
    // test only "a".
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
  // An unsafe name does not fail the listing: the entry is returned with the reason in its unsafe
  // field, and the caller has to look at it.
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

  // The reply is built by hand: a status byte, 0 for success, then the text's length in bytes as
  // 16 bits, low byte first, then the text.
  std::vector<uint8_t> cur{0};
  std::vector<uint8_t> t;
  encodeText("/storage/emulated/0/DCIM", t);
  appendLe16(cur, uint16_t(t.size()));
  cur.insert(cur.end(), t.begin(), t.end());
  MemorySource in2(cur);
  std::string path;
  ASSERT_TRUE(readCurrentFolder(in2, path));
  EXPECT_EQ(path, "/storage/emulated/0/DCIM");
  // Status 1 with an empty text: the reader must report failure although the reply is complete.
  MemorySource failed({1, 0, 0});
  EXPECT_FALSE(readCurrentFolder(failed, path));
}

TEST(FtWire, RequestBytes) {
  // Opcode 7, then the length 4 in bytes, low byte first, then two UTF-16 units. Lengths count
  // bytes, not characters.
  EXPECT_EQ(pathRequest(OpChangeFolder, ".."), (std::vector<uint8_t>{7, 4, 0, '.', 0, '.', 0}));
  // The count 3 comes before the path's own length of 2.
  EXPECT_EQ(countedPathRequest(OpCreateFolder, 3, "a"), (std::vector<uint8_t>{3, 3, 0, 2, 0, 'a', 0}));
  // Both lengths, 2 and 4, stand before both names, so the names follow each other with nothing
  // between them.
  EXPECT_EQ(renameRequest("a", "bc"), (std::vector<uint8_t>{4, 2, 0, 4, 0, 'a', 0, 'b', 0, 'c', 0}));
  // The size comes last as eight bytes, low byte first: 0x0102030405 is sent as 5, 4, 3, 2, 1 and
  // three zeros.
  EXPECT_EQ(uploadRequest(1, "a", 0x0102030405ull),
            (std::vector<uint8_t>{16, 1, 0, 2, 0, 'a', 0, 5, 4, 3, 2, 1, 0, 0, 0}));
  // 40000 characters make 80000 bytes, more than a 16-bit length can state, so the request must
  // throw and not send a wrapped length.
  EXPECT_THROW(pathRequest(OpDeleteFile, std::string(40000, 'x')), IOException);
}

TEST(FtWire, ProgressText) {
  // An empty file counts as complete; dividing by its size would not be possible.
  EXPECT_EQ(progressText(0, 0), "100%|");
  EXPECT_EQ(progressText(0, 10), "0%|");
  // Percentages round down, so 100% is not shown early.
  EXPECT_EQ(progressText(1, 3), "33%|");
  EXPECT_EQ(progressText(10, 10), "100%|");
  // Multiplying 2^62 by 100 overflows 64 bits, so the percentage has to be worked out another way
  // for sizes like these.
  EXPECT_EQ(progressText(uint64_t(1) << 62, uint64_t(1) << 63), "50%|");
}

// Resume only makes sense while the existing copy is no longer than the source: 10 or 20 of 20
// resume, 21 of 20 turns into overwrite and sets longer. Skip and overwrite pass through
// unchanged, and without a hook the choice starts as resume. In the rows without a hook the asked
// value is not used.
TEST(FtClash, DecisionForEitherDirection) {
  struct Case {
    const char *name;
    bool hook;
    ClashChoice asked;
    uint64_t existing, source;
    ClashChoice expected;
    bool longer;
  };
  const std::vector<Case> cases = {
      {"no hook resumes", false, ClashChoice::Skip, 10, 20, ClashChoice::Resume, false},
      {"resume of a prefix", true, ClashChoice::Resume, 10, 20, ClashChoice::Resume, false},
      {"resume of an equal size", true, ClashChoice::Resume, 20, 20, ClashChoice::Resume, false},
      {"resume of a longer copy overwrites", true, ClashChoice::Resume, 21, 20, ClashChoice::Overwrite, true},
      {"no hook, longer copy overwrites", false, ClashChoice::Skip, 21, 20, ClashChoice::Overwrite, true},
      {"skip stays skip", true, ClashChoice::Skip, 21, 20, ClashChoice::Skip, false},
      {"overwrite stays overwrite", true, ClashChoice::Overwrite, 5, 20, ClashChoice::Overwrite, false},
  };
  for (const Case &c : cases) {
    TransferHooks hooks;
    uint64_t askedWith = 0;
    if (c.hook)
      hooks.askClash = [&](uint64_t existing) {
        askedWith = existing;
        return c.asked;
      };
    // Starts as the opposite of the expected value, so the check passes only if decideClash writes
    // the flag in every case, false included.
    bool longer = !c.longer;
    EXPECT_EQ(decideClash(hooks, c.existing, c.source, longer), c.expected) << c.name;
    EXPECT_EQ(longer, c.longer) << c.name;
    if (c.hook) {
      // The hook must be told the size of the existing copy, not that of the source.
      EXPECT_EQ(askedWith, c.existing) << c.name;
    }
  }
}

// File data travel as many small messages, each encrypted on its own. The
// batched forms (many pieces per send or receive) must put on the wire and
// take off it exactly what one message at a time does, also when framed
// reads cut across messages.
TEST(Blastsock, BatchedPiecesMatchOneMessageAtATime) {
  for (bool encrypted : {true, false}) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    blastsock a, b;
    a.adopt(fds[0]);
    b.adopt(fds[1]);
    if (encrypted) {
      // The answering side runs on its own thread because the handshake needs both ends at work at
      // once.
      std::thread t([&] { EXPECT_TRUE(b.setMode(blastsock::ModeAnswer)); });
      ASSERT_TRUE(a.setMode(blastsock::ModeInitiate));
      t.join();
    }
    // Three full blocks and a tail of 123 bytes, so the last piece is a short one.
    std::vector<uint8_t> data(3 * kBlockSize + 123);
    // Without the i / 7 term the pattern would repeat every 256 bytes, and misplaced data could go
    // unnoticed.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 31 + i / 7);
    // The sender needs its own thread: the socket's buffer may fill up, and a send then waits
    // until the main thread reads. The main thread must read the three passes in the order they
    // are sent.
    std::thread sender([&] {
      // Unframed, batched; then unframed one piece at a time; then framed, batched.
      a.queuePieces(data.data(), data.size(), kBlockSize, false);
      EXPECT_TRUE(a.flush());
      for (size_t at = 0; at < data.size(); at += kBlockSize)
        EXPECT_TRUE(a.send(data.data() + at, std::min(kBlockSize, data.size() - at), false));
      a.queuePieces(data.data(), data.size(), kBlockSize, true);
      uint8_t end = 27;
      // A single framed byte after the data; reading it back as 27 shows that the framed reads
      // took exactly the data and no more.
      a.queueFramed(&end, 1);
      EXPECT_TRUE(a.flush());
    });
    std::vector<uint8_t> got(data.size());
    // One message at a time against the batched sender.
    for (size_t at = 0; at < data.size(); at += kBlockSize)
      ASSERT_TRUE(b.receive(got.data() + at, std::min(kBlockSize, data.size() - at), false));
    EXPECT_EQ(got, data) << encrypted;
    // Batched against one message at a time.
    std::fill(got.begin(), got.end(), 0);
    // got was cleared first, so bytes left from the previous pass cannot make this comparison
    // succeed.
    ASSERT_TRUE(b.receivePieces(got.data(), got.size(), kBlockSize));
    EXPECT_EQ(got, data) << encrypted;
    // Framed reads of sizes that end inside, at and across messages.
    std::fill(got.begin(), got.end(), 0);
    size_t at = 0;
    // With K for kBlockSize the reads end at 1, K, K + 100, 3K + 100 and 3K + 123: inside a
    // message, exactly at its end, then across several. The sizes add up to the whole of data.
    for (size_t n : {size_t(1), kBlockSize - 1, size_t(100), 2 * kBlockSize, size_t(23)}) {
      ASSERT_TRUE(b.receive(got.data() + at, n, true));
      at += n;
    }
    ASSERT_EQ(at, got.size());
    EXPECT_EQ(got, data) << encrypted;
    uint8_t end = 0;
    ASSERT_TRUE(b.receive(&end, 1, true));
    EXPECT_EQ(end, 27);
    sender.join();
  }
}

// Behind a proxy the customer's machine often cannot resolve the relay's
// name at all; the file channel then goes to the proxy as the screen
// channels do, instead of giving up before asking it. Without a proxy the
// failure names the host.
TEST(Blastsock, NameThatDoesNotResolveGoesThroughTheProxy) {
  struct Seen {
    std::string host;
    uint16_t port = 0;
    int far = -1;
  };
  // Static because the member functions of a local class cannot use the automatic variables of the
  // function around it.
  static Seen seen;
  struct FakeProxy : ProxyConnector {
    bool isConfigured() const override { return true; }
    // Records what was asked for and returns one end of a socket pair as the tunnel; the other end
    // stays in seen.far for the test to read.
    int connectThrough(ProxyLink &, const std::string &host, uint16_t port) override {
      seen.host = host;
      seen.port = port;
      int fds[2];
      if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return -1;
      seen.far = fds[1];
      return fds[0];
    }
  };
  blastsock s;
  s.setProxyConnectorFactory([] { return std::make_unique<FakeProxy>(); });
  // Names under .invalid are reserved and do not resolve, so this can succeed only through the
  // proxy, which must receive the name itself and not an address.
  EXPECT_TRUE(s.connect("relay.example.invalid", 5901, 500));
  EXPECT_EQ(seen.host, "relay.example.invalid");
  EXPECT_EQ(seen.port, 5901);
  ASSERT_GE(seen.far, 0);
  // The tunnel is the socket's own now: bytes go through it.
  uint8_t b = 42;
  EXPECT_TRUE(s.send(&b, 1, false));
  uint8_t got = 0;
  // No setMode was called on this socket, so the byte is expected at the far end just as it was
  // sent.
  EXPECT_EQ(read(seen.far, &got, 1), 1);
  EXPECT_EQ(got, 42);
  ::close(seen.far);

  blastsock direct;
  // The same name on a socket with no proxy factory set: the lookup failure is final here.
  EXPECT_FALSE(direct.connect("relay.example.invalid", 5901, 500));
  EXPECT_NE(direct.errorText().find("relay.example.invalid"), std::string::npos) << direct.errorText();
}
