#include "ui/ScaledImage.h"

#include <QFile>
#include <QGuiApplication>

QImage loadScaledImage(const QString &path, qreal ratio) {
  if (ratio <= 0) ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
  if (ratio >= 1.5) {
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    const QString large = dot < 0 ? path + QStringLiteral("@2x") : path.left(dot) + QStringLiteral("@2x") + path.mid(dot);
    if (QFile::exists(large)) {
      QImage image(large);
      if (!image.isNull()) {
        image.setDevicePixelRatio(2.0);
        return image;
      }
    }
  }
  return QImage(path);
}
