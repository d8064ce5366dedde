/*
 * decode() stores the source corner from the stream; copy() then moves shared pixels from it under
 * the lock.
 */
#include "decoding/CopyRectDecoder.h"

void CopyRectDecoder::decode(DataInputStream *input, FrameBuffer *, const Rect &) {
  m_srcX = input->readU16();
  m_srcY = input->readU16();
}

void CopyRectDecoder::copy(FrameBuffer *sharedFb, const FrameBuffer *, const Rect &rect, LocalMutex *fbLock) {
  AutoLock l(fbLock);
  sharedFb->moveRect(rect, m_srcX, m_srcY);
}
