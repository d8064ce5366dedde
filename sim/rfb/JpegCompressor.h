#pragma once

#include "sim/rfb/Image.h"
#include "sim/rfb/PixelFormat.h"

namespace simrfb {

// Baseline JPEG of a rectangle of the source picture, libjpeg quality
// 1..100. Appends the JPEG file bytes; returns false (out unchanged) when
// the library reports an error.
bool compressJpeg(const Image &image, const Rect &r, int quality, Bytes &out);

// The libjpeg quality used for the RFB JPEG quality levels 0..9.
int jpegQualityForLevel(int level);

}  // namespace simrfb
