#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>

#include "tools/logic/ToolJson.h"

// Reading a long list report item by item, without building its tree: the
// items of a top-level array (or the members of a top-level object, in
// order) reach the caller as they are read, each as the texts of the few
// members the caller named. What an item yields is exactly what the tree
// reader gives for it (tooljson::parse, then tooljson::items and
// tooljson::scalar): scalars as their text, the first of a repeated name,
// an empty object or array as the empty text, a non-empty one as missing,
// and an item that is not an object as an item without members. The same
// bounds hold (length, nesting).
namespace tooljson {

// The members of one item, in the order the caller named them; nullptr
// where a member is missing or not a scalar.
template <size_t N>
struct ItemFields {
  std::array<std::string, N> text;
  std::array<bool, N> present{};
  const std::string *get(size_t i) const { return present[i] ? &text[i] : nullptr; }
};

namespace detail {
// Reads text, calling onItem(fields) after each item; `keys` are the member
// names wanted, `values` and `present` the item's slots (reset before each
// item). On failure items read before the fault have been handed over
// already; error says why.
bool readItems(const std::string &text, const char *const *keys, size_t keyCount, std::string *values, bool *present,
               const std::function<void()> &onItem, std::string &error);
}  // namespace detail

// Reads the list in text, handing each item's named members to onItem as
// soon as the item has been read. False, with a short reason in error, when
// the text is too long, nested too deep or not well-formed JSON; the items
// before the fault have then been handed over, and the caller decides what
// becomes of them.
template <size_t N, class OnItem>
bool readItems(const std::string &text, const std::array<const char *, N> &keys, OnItem &&onItem, std::string &error) {
  ItemFields<N> fields;
  return detail::readItems(text, keys.data(), N, fields.text.data(), fields.present.data(),
                           [&] { onItem(fields); }, error);
}

}  // namespace tooljson
