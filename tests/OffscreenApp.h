#pragma once
// The one QApplication of a test or bench program that draws off-screen and
// writes no app log.
#include <QApplication>

#include <cstdlib>

#include "base/log/AppLog.h"

inline QApplication *offscreenApp(const char *program) {
  static int argc = 1;
  static char *argv[] = {const_cast<char *>(program), nullptr};
  static QApplication *a = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setAppLogEnabled(false);
    return new QApplication(argc, argv);
  }();
  return a;
}
