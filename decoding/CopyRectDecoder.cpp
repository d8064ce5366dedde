#include "decoding/CopyRectDecoder.h"

void CopyRectDecoder::decode(DataInputStream *input, FrameBuffer *, const Rect &) {
  m_srcX = input->readU16();
  m_srcY = input->readU16();
}

void CopyRectDecoder::process(DataInputStream *input, FrameBuffer *sharedFb, FrameBuffer *decodingFb,
                              const Rect &rect, LocalMutex *fbLock, FbUpdateNotifier *notifier) {
  decode(input, decodingFb, rect);
  // The decoding frame buffer moves the same pixels: a later rectangle that
  // leaves some of its pixels unwritten (a short Tight block, a bad palette
  // index) copies them from there, and they must be the moved ones, not the
  // ones from before the move.
  decodingFb->moveRect(rect, m_srcX, m_srcY);
  copy(sharedFb, decodingFb, rect, fbLock);
  notify(notifier, rect);
}

void CopyRectDecoder::copy(FrameBuffer *sharedFb, const FrameBuffer *, const Rect &rect, LocalMutex *fbLock) {
  AutoLock l(fbLock);
  sharedFb->moveRect(rect, m_srcX, m_srcY);
}
