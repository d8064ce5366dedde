#pragma once

#include <QImage>
#include <QSize>
#include <QString>

// Loads one of the program's images for the screen it will be shown on. On
// screens scaled to 150 % or more the "@2x" drawing is taken when it exists
// and marked with its pixel ratio, so painters draw it at its logical size
// with every device pixel sharp. ratio 0 means the application's own.
QImage loadScaledImage(const QString &path, qreal ratio = 0);

// The size of an image in logical pixels (what layouts work with).
inline QSize logicalSize(const QImage &image) { return image.deviceIndependentSize().toSize(); }
