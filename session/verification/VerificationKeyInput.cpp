/*
 * Growth and shrinkage are told apart by length alone: with key "ab", the box text "**c" appends
 * "c", and "*" then zeroes and drops one character.
 */
#include "session/verification/VerificationKeyInput.h"

#include <algorithm>

std::u16string VerificationKeyInput::onTextChanged(const std::u16string &boxText) {
  const size_t count = boxText.size();
  if (count > m_key.size()) {
    for (char16_t c : boxText)
      if (c != u'*') m_key.push_back(c);
  } else if (count < m_key.size()) {
    m_key.back() = 0;
    m_key.pop_back();
  }
  return std::u16string(count, u'*');
}

void VerificationKeyInput::clear() {
  std::fill(m_key.begin(), m_key.end(), char16_t(0));
  m_key.clear();
}
