#pragma once

#include <string>

// What the verification-key box does with each change of its text: the box
// only ever shows asterisks, the typed key is kept here.
//
// On every change, with count the new number of characters in the box: when
// count is above the key's length, every "*" is taken out of the box's text
// and what remains (the newly typed characters) is appended to the key; when
// it is below, the key loses its last character (one per change, however
// many went). The box then shows count asterisks.
class VerificationKeyInput {
public:
  // Takes the box's new text; returns the text the box shows from now on.
  std::u16string onTextChanged(const std::u16string &boxText);

  const std::u16string &key() const { return m_key; }
  bool empty() const { return m_key.empty(); }
  // Overwrites the key's characters before forgetting them.
  void clear();

private:
  std::u16string m_key;
};
