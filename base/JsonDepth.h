#pragma once

#include <string>

// True when the brackets outside strings nest deeper than limit. JSON
// readers that recurse once per level are given only texts that pass, so a
// hostile text of a megabyte of brackets cannot exhaust the stack.
inline bool jsonNestedDeeperThan(const std::string &text, int limit) {
  int depth = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}
