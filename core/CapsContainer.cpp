/*
 * Matches the capabilities a peer announces against those registered beforehand. A record read
 * from the stream goes to enable(), which compares it with the entry that add() made for its code.
 * The flag in the entry and the ordered list of codes describe the same state, so they change
 * together under m_lock.
 */
#include "core/CapsContainer.h"

#include <algorithm>

#include "base/Streams.h"

RfbCapabilityInfo RfbCapabilityInfo::read(DataInputStream *input) {
  RfbCapabilityInfo info;
  info.code = input->readU32();
  input->readExact(info.vendor, sizeof(info.vendor));
  input->readExact(info.signature, sizeof(info.signature));
  return info;
}

void CapsContainer::add(uint32_t code, const std::string &vendor, const std::string &signature,
                        const std::string &description) {
  AutoLock l(m_lock);
  Entry e;
  // Cutting to the wire widths also keeps the copies in enable() inside their 4 and 8 character
  // strings.
  e.vendor = vendor.substr(0, 4);
  e.signature = signature.substr(0, 8);
  e.description = description;
  m_known[code] = e;
  // The new entry starts disabled, so its code must leave the list too, or a later enable() would
  // list it twice.
  m_enabled.erase(std::remove(m_enabled.begin(), m_enabled.end(), code), m_enabled.end());
}

bool CapsContainer::enable(const RfbCapabilityInfo &record) {
  AutoLock l(m_lock);
  auto it = m_known.find(record.code);
  if (it == m_known.end()) return false;
  Entry &e = it->second;
  // A registered vendor shorter than four characters still has to match the
  // whole field: the rest of the wire field must be zero.
  std::string vendor(4, '\0'), signature(8, '\0');
  // A registered "AB" is compared as A, B, 0, 0.
  std::copy(e.vendor.begin(), e.vendor.end(), vendor.begin());
  std::copy(e.signature.begin(), e.signature.end(), signature.begin());
  if (vendor != record.vendorText() || signature != record.signatureText()) {
    e.enabled = false;
    m_enabled.erase(std::remove(m_enabled.begin(), m_enabled.end(), record.code), m_enabled.end());
    return false;
  }
  // A repeated record keeps the code's first place in the list.
  if (!e.enabled) {
    e.enabled = true;
    m_enabled.push_back(record.code);
  }
  return true;
}

bool CapsContainer::isRegistered(uint32_t code) {
  AutoLock l(m_lock);
  return m_known.count(code) != 0;
}

bool CapsContainer::isEnabled(uint32_t code) {
  AutoLock l(m_lock);
  auto it = m_known.find(code);
  return it != m_known.end() && it->second.enabled;
}

std::string CapsContainer::description(uint32_t code) {
  AutoLock l(m_lock);
  auto it = m_known.find(code);
  return it == m_known.end() ? std::string() : it->second.description;
}

std::vector<uint32_t> CapsContainer::enabledCapabilities() {
  AutoLock l(m_lock);
  return m_enabled;
}
