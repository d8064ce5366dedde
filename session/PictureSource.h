#pragma once

#include <functional>

class FbUpdateListener;
class FbUpdateNotifier;
class FrameBuffer;

// The device picture of one session: the core's shared frame buffer, its
// lock and its update notifier, seen by the picture's consumers (the screen
// view, capture, the recorder's shared picture, upload thumbnails). A sink
// either subscribes and hears every change on the notifier's thread, or
// copies the picture at its own pace. The source lives as long as its core;
// sinks are told of it and unsubscribe before it goes.
class PictureSource {
public:
  explicit PictureSource(FbUpdateNotifier *notifier) : m_notifier(notifier) {}

  // See FbUpdateNotifier::addListener / removeListener: unsubscribe returns
  // once no call to the listener is under way.
  void subscribe(FbUpdateListener *listener);
  void unsubscribe(FbUpdateListener *listener);

  // Copies the picture (the cursor drawn in, as the view shows it) into out:
  // the frame buffer's pixel format, width and height rounded up to
  // multiples of 4 with the added margin black, as the screen view's copy.
  // False when there is no picture yet or memory ran out (out's content is
  // then of no use).
  bool copyPicture(FrameBuffer *out) const;

  // Runs f with the frame buffer itself as the view shows it (the cursor
  // drawn in), under the frame-buffer lock, for readers that need only a
  // part or a scaled picture of it. f must not wait for another thread.
  void readPicture(const std::function<void(const FrameBuffer *)> &f) const;

private:
  FbUpdateNotifier *m_notifier;
};
