#pragma once

#include "decoding/Rect.h"

// Maps between the frame buffer (source) and the view's window: the picture
// is scaled to fit (scale -1) or by a percentage, and centred where it is
// narrower or lower than the window.
class ViewScaler {
public:
  static constexpr int kFit = -1;

  void setSourceSize(const Dimension &source);
  void setWindow(const Rect &window);
  void setScale(int scale);

  Dimension getSourceSize() const { return m_source; }
  Rect getWindow() const { return m_window; }
  int getScale() const { return m_scale; }
  int offsetX() const { return m_offsetX; }
  int offsetY() const { return m_offsetY; }
  // The scale as the ratio e / f (window pixels per source pixel).
  int64_t ratioE() const { return m_e; }
  int64_t ratioF() const { return m_f; }

  // Window rectangle (window coordinates, centring included) that a source
  // rectangle covers; rounded outwards. Empty for an empty or outside rectangle.
  Rect scaleRect(const Rect &source) const;
  // The scaled picture in window coordinates.
  Rect pictureRect() const;
  // Source point of a window point; (-1, -1) outside the scaled picture.
  Point toSource(const Point &window) const;

private:
  void recompute();

  Dimension m_source;
  Rect m_window;
  int m_scale = kFit;
  // ratio e / f
  int64_t m_e = 1;
  int64_t m_f = 1;
  int m_offsetX = 0;
  int m_offsetY = 0;
  Dimension m_scaled;
};
