#include "tools/logic/JsonItems.h"

#include <cstring>
#include <unordered_set>
#include <vector>

namespace tooljson {
namespace detail {

namespace {

// Follows the parser's events and keeps only what the caller asked for:
// the wanted members of each item at the second level. Nothing below that
// is kept, so memory stays that of one item whatever the list's length.
class ItemHandler {
public:
  using json = Tree;

  ItemHandler(const char *const *keys, size_t keyCount, std::string *values, bool *present,
              const std::function<void()> &onItem)
      : m_keys(keys), m_keyCount(keyCount), m_values(values), m_present(present), m_seen(keyCount, false),
        m_onItem(onItem) {}

  bool null() { return scalar(std::string("null")); }
  bool boolean(bool v) { return scalar(std::string(v ? "true" : "false")); }
  bool number_integer(json::number_integer_t v) { return scalar(std::to_string(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return scalar(std::to_string(v)); }
  bool number_float(json::number_float_t, const json::string_t &text) { return scalar(std::string(text)); }
  bool string(json::string_t &v) { return scalar(std::move(v)); }
  bool binary(json::binary_t &) { return false; }  // not produced by the text parser

  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(json::string_t &k) {
    if (m_depth == 1) {
      // a member of a top-level object: an item, unless its name came before
      m_skipItem = !m_rootNames.insert(k).second;
    } else if (m_depth == 2 && m_itemIsObject && !m_skipItem) {
      m_slot = -1;
      for (size_t i = 0; i < m_keyCount; ++i) {
        if (std::strcmp(m_keys[i], k.c_str()) != 0 || k.size() != std::strlen(m_keys[i])) continue;
        if (!m_seen[i]) {
          m_seen[i] = true;
          m_slot = static_cast<int>(i);
        }
        break;
      }
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &e) {
    m_error = e.what();
    return false;
  }

  const std::string &error() const { return m_error; }

private:
  void beginItem() {
    for (size_t i = 0; i < m_keyCount; ++i) {
      m_present[i] = false;
      m_seen[i] = false;
      m_values[i].clear();
    }
    m_slot = -1;
    m_containerSlot = -1;
  }
  void endItem() {
    if (!m_skipItem) m_onItem();
    m_skipItem = false;
  }
  // A value inside a member's container: that member is not a scalar.
  void valueInside() {
    if (m_depth == 3 && m_containerSlot >= 0) {
      m_present[m_containerSlot] = false;
      m_containerSlot = -1;
    }
  }

  bool scalar(std::string text) {
    if (m_depth == 1) {  // an item that is not an object: no members
      beginItem();
      endItem();
    } else if (m_depth == 2) {
      if (m_slot >= 0) {
        m_values[m_slot] = std::move(text);
        m_present[m_slot] = true;
        m_slot = -1;
      }
    } else {
      valueInside();
    }
    return true;
  }

  bool open(bool object) {
    if (m_depth + 1 > m_maxDepth) {
      m_error = "nested deeper than " + std::to_string(m_maxDepth) + " levels";
      return false;
    }
    valueInside();
    ++m_depth;
    if (m_depth == 2) {
      beginItem();
      m_itemIsObject = object;
    } else if (m_depth == 3 && m_slot >= 0) {
      // a member's value that is a container: the empty text while empty
      m_present[m_slot] = true;
      m_values[m_slot].clear();
      m_containerSlot = m_slot;
      m_slot = -1;
    }
    return true;
  }

  bool close() {
    if (m_depth == 2) endItem();
    if (m_depth == 3) m_containerSlot = -1;
    --m_depth;
    return true;
  }

  const char *const *m_keys;
  const size_t m_keyCount;
  std::string *m_values;
  bool *m_present;
  std::vector<bool> m_seen;
  const std::function<void()> &m_onItem;
  const int m_maxDepth = kMaxDepth;
  int m_depth = 0;
  bool m_itemIsObject = false;
  bool m_skipItem = false;
  int m_slot = -1;           // the wanted member whose value comes next
  int m_containerSlot = -1;  // the wanted member whose container is open
  std::unordered_set<std::string> m_rootNames;
  std::string m_error;
};

}  // namespace

bool readItems(const std::string &text, const char *const *keys, size_t keyCount, std::string *values, bool *present,
               const std::function<void()> &onItem, std::string &error) {
  if (text.size() > kMaxJsonBytes) {
    error = "text of " + std::to_string(text.size()) + " bytes is too long";
    return false;
  }
  ItemHandler handler(keys, keyCount, values, present, onItem);
  if (Tree::sax_parse(text, &handler)) return true;
  error = handler.error().empty() ? std::string("not well-formed JSON") : handler.error();
  return false;
}

}  // namespace detail
}  // namespace tooljson
