/*
 * Reduces the session's facts to one access state by testing them in order of precedence, so the
 * first match hides whatever follows. A broken session comes first, then a missing one, then a
 * halted picture, and last the reasons that leave viewing without control.
 */
#include "view/ScreenAccess.h"

#include "session/controller/Permissions.h"

ScreenAccess computeScreenAccess(const ScreenAccessInputs &in) {
  if (in.abnormallyDisconnected) return ScreenAccess::Recovering;
  if (!in.hasCore || !in.connected) return ScreenAccess::Offline;
  if (in.screenFrozen || in.backlightOff || in.updatesPaused) return ScreenAccess::Suspended;

  const bool waitingForCaptureService = in.lollipopScreenshotSupported && !in.lollipopScreenCaptureStarted;
  const bool sharesNothing = !in.addonSupported && !in.lollipopScreenshotSupported && !in.lollipopScreenControl;
  // A device that only offers screenshots ends here: with the capture service started but neither
  // add-on nor screen control, the result is ViewOnly.
  const bool cannotInject = !in.addonSupported && !in.lollipopScreenControl;
  if (waitingForCaptureService || sharesNothing ||
      secondaryDisplaySelected(in.multipleDisplaySupported, in.displayCount, in.currentDisplayId) ||
      cannotInject || !permissions::permits(permissions::Feature::RemoteControl, false, in.modeFlags) ||
      in.viewOnlyOption)
    return ScreenAccess::ViewOnly;
  return ScreenAccess::Controllable;
}

const char *screenAccessName(ScreenAccess access) {
  switch (access) {
  case ScreenAccess::Offline: return "Offline";
  case ScreenAccess::Recovering: return "Recovering";
  case ScreenAccess::Controllable: return "Controllable";
  case ScreenAccess::ViewOnly: return "ViewOnly";
  case ScreenAccess::Suspended: return "Suspended";
  }
  // Reached only by a number cast to the enum that matches no enumerator.
  return "Unknown";
}
