/*
 * Connects the support app's agent to one relay session and to the simulated device. Each client
 * message is read and logged, then goes either to a function registered for its subtype or to the
 * agent, after which the device carries out what the command means for the phone. Events from the
 * device side take the other way, through the agent's play methods to the viewer. Device access is
 * optional: without a device the replies and the log still work.
 */
#include "sim/mobile/MobileAgentHandler.h"

#include "core/mobile/MobileProtocol.h"
#include "sim/device/EventLog.h"
#include "sim/device/SimDevice.h"
#include "sim/mobile/ToolReportFaults.h"

using mobile::MobileCommand;

// The hooks hold the bare device pointer, so the device must outlive the agent. Without a device
// they stay unset.
MobileAgentHandler::MobileAgentHandler(devsim::MobileSessionContext &context,
                                       const devsim::MobileCommandRegistry *registry, MobileDeviceData data)
    : m_context(context), m_registry(registry), m_agent(context.channel1(), std::move(data)) {
  if (devsim::SimDevice *device = context.device()) {
    PhoneHooks hooks;
    hooks.frozenChanged = [device](bool frozen) { device->setFrozen(frozen); };
    hooks.backlightChanged = [device](bool off) { device->setBacklightOff(off); };
    m_agent.setPhoneHooks(std::move(hooks));
  }
}

// Size and orientation are known only from the session, so they are written into the facts before
// the facts are sent. Without a device the configured default orientation stays.
void MobileAgentHandler::onSessionStarted() {
  DeviceFacts facts = m_agent.deviceFacts();
  facts.width = m_context.screenWidth();
  facts.height = m_context.screenHeight();
  if (devsim::SimDevice *d = m_context.device()) facts.defaultOrientation = d->orientation();
  m_agent.setDeviceFacts(facts);
  m_agent.sendDeviceFacts();
  m_context.events().writef("session %d: device facts sent", m_context.sessionId());
}

bool MobileAgentHandler::handleClientMessage(uint8_t type, DataInputStream &in) {
  if (!isMobileClientMessageType(type)) return false;
  ClientMobileMessage m = readClientMobileMessage(type, in);
  if (type == mobile::kMobileExtensionType) {
    m_context.events().writef("mobile command subtype=%d length=%u", m.subtype, m.length);
    // A registered function takes the command over completely: the agent neither answers nor
    // remembers it, and followCommand() is skipped. The message has already been read whole, so
    // the stream stands at the next one either way.
    devsim::MobileCommandRegistry::Fn fn = m_registry ? m_registry->find(m.subtype) : devsim::MobileCommandRegistry::Fn();
    if (fn) {
      devsim::MobileCommand c;
      c.type = m.type;
      c.subtype = m.subtype;
      c.marker = m.marker;
      c.payload.assign(m.payload.begin(), m.payload.end());
      fn(m_context, c);
      return true;
    }
  } else if (type == mobile::kDrawingMessageType) {
    m_context.events().writef("client message 201 (drawing) mode=%d", m.payload.empty() ? 0 : m.payload[0]);
    // One type byte, five 16-bit numbers at offsets 1 to 9 and a 32-bit colour at 11 make 1 + 10 +
    // 4 = 15 bytes. A shorter drawing is logged but not drawn.
    if (m.has(15)) {
      const int x1 = m.u16At(1), y1 = m.u16At(3), x2 = m.u16At(5), y2 = m.u16At(7), width = m.u16At(9);
      const uint32_t colour = m.u32At(11);
      m_context.events().writef("drawing type=%d x1=%d y1=%d x2=%d y2=%d width=%d colour=%06X", m.payload[0], x1, y1,
                                x2, y2, width, colour);
      if (devsim::SimDevice *device = m_context.device()) device->drawing(m.payload[0], x1, y1, x2, y2, width, colour);
    }
  } else if (type == mobile::kSessionEndMessageType) {
    m_context.events().write("client message 202 (session end)");
  } else if (type != mobile::kKeepAliveMessageType) {
    m_context.events().writef("client message %d", type);
  }
  const std::string tool = describeToolCommand(m);
  if (!tool.empty()) m_context.events().writef("session %d: %s", m_context.sessionId(), tool.c_str());
  // The agent must go first, because followCommand() looks at the state that the answer leaves
  // behind.
  m_agent.handle(m);
  followCommand(m);
  return true;
}

// What the phone itself does after the support app answered.
void MobileAgentHandler::followCommand(const ClientMobileMessage &m) {
  if (m.type != mobile::kMobileExtensionType || m.oversized) return;
  devsim::SimDevice *device = m_context.device();
  switch (static_cast<MobileCommand>(m.subtype)) {
    case MobileCommand::DeviceKey:
      // The length is tested again, because a command the agent ignored as too short still arrives
      // here.
      if (m.has(2)) {
        int code = m.u16At(0);
        m_context.events().writef("device key %d (%s)", code, devsim::SimDevice::deviceKeyName(code).c_str());
        if (device) device->deviceKey(code);
      }
      break;
    case MobileCommand::ScreenFreezeToggle:
      // The agent has already handled the toggle, so not frozen means that sharing has just
      // resumed and the viewer needs a whole new picture. After a freeze or a refused unfreeze
      // nothing is requested.
      if (!m_agent.isFrozen()) m_context.requestFullRefresh();
      break;
    case MobileCommand::LaserPointer:
      if (m.has(5)) {
        const int action = m.payload[0], x = m.u16At(1), y = m.u16At(3);
        m_context.events().writef("laser action=%d x=%d y=%d", action, x, y);
        if (device) device->laser(action, x, y);
      }
      break;
    case MobileCommand::RotateRefresh:
    case MobileCommand::RefreshEnd:
    case MobileCommand::ChangeDisplay:
      m_context.requestFullRefresh();
      m_context.events().write("refresh requested");
      break;
    default:
      break;
  }
}

// Freeze and backlight events also come back to the device through the hooks, before the viewer is
// told.
void MobileAgentHandler::onDeviceEvent(const devsim::DeviceEvent &event) {
  switch (event.kind) {
    case devsim::DeviceEvent::Freeze: m_agent.playScreenFreeze(event.value != 0); break;
    case devsim::DeviceEvent::Backlight: m_agent.playBacklight(event.value != 0); break;
    case devsim::DeviceEvent::Orientation: m_agent.playOrientation(static_cast<uint8_t>(event.value)); break;
    case devsim::DeviceEvent::Display: m_agent.playDisplayChange(event.value, event.value2); break;
    case devsim::DeviceEvent::Storage: m_agent.playStorageChange(event.value); break;
    case devsim::DeviceEvent::ShortMessage: m_agent.playShortMessage(event.text); break;
    case devsim::DeviceEvent::ServerEnd: m_agent.playSessionEnd(); break;
  }
}

// The data are captured by value and copied for each handler, so a process killed in one session
// is there again in the next. The registry is shared by pointer, may be null, and must outlive the
// factory and its handlers.
devsim::MobileHandlerFactory mobileAgentFactory(const devsim::MobileCommandRegistry *registry, MobileDeviceData data) {
  return [registry, data](devsim::MobileSessionContext &context) -> std::unique_ptr<devsim::MobileCommandHandler> {
    return std::make_unique<MobileAgentHandler>(context, registry, data);
  };
}
