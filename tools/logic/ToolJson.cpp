/*
 * Adds a size limit to the jsonread functions and turns their empty results into the caller's
 * fallback.
 */
#include "tools/logic/ToolJson.h"

namespace tooljson {

bool parse(const std::string &text, Tree &tree, std::string &error) {
  // Tested before parsing, so an overlong text builds no tree.
  if (text.size() > kMaxJsonBytes) {
    error = "text of " + std::to_string(text.size()) + " bytes is too long";
    return false;
  }
  return jsonread::parse(text, kMaxDepth, tree, error) == jsonread::Outcome::Parsed;
}

const Tree &items(const Tree &t) {
  // Shared and static, so a loop over a scalar runs zero times and the returned reference outlives
  // the call.
  static const Tree kNone = Tree::array();
  return t.is_structured() ? t : kNone;
}

std::string itemText(const Tree &item) {
  const std::string *s = jsonread::scalarText(item);
  return s ? *s : std::string();
}

std::string text(const Tree &t, const char *key, const std::string &fallback) {
  return jsonread::readText(t, key).value_or(fallback);
}

int32_t integer(const Tree &t, const char *key, int32_t fallback) {
  return jsonread::readInt(t, key).value_or(fallback);
}

bool boolean(const Tree &t, const char *key, bool fallback) { return jsonread::readBool(t, key).value_or(fallback); }

}  // namespace tooljson
