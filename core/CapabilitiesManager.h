#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/CapsContainer.h"

class Decoder;
class RfbInputGate;
class RfbOutputGate;

// Runs the exchange of one security type or Tight authentication capability.
class AuthHandler {
public:
  virtual ~AuthHandler() = default;
  virtual void authenticate(RfbInputGate *input, RfbOutputGate *output) = 0;
};

// Reads one server message of a type announced as a Tight capability.
class ServerMessageListener {
public:
  virtual ~ServerMessageListener() = default;
  virtual void onServerMessage(uint32_t code, RfbInputGate *input) = 0;
};

// The Tight capability tables of a session: what the viewer can handle, and
// which of it the server announced. Handlers are not owned; a decoder given
// with an encoding capability is owned until the core hands it to its
// decoder store.
class CapabilitiesManager {
public:
  CapabilitiesManager();
  virtual ~CapabilitiesManager();

  virtual void addAuthCapability(AuthHandler *handler, uint32_t code, const std::string &vendor,
                                 const std::string &signature, const std::string &description = std::string());
  virtual void addServerMsgCapability(ServerMessageListener *listener, uint32_t code, const std::string &vendor,
                                      const std::string &signature, const std::string &description = std::string());
  virtual void addClientMsgCapability(uint32_t code, const std::string &vendor, const std::string &signature,
                                      const std::string &description = std::string());
  virtual void addEncodingCapability(std::unique_ptr<Decoder> decoder, int priority, uint32_t code,
                                     const std::string &vendor, const std::string &signature,
                                     const std::string &description = std::string());
  virtual std::vector<uint32_t> getEnabledClientMsgCapabilities();
  virtual std::vector<uint32_t> getEnabledServerMsgCapabilities();
  virtual std::vector<uint32_t> getEnabledEncodingCapabilities();

  // Lookups for the handshake and the message loops; nullptr when absent.
  AuthHandler *authHandler(uint32_t code);
  ServerMessageListener *serverMessageListener(uint32_t code);
  // Hands over the decoder of an encoding capability (once).
  std::unique_ptr<Decoder> takeEncodingDecoder(uint32_t code, int *priority);

  CapsContainer &authCapabilities() { return m_authCaps; }
  CapsContainer &serverMsgCapabilities() { return m_serverMsgCaps; }
  CapsContainer &clientMsgCapabilities() { return m_clientMsgCaps; }
  CapsContainer &encodingCapabilities() { return m_encodingCaps; }

private:
  CapsContainer m_authCaps;
  CapsContainer m_serverMsgCaps;
  CapsContainer m_clientMsgCaps;
  CapsContainer m_encodingCaps;
  LocalMutex m_lock;
  std::map<uint32_t, AuthHandler *> m_authHandlers;
  std::map<uint32_t, ServerMessageListener *> m_serverMsgHandlers;
  std::map<uint32_t, std::unique_ptr<Decoder>> m_decoders;
  std::map<uint32_t, int> m_priorities;
};
