#pragma once

#include "base/JsonRead.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Reading the device's tool payloads: JSON documents whose scalars are all
// taken as text. Every read has a default for a missing key; a value of the
// wrong shape (an object or array where a scalar belongs) counts as missing.
namespace tooljson {

using Tree = jsonread::Tree;

// Longest payload text accepted. The core already bounds a message; this
// keeps a parser's memory in proportion whatever reaches it.
constexpr size_t kMaxJsonBytes = 48u * 1024 * 1024;
// Deepest nesting accepted.
constexpr int kMaxDepth = jsonread::kDefaultMaxDepth;

// Parses text into tree. False, with a short reason in error, when the text
// is too long, nested too deep or not well-formed JSON.
bool parse(const std::string &text, Tree &tree, std::string &error);

// The child at key (a plain member name: dots are not paths), or nullptr.
using jsonread::child;
// The scalar text at key, or nullptr when absent or not a scalar.
using jsonread::scalar;
// The members of an object or the items of an array, in order; nothing for
// a scalar.
const Tree &items(const Tree &t);
// The text of an array item or member that should be a scalar; empty when
// it is an object or array.
std::string itemText(const Tree &item);

std::string text(const Tree &t, const char *key, const std::string &fallback = std::string());
// A whole decimal integer in the 32-bit range; anything else is fallback.
int32_t integer(const Tree &t, const char *key, int32_t fallback);
// true/false or 1/0; anything else is fallback.
bool boolean(const Tree &t, const char *key, bool fallback);

}  // namespace tooljson
