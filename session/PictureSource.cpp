/*
 * Passes subscriptions and frame reads on to the notifier, and makes the picture copy inside the
 * notifier's read callback, where each early return leaves the result false.
 */
#include "session/PictureSource.h"

#include <new>

#include "base/Exception.h"
#include "decoding/FbUpdateNotifier.h"
#include "decoding/FrameBuffer.h"

void PictureSource::subscribe(FbUpdateListener *listener) { m_notifier->addListener(listener); }

void PictureSource::unsubscribe(FbUpdateListener *listener) { m_notifier->removeListener(listener); }

void PictureSource::readPicture(const std::function<void(const FrameBuffer *)> &f) const {
  m_notifier->readFrame(f);
}

bool PictureSource::copyPicture(FrameBuffer *out) const {
  bool copied = false;
  m_notifier->readFrame([&](const FrameBuffer *fb) {
    const Dimension size = fb->getDimension();
    if (size.width < 1 || size.height < 1 || fb->getBuffer() == nullptr) return;
    // Adding 3 and clearing the two low bits rounds up: 1278 becomes 1280, and 1280 stays.
    const Dimension rounded((size.width + 3) & ~3, (size.height + 3) & ~3);
    try {
      if (!out->setProperties(rounded, fb->getPixelFormat())) return;
    } catch (const Exception &) {
      return;
    } catch (const std::bad_alloc &) {
      return;
    }
    // Must come before the copy, which covers only the unrounded size and so never writes the
    // margin.
    out->fillRectangle(rounded.getRect(), 0);
    copied = out->copyRectFrom(size.getRect(), fb, 0, 0);
  });
  return copied;
}
