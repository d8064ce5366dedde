#pragma once

#include <QImage>
#include <QString>

#include "view/PhoneLayout.h"

class QPainter;

// One drawn phone body (portrait, landscape or reverse landscape): its ten
// images and the rectangles of the last layout. The screen panel keeps one
// of each and uses the one that matches the device's orientation.
class PhoneImage {
public:
  enum ImageIndex {
    TopLeft, Top, TopRight, Ornament, Left, Right, BottomLeft, Bottom, BottomRight, Spinner, ImageCount
  };

  virtual ~PhoneImage() = default;

  // Draws the body around the current screen rectangle.
  virtual void draw(QPainter &p) const;
  // Lays out for a client rectangle: fitted for zoom 0, else at that zoom.
  virtual void layout(const Rect &client, int zoom);
  virtual Dimension preferredSize(int zoom) const;
  // The zoom the current (fitted) screen rectangle shows.
  virtual int currentZoom() const;
  virtual int minimumZoom() const;
  // False when an image could not be loaded (the body is then drawn plain).
  virtual bool loadImages();
  virtual void layoutFixed(const Rect &client, int zoom);
  virtual void layoutFit(const Rect &client);
  virtual int deviceWidth() const;
  virtual int deviceHeight() const;

  PhoneFrameKind kind() const { return m_kind; }
  void setDeviceSize(int width, int height);
  const PhoneRects &rects() const { return m_rects; }
  // Moves every rectangle (scrolling).
  void shift(int dx, int dy) { m_rects.shift(dx, dy); }
  const QImage &image(ImageIndex i) const { return m_images[i]; }

  // Waiting spinner angle in degrees, 0..330.
  int spinnerAngle() const { return m_spinnerAngle; }
  void advanceSpinner() { m_spinnerAngle = (m_spinnerAngle + 30) % 360; }

protected:
  PhoneImage(PhoneFrameKind kind, const char *imagePrefix);

private:
  PhoneFrameKind m_kind;
  QString m_prefix;
  QImage m_images[ImageCount];
  int m_width = 800;  // as the device reports them
  int m_height = 1280;
  PhoneRects m_rects;
  int m_spinnerAngle = 0;
};

class PhoneImagePortrait : public PhoneImage {
public:
  PhoneImagePortrait() : PhoneImage(PhoneFrameKind::Portrait, "portrait") {}
};

class PhoneImageLandscape : public PhoneImage {
public:
  PhoneImageLandscape() : PhoneImage(PhoneFrameKind::Landscape, "landscape") {}
};

class PhoneImageLandscapeReverse : public PhoneImage {
public:
  PhoneImageLandscapeReverse() : PhoneImage(PhoneFrameKind::LandscapeReverse, "landscape_reverse") {}
};
