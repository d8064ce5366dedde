#pragma once

#include "base/PngFile.h"

class FrameBuffer;

// The frame buffer's pixels as RGB: each component scaled from its maximum
// to 255 (8- and 16-bit presets are expanded the same way).
RgbImage frameBufferToRgb(const FrameBuffer &fb);
