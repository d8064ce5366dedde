#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "decoding/FbUpdateListener.h"

class AuthException;
class Exception;
class RfbOutputGate;

// Everything the viewer core has to tell the program goes through this
// listener. The operations keep a fixed order (new ones go at the end) and
// every one does nothing by default, so an implementation overrides only
// what it needs.
//
// The core calls them on its own threads: the core thread for the handshake
// outcome and every channel-1 server message, the update notifier's thread
// for frame-buffer changes. Text arguments are UTF-8 and belong to the caller
// for the duration of the call. Exceptions thrown by an implementation are
// caught and logged by the core. From the mobile-extension operations, an
// error of the core's own family (a broken connection) ends the session;
// any other error (a device payload a panel cannot parse) drops that one
// message with a log line and the session goes on.
//
// The reports only the tool pages consume (process, memory, system,
// application, log, quick-settings and storage reports) do not come here:
// the mobile reader hands them to the tool-report sinks
// (core/mobile/ToolReportSink.h).
class CoreEventsAdapter : public FbUpdateListener {
public:
  virtual ~CoreEventsAdapter() = default;

  // Server message 2.
  virtual void onBell() {}
  // Server message 3.
  virtual void onCutText(const std::string & /*text*/) {}
  // Not called by the core.
  virtual void onEstablished() {}
  // Handshake finished; the listener configures the core here (encodings,
  // pixel format, ...) before client messages are allowed. The gate is
  // channel 1's output gate.
  virtual void onConnected(RfbOutputGate * /*output*/) {}
  // The session was ended by the peer or the network.
  virtual void onDisconnect(const std::string & /*message*/) {}
  // Authentication failed (reported even after stop()).
  virtual void onAuthError(const AuthException & /*exception*/) {}
  // Any other failure of the core thread.
  virtual void onError(const Exception & /*exception*/) {}
  // A rectangle of the shared frame buffer is ready; called on the notifier
  // thread with the frame-buffer lock held. The rectangle may reach outside
  // the frame buffer (cursor areas near an edge): clip it.
  void onFrameBufferRectUpdated(const FrameBuffer * /*fb*/, const Rect * /*rect*/) override {}
  // The shared frame buffer got a new size or pixel format (frame-buffer
  // lock held).
  void onFrameBufferResized(const FrameBuffer * /*fb*/) override {}

  // Mobile-extension messages (server message 200, by subtype).
  virtual void onMobileInit(const std::string & /*text*/) {}                          // 0
  virtual void onShortMessageReceived(const std::string & /*text*/) {}                // 4
  virtual void onFileTransferResultReceived(bool /*flag*/) {}                         // 3
  virtual void onScreenFreezeOnOffReceived(bool /*on*/) {}                            // 1
  virtual void onScreenFreezeOffRequestResultReceived(bool /*result*/) {}             // 2
  virtual void onScreenOrientationChanged(uint8_t /*orientation*/) {}                 // 5
  // Not called by the core.
  virtual void onFrameBufferUpdateEnd() {}
  virtual void onSpeakerPhoneStateChanged(bool /*on*/) {}                             // 6
  virtual void onScreenPowerOff(bool /*off*/) {}                                      // 9
  // Server message 15, kind 0 and kind 1.
  virtual void onTextChatMessage(const std::string & /*text*/) {}
  virtual void onTextChatMessageKind1(const std::string & /*text*/) {}
  // Server message 201.
  virtual void onMobileServerEnd() {}
  virtual void onScreenCaptureConsent(uint32_t /*value*/) {}                              // 20
  // The bytes belong to the core and are valid only during the call.
  virtual void onScreenImageReceived(const uint8_t * /*bytes*/, size_t /*length*/) {}     // 21
  virtual void onScreenShareConsent(uint8_t /*value*/) {}                                 // 24
  virtual void onInputMethodResult(uint32_t /*value*/) {}                                 // 22
  virtual void onInputMethodOption(uint32_t /*value*/) {}                                 // 23
  virtual void onScreenMoveResult(uint32_t /*value*/, uint32_t /*flag*/) {}               // 25
  virtual void onSystemMessageWithParam(uint32_t /*type*/, const std::string & /*text*/) {} // 26
  virtual void onSystemMessage(uint32_t /*type*/) {}                                      // 26
  virtual void onLollipopScreenCaptureResult(bool /*result*/) {}                          // 27
  virtual void onConsentResult(uint32_t /*value*/, uint32_t /*value2*/) {}                // 30
  virtual void onDisplayChanged(const std::string & /*text*/) {}                          // 31

  // Not called by the core: the controller's own helper for handing work to
  // its window (message number, two parameters, post instead of send).
  virtual intptr_t postToControllerWindow(uint32_t /*message*/, intptr_t /*wParam*/, intptr_t /*lParam*/,
                                          bool /*post*/) {
    return 0;
  }
};
