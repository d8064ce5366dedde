#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "decoding/Rect.h"

// Scales 32-bit pixels (0x??RRGGBB) from a source size to a destination
// size with bilinear filtering, the way a smooth painter draws a picture
// onto a rectangle: each destination pixel's centre maps into the source,
// and the four source pixels around it are blended, clamped at the edges.
// The fourth byte of the result is 0xFF. Any part of the destination can be
// scaled on its own with the same result, so a picture kept at the window's
// size is brought up to date where its source changed.
class PictureScaler {
public:
  // Whether the 256-bit vector loop may run where the processor has it
  // (the default); off, the narrower loops do the same sums.
  static void allowWideVectors(bool allow);

  // Sizes below 1 make an empty scaler that scales nothing.
  void setSizes(const Dimension &source, const Dimension &destination);
  Dimension sourceSize() const { return m_source; }
  Dimension destinationSize() const { return m_destination; }

  // The destination pixels whose value depends on the source rectangle.
  Rect destinationOf(const Rect &source) const;

  // How many destination rows, from the top, read only source rows above
  // sourceRow.
  int32_t rowsAbove(int32_t sourceRow) const;

  // Writes the destination rectangle (clipped to the destination) from the
  // whole source. Strides are in bytes.
  void scale(const uint8_t *source, size_t sourceStride, uint8_t *destination, size_t destinationStride,
             const Rect &area) const {
    scale(source, sourceStride, m_source, destination, destinationStride, area);
  }
  // The same from a source memory that holds only the top-left `held`
  // pixels of the source size: the rest of the source reads as black.
  void scale(const uint8_t *source, size_t sourceStride, const Dimension &held, uint8_t *destination,
             size_t destinationStride, const Rect &area) const;

private:
  struct Tap {
    int32_t first;   // first source pixel (the second is first + step)
    int32_t step;    // 0 or 1: 0 only where the source is one pixel
    uint32_t weight; // of the second pixel, 0..256
  };
  static std::vector<Tap> taps(int32_t source, int32_t destination);

  Dimension m_source, m_destination;
  std::vector<Tap> m_columns, m_rows;
  // Per column the weights of its two pixels, four times each, for
  // blending a pixel's four bytes at once.
  std::vector<uint16_t> m_columnWeights;
  std::vector<int32_t> m_columnFirsts;  // each column's first pixel, for the vector loops
};
