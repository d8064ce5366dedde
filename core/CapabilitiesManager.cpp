/*
 * Keeps four capability tables (authentication, server messages, client messages, encodings) and
 * ties the codes of three of them to the object that does the work. An add call registers the code
 * in its table, then stores the handler, listener or decoder under m_lock. The enabled lists come
 * straight from the tables, while the lookups by code do not ask whether the capability was
 * enabled.
 */
#include "core/CapabilitiesManager.h"

#include "decoding/Decoder.h"

CapabilitiesManager::CapabilitiesManager() = default;
CapabilitiesManager::~CapabilitiesManager() = default;

void CapabilitiesManager::addAuthCapability(AuthHandler *handler, uint32_t code, const std::string &vendor,
                                            const std::string &signature, const std::string &description) {
  // The table has its own lock, so m_lock guards just the maps and the two locks are not held
  // together.
  m_authCaps.add(code, vendor, signature, description);
  AutoLock l(m_lock);
  m_authHandlers[code] = handler;
}

void CapabilitiesManager::addServerMsgCapability(ServerMessageListener *listener, uint32_t code,
                                                 const std::string &vendor, const std::string &signature,
                                                 const std::string &description) {
  m_serverMsgCaps.add(code, vendor, signature, description);
  AutoLock l(m_lock);
  m_serverMsgHandlers[code] = listener;
}

void CapabilitiesManager::addClientMsgCapability(uint32_t code, const std::string &vendor,
                                                 const std::string &signature, const std::string &description) {
  m_clientMsgCaps.add(code, vendor, signature, description);
}

void CapabilitiesManager::addEncodingCapability(std::unique_ptr<Decoder> decoder, int priority, uint32_t code,
                                                const std::string &vendor, const std::string &signature,
                                                const std::string &description) {
  m_encodingCaps.add(code, vendor, signature, description);
  AutoLock l(m_lock);
  // A second registration of a code destroys the decoder stored before it.
  m_decoders[code] = std::move(decoder);
  m_priorities[code] = priority;
}

std::vector<uint32_t> CapabilitiesManager::getEnabledClientMsgCapabilities() {
  return m_clientMsgCaps.enabledCapabilities();
}

std::vector<uint32_t> CapabilitiesManager::getEnabledServerMsgCapabilities() {
  return m_serverMsgCaps.enabledCapabilities();
}

std::vector<uint32_t> CapabilitiesManager::getEnabledEncodingCapabilities() {
  return m_encodingCaps.enabledCapabilities();
}

AuthHandler *CapabilitiesManager::authHandler(uint32_t code) {
  AutoLock l(m_lock);
  auto it = m_authHandlers.find(code);
  return it == m_authHandlers.end() ? nullptr : it->second;
}

ServerMessageListener *CapabilitiesManager::serverMessageListener(uint32_t code) {
  AutoLock l(m_lock);
  auto it = m_serverMsgHandlers.find(code);
  return it == m_serverMsgHandlers.end() ? nullptr : it->second;
}

std::unique_ptr<Decoder> CapabilitiesManager::takeEncodingDecoder(uint32_t code, int *priority) {
  AutoLock l(m_lock);
  auto it = m_decoders.find(code);
  if (it == m_decoders.end()) return nullptr;
  // The priority was stored under the same lock as the decoder, so it exists whenever the decoder
  // is found.
  if (priority) *priority = m_priorities[code];
  std::unique_ptr<Decoder> d = std::move(it->second);
  // With the entry gone, a second call for this code returns nullptr and leaves *priority
  // untouched.
  m_decoders.erase(it);
  return d;
}
