#pragma once

// What the session's permissions allow: the "-M" bits (modeFlags) and an
// invited session ("-transfer"). The controller, the tab panel, the menus,
// the screen input and the capture commands all ask here, so a feature the
// session does not grant is refused in the same way on every road that
// leads to it (a click, a menu command by number, a device notice).
namespace permissions {

enum ModeBit : int {
  ModeViewOnly = 0x01,
  ModeFileTransfer = 0x02,
  ModeNoLaserOrDrawing = 0x10,
  ModeStartMaximised = 0x20,
  ModeAutoRecording = 0x80,
  ModeAskRecordingConsent = 0x100,
  ModeNoRecording = 0x200,
  ModeNoSaveScreen = 0x400,
  ModeNoUrl = 0x800,
};
// Any of these bits keeps the clipboard on this side (the default 6 too).
constexpr int kModeNoClipboard = 0xFFC;

enum class Feature {
  FileTransfer,     // the File tab, mobile command 1, the file-transfer manager
  QuickSettings,    // the Favorite tab
  Clipboard,        // cut text in both directions
  LaserAndDrawing,  // "Laser Pointer" and the Draw menu
  SaveScreen,       // "Save Screen"
  Recording,        // "Recording Start", its consent request and automatic recording
  UrlPush,          // "URL"
  InviteAgent,      // "Invite available agent"
  RemoteControl,    // pointer, keys and device keys (off from the start in view-only sessions)
};

constexpr bool permits(Feature feature, bool invitedSession, int modeFlags) {
  switch (feature) {
  case Feature::FileTransfer: return !invitedSession && (modeFlags & ModeFileTransfer) != 0;
  case Feature::QuickSettings: return !invitedSession;
  case Feature::Clipboard: return (modeFlags & kModeNoClipboard) == 0;
  case Feature::LaserAndDrawing: return (modeFlags & ModeNoLaserOrDrawing) == 0;
  case Feature::SaveScreen: return (modeFlags & ModeNoSaveScreen) == 0;
  case Feature::Recording: return (modeFlags & ModeNoRecording) == 0;
  case Feature::UrlPush: return (modeFlags & ModeNoUrl) == 0;
  case Feature::InviteAgent: return !invitedSession;
  case Feature::RemoteControl: return (modeFlags & ModeViewOnly) == 0;
  }
  return false;
}

}  // namespace permissions
