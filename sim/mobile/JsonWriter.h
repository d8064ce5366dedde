#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Builds the JSON text of the device's reports the way the support app
// writes them: numbers and booleans bare, texts escaped, UTF-8 passed
// through.
class JsonWriter {
public:
  JsonWriter &beginObject();
  JsonWriter &endObject();
  JsonWriter &beginArray();
  JsonWriter &endArray();
  JsonWriter &key(const std::string &name);
  JsonWriter &value(const std::string &text);
  JsonWriter &value(const char *text) { return value(std::string(text)); }
  JsonWriter &value(int64_t number);
  JsonWriter &value(int number) { return value(static_cast<int64_t>(number)); }
  JsonWriter &value(uint32_t number) { return value(static_cast<int64_t>(number)); }
  JsonWriter &value(bool flag);

  // Shorthands for "key": value.
  template <class T> JsonWriter &field(const std::string &name, const T &v) { return key(name).value(v); }

  const std::string &str() const { return m_out; }

  static std::string escape(const std::string &text);

private:
  void separate();
  std::string m_out;
  std::vector<bool> m_first;  // per open container: nothing written yet
  bool m_afterKey = false;
};
