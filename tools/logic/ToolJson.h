#pragma once

#include <boost/property_tree/ptree.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

// Reading the device's tool payloads: JSON documents whose scalars are all
// taken as text. Every read has a default for a missing key; a value of the
// wrong shape (an object or array where a scalar belongs) counts as missing.
namespace tooljson {

using Tree = boost::property_tree::ptree;

// Longest payload text accepted. The core already bounds a message; this
// keeps a parser's memory in proportion whatever reaches it.
constexpr size_t kMaxJsonBytes = 48u * 1024 * 1024;
// Deepest nesting accepted; the JSON reader recurses once per level.
constexpr int kMaxDepth = 64;

// Parses text into tree. False, with a short reason in error, when the text
// is too long, nested too deep or not well-formed JSON.
bool parse(const std::string &text, Tree &tree, std::string &error);

// The child at key (a plain member name: dots are not paths), or nullptr.
const Tree *child(const Tree &t, const char *key);
// The scalar text at key, or nullptr when absent or not a scalar.
const std::string *scalar(const Tree &t, const char *key);

std::string text(const Tree &t, const char *key, const std::string &fallback = std::string());
// A whole decimal integer in the 32-bit range; anything else is fallback.
int32_t integer(const Tree &t, const char *key, int32_t fallback);
// true/false or 1/0; anything else is fallback.
bool boolean(const Tree &t, const char *key, bool fallback);
int32_t toInteger(const std::string &s, int32_t fallback);

}  // namespace tooljson
