#include "tools/logic/ToolJson.h"

#include <boost/property_tree/json_parser.hpp>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>

namespace tooljson {

namespace {

// Depth of brackets outside strings; the reader itself would recurse that
// deep and a hostile text could exhaust the stack.
int nestingDepth(const std::string &text) {
  int depth = 0, deepest = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') inString = true;
    else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
      if (deepest > kMaxDepth) return deepest;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

bool parse(const std::string &text, Tree &tree, std::string &error) {
  if (text.size() > kMaxJsonBytes) {
    error = "text of " + std::to_string(text.size()) + " bytes is too long";
    return false;
  }
  if (nestingDepth(text) > kMaxDepth) {
    error = "nested deeper than " + std::to_string(kMaxDepth) + " levels";
    return false;
  }
  std::istringstream in(text);
  try {
    boost::property_tree::read_json(in, tree);
  } catch (const boost::property_tree::ptree_error &e) {
    error = e.what();
    return false;
  }
  return true;
}

const Tree *child(const Tree &t, const char *key) {
  auto c = t.get_child_optional(Tree::path_type(key, '\0'));
  return c ? &*c : nullptr;
}

const std::string *scalar(const Tree &t, const char *key) {
  const Tree *c = child(t, key);
  if (!c || !c->empty()) return nullptr;
  return &c->data();
}

std::string text(const Tree &t, const char *key, const std::string &fallback) {
  const std::string *s = scalar(t, key);
  return s ? *s : fallback;
}

int32_t toInteger(const std::string &s, int32_t fallback) {
  if (s.empty()) return fallback;
  errno = 0;
  char *end = nullptr;
  long long v = std::strtoll(s.c_str(), &end, 10);
  if (end == s.c_str() || *end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return fallback;
  return static_cast<int32_t>(v);
}

int32_t integer(const Tree &t, const char *key, int32_t fallback) {
  const std::string *s = scalar(t, key);
  return s ? toInteger(*s, fallback) : fallback;
}

bool boolean(const Tree &t, const char *key, bool fallback) {
  const std::string *s = scalar(t, key);
  if (!s) return fallback;
  if (*s == "true" || *s == "1") return true;
  if (*s == "false" || *s == "0") return false;
  return fallback;
}

}  // namespace tooljson
