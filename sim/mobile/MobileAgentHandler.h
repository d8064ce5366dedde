#pragma once

#include <memory>

#include "sim/device/MobileHooks.h"
#include "sim/mobile/MobileAgent.h"

// The support app (MobileAgent) in a simulated relay session: answers every
// device command with the phone's reports, announces the device events, and
// keeps the simulated phone in step (device keys, freeze, backlight,
// refresh). Subtypes with a function in the server's command registry are
// handed to that function instead, so tests can still script single answers.
class MobileAgentHandler : public devsim::MobileCommandHandler {
public:
  MobileAgentHandler(devsim::MobileSessionContext &context, const devsim::MobileCommandRegistry *registry,
                     MobileDeviceData data);

  void onSessionStarted() override;
  bool handleClientMessage(uint8_t type, DataInputStream &in) override;
  void onDeviceEvent(const devsim::DeviceEvent &event) override;

  MobileAgent &agent() { return m_agent; }

private:
  void followCommand(const ClientMobileMessage &m);
  // The customer's side of texts, addresses and invitations: logged, and
  // texts shown on the phone.
  void followCustomerCommand(const ClientMobileMessage &m);

  devsim::MobileSessionContext &m_context;
  const devsim::MobileCommandRegistry *m_registry;
  MobileAgent m_agent;
};

// A factory for DeviceServer::setMobileHandlerFactory. The device facts take
// the session's screen size and the phone's orientation; the device name is
// data.facts.deviceName.
//   server.setMobileHandlerFactory(mobileAgentFactory(&server.mobileCommands()));
devsim::MobileHandlerFactory mobileAgentFactory(const devsim::MobileCommandRegistry *registry = nullptr,
                                                MobileDeviceData data = MobileDeviceData());
