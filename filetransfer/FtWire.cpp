/*
 * Builds the request messages and reads the replies of the file-transfer protocol, with
 * little-endian numbers and UTF-16LE texts whose 16-bit lengths count bytes. The readers pull from
 * a ByteSource record by record until an end code, keeping a doubtful name in the list with its
 * reason in `unsafe` instead of dropping it. The put functions write the same record layouts that
 * the listing and storage readers take.
 */
#include "filetransfer/FtWire.h"

#include "base/ByteOrder.h"
#include "base/Exception.h"
#include "base/TextCodec.h"

namespace ftwire {

// The length field has 16 bits, hence the bound. `out` is filled even when the result is false;
// encodedOrThrow reports its size.
bool encodeText(const std::string &utf8, std::vector<uint8_t> &out) {
  out = textcodec::utf8ToUtf16le(utf8, false);
  return out.size() <= 0xFFFF;
}

std::string decodeName(const uint8_t *data, size_t n) {
  std::u16string u;
  u.reserve(n / 2);
  // An odd last byte is left out: 5 bytes give 2 units.
  for (size_t i = 0; i + 1 < n; i += 2) u.push_back(char16_t(loadLe16(data + i)));
  // utf16ToUtf8 keeps embedded zeros; the safety check refuses them.
  return textcodec::utf16ToUtf8(u);
}

// Returns the first reason found, or an empty string when there is none. The name is UTF-8 here,
// so bytes from 0x80 up pass the loop.
std::string unsafeNameReason(const std::string &name) {
  if (name.empty()) return "empty name";
  if (name == "." || name == "..") return "names a parent folder";
  if (name[0] == '/') return "absolute path";
  for (unsigned char c : name) {
    if (c == 0) return "contains NUL";
    if (c == '/' || c == '\\') return "contains a path separator";
    if (c < 0x20 || c == 0x7F) return "contains a control character";
  }
  // Counts UTF-8 bytes, not characters: 100 characters of three bytes each are refused.
  if (name.size() > 255) return "longer than a local name can be";
  return "";
}

std::string displayName(const std::string &name) {
  std::string out;
  size_t limit = 300;
  for (unsigned char c : name) {
    // Tested before each byte, so an escape begun at 299 characters still goes in whole and the
    // text reaches 303 before the dots.
    if (out.size() >= limit) {
      out += "...";
      break;
    }
    if (c < 0x20 || c == 0x7F) {
      char buf[8];
      snprintf(buf, sizeof(buf), "\\x%02X", c);
      out += buf;
    } else {
      out.push_back(char(c));
    }
  }
  return out;
}

namespace {
bool refuse(std::string *refusal, std::string why) {
  if (refusal) *refusal = std::move(why);
  return false;
}
}  // namespace

// An unknown record type returns false without setting `refusal`; only an exceeded bound sets it.
// After such a refusal the record's name is still unread, so the source no longer stands at the
// start of a record. Entries read up to then stay in the vector.
bool readListing(ByteSource &in, std::vector<Entry> &entries, std::string *refusal) {
  entries.clear();
  std::vector<uint8_t> name;
  size_t nameBytes = 0;
  for (;;) {
    uint8_t type;
    in.read(&type, 1);
    if (type == CodeEnd) return true;
    if (type != 0) return false;
    // The type byte is already consumed, so offsets in `rec` are one lower than in the whole
    // record.
    uint8_t rec[kListingRecordSize - 1];
    in.read(rec, sizeof(rec));
    Entry e;
    e.attributes = loadLe32(rec);
    e.size = loadLe64(rec + 4);
    e.mtime = static_cast<int64_t>(loadLe64(rec + 12));
    uint16_t len = loadLe16(rec + 20);
    // Checked before the name is read: past a bound nothing more is taken.
    if (e.attributes != 0 && entries.size() >= kMaxEntries)
      return refuse(refusal, "more than " + std::to_string(kMaxEntries) + " entries");
    if (e.attributes != 0 && nameBytes + len > kMaxListingNameBytes)
      return refuse(refusal, "names of more than " + std::to_string(kMaxListingNameBytes) + " bytes");
    nameBytes += len;
    name.resize(len);
    // Read even for the entry that ends the listing, so its name bytes don't remain in the source.
    if (len) in.read(name.data(), len);
    // An entry without attributes ends the listing and is not shown.
    if (e.attributes == 0) return true;
    e.name = decodeName(name.data(), name.size());
    // decodeName has dropped the odd byte, so the decoded text is not exactly what the device
    // sent.
    if (len % 2) e.unsafe = "odd name length";
    else e.unsafe = unsafeNameReason(e.name);
    entries.push_back(std::move(e));
  }
}

// Only the end code finishes this list; a zero value is an ordinary storage, so both bounds apply
// to every record.
bool readStorages(ByteSource &in, std::vector<Storage> &storages, std::string *refusal) {
  storages.clear();
  std::vector<uint8_t> name;
  size_t nameBytes = 0;
  for (;;) {
    uint8_t rec[kStorageRecordSize];
    in.read(rec, 1);
    if (rec[0] == CodeEnd) return true;
    if (rec[0] != 0) return false;
    in.read(rec + 1, sizeof(rec) - 1);
    Storage s;
    s.value = loadLe32(rec + 1);
    uint16_t len = loadLe16(rec + 5);
    if (storages.size() >= 1024) return refuse(refusal, "more than 1024 storages");
    if (nameBytes + len > kMaxListingNameBytes)
      return refuse(refusal, "names of more than " + std::to_string(kMaxListingNameBytes) + " bytes");
    nameBytes += len;
    name.resize(len);
    if (len) in.read(name.data(), len);
    s.name = decodeName(name.data(), name.size());
    // Unlike names in a listing, path separators are accepted here.
    for (char c : s.name)
      if (c == 0) s.unsafe = "contains NUL";
    storages.push_back(std::move(s));
  }
}

// The length is consumed along with the code, even on failure, but the text is read only after a
// success code. A path containing NUL returns false with `path` already overwritten.
bool readCurrentFolder(ByteSource &in, std::string &path) {
  uint8_t head[3];
  in.read(head, 3);
  uint16_t len = loadLe16(head + 1);
  if (head[0] != CodeSuccess) return false;
  std::vector<uint8_t> text(len);
  if (len) in.read(text.data(), len);
  path = decodeName(text.data(), text.size());
  for (char c : path)
    if (c == 0) return false;
  return true;
}

namespace {
// Throws before any message is built, so the 16-bit length casts in the request builders cannot
// cut a value.
std::vector<uint8_t> encodedOrThrow(const std::string &text) {
  std::vector<uint8_t> t;
  if (!encodeText(text, t)) throw IOException("path of %zu bytes is too long to send", t.size());
  return t;
}
}  // namespace

// For "/a" the message is the op, 04 00, then 2F 00 61 00: the length counts bytes, not
// characters.
std::vector<uint8_t> pathRequest(uint8_t op, const std::string &path) {
  std::vector<uint8_t> t = encodedOrThrow(path);
  std::vector<uint8_t> out{op};
  appendLe16(out, uint16_t(t.size()));
  out.insert(out.end(), t.begin(), t.end());
  return out;
}

std::vector<uint8_t> countedPathRequest(uint8_t op, uint16_t fileCount, const std::string &path) {
  std::vector<uint8_t> t = encodedOrThrow(path);
  std::vector<uint8_t> out{op};
  appendLe16(out, fileCount);
  appendLe16(out, uint16_t(t.size()));
  out.insert(out.end(), t.begin(), t.end());
  return out;
}

std::vector<uint8_t> renameRequest(const std::string &from, const std::string &to) {
  std::vector<uint8_t> a = encodedOrThrow(from), b = encodedOrThrow(to);
  std::vector<uint8_t> out{OpRename};
  // Both lengths come before both texts, so the second text starts at 5 plus the first length.
  appendLe16(out, uint16_t(a.size()));
  appendLe16(out, uint16_t(b.size()));
  out.insert(out.end(), a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

std::vector<uint8_t> uploadRequest(uint16_t fileCount, const std::string &path, uint64_t size) {
  std::vector<uint8_t> out = countedPathRequest(OpUpload, fileCount, path);
  appendLe64(out, size);
  return out;
}

void putEntryRawName(std::vector<uint8_t> &out, const Entry &e, const std::vector<uint8_t> &utf16Name) {
  out.push_back(0);
  appendLe32(out, e.attributes);
  appendLe64(out, e.size);
  appendLe64(out, uint64_t(e.mtime));
  // The cap is even, so cutting a long name never splits a 16-bit unit.
  size_t n = std::min<size_t>(utf16Name.size(), 0xFFFE);
  appendLe16(out, uint16_t(n));
  out.insert(out.end(), utf16Name.begin(), utf16Name.begin() + long(n));
}

void putEntry(std::vector<uint8_t> &out, const Entry &e) {
  putEntryRawName(out, e, textcodec::utf8ToUtf16le(e.name, false));
}

void putListingEnd(std::vector<uint8_t> &out) {
  out.push_back(CodeEnd);
}

void putStorage(std::vector<uint8_t> &out, const Storage &s) {
  out.push_back(0);
  appendLe32(out, s.value);
  std::vector<uint8_t> t = textcodec::utf8ToUtf16le(s.name, false);
  appendLe16(out, uint16_t(std::min<size_t>(t.size(), 0xFFFE)));
  out.insert(out.end(), t.begin(), t.begin() + long(std::min<size_t>(t.size(), 0xFFFE)));
}

}  // namespace ftwire
