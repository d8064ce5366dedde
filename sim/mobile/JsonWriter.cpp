/*
 * Appends JSON to one growing string, while a stack of flags, one per open container, records
 * whether the next item there needs a comma. Keys, values and container openings pass through
 * separate() first. Closings skip it and pop the stack, so the caller must pair every begin with
 * its end.
 */
#include "sim/mobile/JsonWriter.h"

#include <cstdio>

std::string JsonWriter::escape(const std::string &text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative
        // there, fall below 0x20 and be escaped.
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          snprintf(buf, sizeof(buf), "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += buf;
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

// For {"a":1,"b":2}, key a finds true and clears it, value 1 only uses up m_afterKey, and key b
// finds false and writes the comma.
void JsonWriter::separate() {
  if (m_afterKey) {
    m_afterKey = false;
    return;
  }
  if (!m_first.empty()) {
    if (!m_first.back()) m_out.push_back(',');
    m_first.back() = false;
  }
}

JsonWriter &JsonWriter::beginObject() {
  separate();
  m_out.push_back('{');
  m_first.push_back(true);
  return *this;
}

JsonWriter &JsonWriter::endObject() {
  m_out.push_back('}');
  m_first.pop_back();
  return *this;
}

JsonWriter &JsonWriter::beginArray() {
  separate();
  m_out.push_back('[');
  m_first.push_back(true);
  return *this;
}

JsonWriter &JsonWriter::endArray() {
  m_out.push_back(']');
  m_first.pop_back();
  return *this;
}

JsonWriter &JsonWriter::key(const std::string &name) {
  separate();
  m_out += escape(name);
  m_out.push_back(':');
  m_afterKey = true;
  return *this;
}

JsonWriter &JsonWriter::value(const std::string &text) {
  separate();
  m_out += escape(text);
  return *this;
}

JsonWriter &JsonWriter::value(int64_t number) {
  separate();
  m_out += std::to_string(number);
  return *this;
}

JsonWriter &JsonWriter::value(bool flag) {
  separate();
  m_out += flag ? "true" : "false";
  return *this;
}
