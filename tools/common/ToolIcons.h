#pragma once

#include <QPixmap>

// The tool pages' small pictures, drawn once in code and kept. UI thread
// only.
namespace toolicons {

enum Icon {
  Refresh,
  Clipboard,
  EndProcess,
  Stop,
  StopGrey,
  Delete,
  DeleteGrey,
  Cpu,
  Memory,
  Storage,
  FoldOpen,
  FoldClosed,
  LevelVerbose,  // the six log levels in mask order
  LevelDebug,
  LevelInfo,
  LevelWarning,
  LevelError,
  LevelFatal,
  kIconCount
};

const QPixmap &pixmap(Icon icon);
// The 24-pixel picture of quick-settings category 0..18.
const QPixmap &categoryPixmap(int category);

}  // namespace toolicons
