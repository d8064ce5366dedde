#include "tools/logic/ToolJson.h"

#include "base/JsonDepth.h"

#include <boost/property_tree/json_parser.hpp>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>

namespace tooljson {

bool parse(const std::string &text, Tree &tree, std::string &error) {
  if (text.size() > kMaxJsonBytes) {
    error = "text of " + std::to_string(text.size()) + " bytes is too long";
    return false;
  }
  if (jsonNestedDeeperThan(text, kMaxDepth)) {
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
