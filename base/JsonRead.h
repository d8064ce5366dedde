#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

// Reading JSON that comes from a peer. Every scalar is kept as its text as
// written: a number's digits, true / false / null as those words, a string
// unescaped. A reader therefore treats 12 and "12", true and "true" alike.
// Objects keep their members in order; of a repeated name the first counts.
namespace jsonread {

using Tree = nlohmann::ordered_json;

// Deepest nesting any reader accepts unless it asks for less.
constexpr int kDefaultMaxDepth = 64;

enum class Outcome { Parsed, TooDeep, Malformed };

// Parses text into tree. Nesting deeper than maxDepth is refused while
// parsing: nothing below the bound is built and the rest of the text is not
// read, so a hostile text of a megabyte of brackets costs no more than its
// first levels. On failure error holds a short reason and tree is null.
Outcome parse(const std::string &text, int maxDepth, Tree &tree, std::string &error);

// The member at key (a plain name: dots are not paths), or nullptr.
const Tree *child(const Tree &t, const char *key);
// The text of a scalar node, or nullptr for a non-empty object or array. An
// empty object or array reads as the empty text.
const std::string *scalarText(const Tree &node);
// The scalar text at key, or nullptr when absent or not a scalar.
const std::string *scalar(const Tree &t, const char *key);

// A whole decimal integer in the 32-bit range, else nothing.
std::optional<int32_t> toInt(const std::string &s);
// true / false or 1 / 0, else nothing.
std::optional<bool> toBool(const std::string &s);

std::optional<std::string> readText(const Tree &t, const char *key);
std::optional<int32_t> readInt(const Tree &t, const char *key);
std::optional<bool> readBool(const Tree &t, const char *key);

}  // namespace jsonread
