#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The file-transfer protocol's requests and replies (little-endian; texts
// UTF-16LE without terminator, each announced by its byte length as u16).
namespace ftwire {

enum Op : uint8_t {
  OpCreateFolder = 3,
  OpRename = 4,
  OpDeleteFolder = 5,
  OpDeleteFile = 6,
  OpChangeFolder = 7,
  OpTotalSpace = 8,
  OpFreeSpace = 9,
  OpCurrentFolder = 10,
  OpListFolder = 11,
  OpListStorages = 12,
  OpFileSize = 13,
  OpTransferNotice = 14,
  OpUpload = 16,
  OpDownload = 17,
};

enum Code : uint8_t {
  CodeSuccess = 0,  // also: download step, no local copy exists
  CodeFailure = 1,
  CodeEnd = 2,  // end of a listing
  CodeExists = 18,
  CodeResume = 19,
  CodeOverwrite = 20,
  CodeSkip = 21,
  CodeRefused = 23,
  CodeUploadGo = 24,
  CodeDownloadGo = 25,
  CodeCancelled = 26,
  CodeComplete = 27,
};

constexpr size_t kBlockSize = 4096;
constexpr size_t kListingRecordSize = 23;
constexpr size_t kStorageRecordSize = 7;
constexpr uint32_t kAttrFolder = 0x10;
// A listing longer than this is refused rather than held in memory.
constexpr size_t kMaxEntries = 200000;
// Nor may its names add up to more than this many bytes (as sent, UTF-16):
// the count alone still lets 200000 names of 64 KiB through. A folder of
// 200000 names of 40 characters needs this much.
constexpr size_t kMaxListingNameBytes = 16 * 1024 * 1024;
// Windows file time of 1970-01-01.
constexpr int64_t kUnixEpochAsFileTime = 11644473600LL;

// Reads exactly n bytes or throws IOException.
class ByteSource {
public:
  virtual ~ByteSource() = default;
  virtual void read(void *buffer, size_t n) = 0;
};

// A name as the device sent it. The UTF-8 text may hold characters that
// must never reach the local file system; `unsafe` says why (empty: safe).
struct Entry {
  std::string name;
  uint32_t attributes = 0;
  uint64_t size = 0;
  int64_t mtime = 0;  // seconds since 1970 UTC
  std::string unsafe;
  bool isFolder() const { return (attributes & kAttrFolder) != 0; }
};

struct Storage {
  std::string name;
  uint32_t value = 0;
  std::string unsafe;
};


// UTF-16LE of a UTF-8 text; false when it does not fit a u16 length.
bool encodeText(const std::string &utf8, std::vector<uint8_t> &out);
// Decodes a device name. A NUL code unit does not end the name here: it is
// kept (as U+0000) so that the safety check sees it.
std::string decodeName(const uint8_t *data, size_t n);

// Why a device name may not be used as one path component on the local
// side ("" when it may): empty, ".", "..", a separator ('/' or '\\'),
// a NUL or another control character, or longer than a local name can be.
std::string unsafeNameReason(const std::string &name);
// The name with control characters shown as \xNN, for lists and logs.
std::string displayName(const std::string &name);

// One listing reply: records until type 2 (or an entry with attribute word
// 0). False for any other type, more than kMaxEntries records or names of
// more than kMaxListingNameBytes; `refusal` then says which bound was hit
// (left empty for a reply that does not parse).
bool readListing(ByteSource &in, std::vector<Entry> &entries, std::string *refusal = nullptr);
bool readStorages(ByteSource &in, std::vector<Storage> &storages, std::string *refusal = nullptr);
// Current-folder reply: status, u16 length, then the path when status is 0.
bool readCurrentFolder(ByteSource &in, std::string &path);

// The Windows file time of a listing time.
inline int64_t toFileTime(int64_t unixSeconds) { return (unixSeconds + kUnixEpochAsFileTime) * 10000000LL; }

// Request builders (the bytes of one framed message).
std::vector<uint8_t> pathRequest(uint8_t op, const std::string &path);  // ops 3 (browse), 5, 6, 7, 13
std::vector<uint8_t> countedPathRequest(uint8_t op, uint16_t fileCount, const std::string &path);  // 3, 17
std::vector<uint8_t> renameRequest(const std::string &from, const std::string &to);
std::vector<uint8_t> uploadRequest(uint16_t fileCount, const std::string &path, uint64_t size);

// Listing records for the other side (the simulated device and tests).
void putEntry(std::vector<uint8_t> &out, const Entry &e);
void putEntryRawName(std::vector<uint8_t> &out, const Entry &e, const std::vector<uint8_t> &utf16Name);
void putListingEnd(std::vector<uint8_t> &out);
void putStorage(std::vector<uint8_t> &out, const Storage &s);

}  // namespace ftwire
