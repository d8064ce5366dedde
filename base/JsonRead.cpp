/*
 * Parses JSON into a tree whose scalars are all strings, then reads typed values back out of it.
 * parse feeds the parser's events to TextTreeBuilder, which writes straight into the caller's tree
 * and stops the parser by returning false. The read functions look up a member with scalar and
 * convert its text through toInt or toBool, so a missing member and an unfit value both come back
 * as nothing.
 */
#include "base/JsonRead.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace jsonread {

namespace {

// Builds the tree from the parser's events. Scalars become their text; a
// value under a repeated name is read past without being kept.
class TextTreeBuilder {
public:
  using json = Tree;

  TextTreeBuilder(Tree &root, int maxDepth) : m_root(root), m_maxDepth(maxDepth) {}

  bool null() { return scalar("null"); }
  bool boolean(bool v) { return scalar(v ? "true" : "false"); }
  bool number_integer(json::number_integer_t v) { return scalar(std::to_string(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return scalar(std::to_string(v)); }
  // The parser also sends integers too large for 64 bits here; keeping the text rather than the
  // double preserves their digits.
  bool number_float(json::number_float_t, const json::string_t &text) { return scalar(text); }
  bool string(json::string_t &v) { return scalar(std::move(v)); }
  bool binary(json::binary_t &) { return false; }  // not produced by the text parser

  bool start_object(std::size_t) { return open(Tree::object()); }
  bool start_array(std::size_t) { return open(Tree::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  // Runs before the member's value event: a name already present sets m_skipNext. For
  // {"a":1,"a":{"b":2}} the second a sets it, the brace turns it into m_skip 1, b is passed over,
  // the closing brace brings m_skip back to 0, and a stays 1.
  bool key(json::string_t &k) {
    if (m_skip > 0) return true;
    m_key = std::move(k);
    m_skipNext = m_stack.back()->contains(m_key);
    return true;
  }

  bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &e) {
    m_error = e.what();
    return false;
  }

  bool tooDeep() const { return m_tooDeep; }
  const std::string &error() const { return m_error; }

private:
  // Where the next value goes, or nullptr when it is skipped.
  Tree *slot() {
    if (m_stack.empty()) return &m_root;
    Tree &top = *m_stack.back();
    if (top.is_array()) {
      top.push_back(Tree());
      return &top.back();
    }
    return &top[m_key];
  }

  bool scalar(std::string text) {
    if (m_skip > 0) return true;
    if (m_skipNext) {
      m_skipNext = false;
      return true;
    }
    *slot() = std::move(text);
    return true;
  }

  bool open(Tree empty) {
    // Depth is counted before the skip test, so nesting under a repeated name is bounded too. With
    // maxDepth 2, [[1]] passes and [[[1]]] stops at the third bracket.
    if (++m_depth > m_maxDepth) {
      m_tooDeep = true;
      m_error = "nested deeper than " + std::to_string(m_maxDepth) + " levels";
      return false;
    }
    if (m_skip > 0 || m_skipNext) {
      m_skipNext = false;
      ++m_skip;
      return true;
    }
    Tree *t = slot();
    *t = std::move(empty);
    m_stack.push_back(t);
    return true;
  }

  bool close() {
    --m_depth;
    if (m_skip > 0) {
      --m_skip;
      return true;
    }
    m_stack.pop_back();
    return true;
  }

  Tree &m_root;
  const int m_maxDepth;
  int m_depth = 0;
  // Containers open on the way down; each is the last child of the one
  // before, so adding to the top never moves the ones below.
  std::vector<Tree *> m_stack;
  std::string m_key;
  bool m_skipNext = false;  // the next value sits under a repeated name
  int m_skip = 0;           // levels of a skipped container still open
  bool m_tooDeep = false;
  std::string m_error;
};

}  // namespace

Outcome parse(const std::string &text, int maxDepth, Tree &tree, std::string &error) {
  tree = Tree();
  TextTreeBuilder builder(tree, maxDepth);
  if (Tree::sax_parse(text, &builder)) return Outcome::Parsed;
  // The builder may have filled part of the tree before it stopped, so it is cleared again.
  tree = Tree();
  error = builder.error().empty() ? std::string("not well-formed JSON") : builder.error();
  return builder.tooDeep() ? Outcome::TooDeep : Outcome::Malformed;
}

const Tree *child(const Tree &t, const char *key) {
  if (!t.is_object()) return nullptr;
  auto it = t.find(key);
  return it == t.end() ? nullptr : &*it;
}

// A parsed JSON null is stored as a string, so it reads as the word null; a default-made null node
// gives nullptr.
const std::string *scalarText(const Tree &node) {
  static const std::string kEmpty;
  if (node.is_string()) return node.get_ptr<const std::string *>();
  if ((node.is_object() || node.is_array()) && node.empty()) return &kEmpty;
  return nullptr;
}

const std::string *scalar(const Tree &t, const char *key) {
  const Tree *c = child(t, key);
  return c ? scalarText(*c) : nullptr;
}

std::optional<int32_t> toInt(const std::string &s) {
  if (s.empty()) return std::nullopt;
  errno = 0;
  char *end = nullptr;
  long long v = std::strtoll(s.c_str(), &end, 10);
  // Rejects text with no digits, trailing characters as in 12x, and values beyond 32 bits such as
  // 2147483648. errno is cleared above because strtoll does not reset it on success.
  if (end == s.c_str() || *end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(v);
}

std::optional<bool> toBool(const std::string &s) {
  if (s == "true" || s == "1") return true;
  if (s == "false" || s == "0") return false;
  return std::nullopt;
}

std::optional<std::string> readText(const Tree &t, const char *key) {
  const std::string *s = scalar(t, key);
  if (!s) return std::nullopt;
  return *s;
}

std::optional<int32_t> readInt(const Tree &t, const char *key) {
  const std::string *s = scalar(t, key);
  return s ? toInt(*s) : std::nullopt;
}

std::optional<bool> readBool(const Tree &t, const char *key) {
  const std::string *s = scalar(t, key);
  return s ? toBool(*s) : std::nullopt;
}

}  // namespace jsonread
