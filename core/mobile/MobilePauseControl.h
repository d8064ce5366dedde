#pragma once

// The core's screen-freeze pause as the mobile extension sees it. The device
// freezes and unfreezes the screen with mobile messages; while the pause is
// on, no update requests and none of the pausable device commands are sent.
// RemoteViewerCore implements this over its pause lock.
class MobilePauseControl {
public:
  virtual ~MobilePauseControl() = default;
  // Reads the pause flag under its lock.
  virtual bool isUpdatesPaused() = 0;
  // Stores the flag under its lock; when it changes to false the core logs
  // "Sending of frame buffer update request..." and sends an incremental
  // update request.
  virtual void setUpdatesPaused(bool paused) = 0;
  // Device commands wait for the end of the handshake: before it, they
  // would land in the middle of the protocol's opening.
  virtual bool isHandshakeFinished() { return true; }
};
