#pragma once

#include "decoding/FrameBuffer.h"
#include "decoding/Rect.h"

// Receives what the update notifier delivers. Both calls come on the
// notifier's thread with the frame-buffer lock held; a rectangle may reach
// outside the frame buffer (cursor areas near an edge) and must be clipped.
// The core's event listener derives from this.
class FbUpdateListener {
public:
  virtual ~FbUpdateListener() = default;
  virtual void onFrameBufferRectUpdated(const FrameBuffer *fb, const Rect *rect) { (void)fb; (void)rect; }
  virtual void onFrameBufferResized(const FrameBuffer *fb) { (void)fb; }
};
