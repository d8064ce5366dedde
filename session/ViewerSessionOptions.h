#pragma once

#include <mutex>

// The per-session view options. Shared between the window thread and the
// core's threads, so every field is read and written under the options' lock
// through its accessor.
class ViewerSessionOptions {
public:
  // Encoding numbers of the remote-framebuffer protocol.
  static constexpr int kEncodingTight = 7;

  bool isViewOnly() const { return get(m_viewOnly); }
  void setViewOnly(bool v) { set(m_viewOnly, v); }
  // Flips the view-only flag under the lock and returns the new value.
  bool toggleViewOnly() {
    std::lock_guard<std::mutex> g(m_mutex);
    m_viewOnly = !m_viewOnly;
    return m_viewOnly;
  }

  bool isClipboardEnabled() const { return get(m_clipboard); }
  void setClipboardEnabled(bool v) { set(m_clipboard, v); }
  bool isMouseSwapEnabled() const { return get(m_swapMouse); }
  void setMouseSwapEnabled(bool v) { set(m_swapMouse, v); }
  bool isLaserPointerOn() const { return get(m_laser); }
  void setLaserPointerOn(bool v) { set(m_laser, v); }

  int getJpegQualityLevel() const { return get(m_jpegQuality); }
  void setJpegQualityLevel(int v) { set(m_jpegQuality, v); }
  int getCompressionLevel() const { return get(m_compression); }
  void setCompressionLevel(int v) { set(m_compression, v); }

  bool isCopyRectAllowed() const { return get(m_copyRect); }
  void setCopyRectAllowed(bool v) { set(m_copyRect, v); }
  int getPreferredEncoding() const { return get(m_preferredEncoding); }
  void setPreferredEncoding(int v) { set(m_preferredEncoding, v); }
  bool isRequestingShapeUpdates() const { return get(m_requestShapes); }
  void setRequestShapeUpdates(bool v) { set(m_requestShapes, v); }
  bool isIgnoringShapeUpdates() const { return get(m_ignoreShapes); }
  void setIgnoreShapeUpdates(bool v) { set(m_ignoreShapes, v); }

  bool getSharedFlag() const { return get(m_shared); }
  void setSharedFlag(bool v) { set(m_shared, v); }

  bool isAutoRecording() const { return get(m_autoRecord); }
  void setAutoRecording(bool v) { set(m_autoRecord, v); }
  // The second recording switch: the automatic recording still to be started.
  bool isAutoRecordingPending() const { return get(m_autoRecordPending); }
  void setAutoRecordingPending(bool v) { set(m_autoRecordPending, v); }

  // 1 portrait, 2 landscape, 3 portrait upside down, 4 landscape the other way.
  int getOrientation() const { return get(m_orientation); }
  void setOrientation(int v) { set(m_orientation, v); }
  // 50 or 100: the scale the device app was last asked for.
  int getServerScale() const { return get(m_serverScale); }
  void setServerScale(int v) { set(m_serverScale, v); }

private:
  template <class T> T get(const T &field) const {
    std::lock_guard<std::mutex> g(m_mutex);
    return field;
  }
  template <class T> void set(T &field, T v) {
    std::lock_guard<std::mutex> g(m_mutex);
    field = v;
  }

  mutable std::mutex m_mutex;
  bool m_viewOnly = false;
  bool m_clipboard = true;
  bool m_swapMouse = false;
  bool m_laser = false;
  int m_jpegQuality = 5;
  int m_compression = 9;
  bool m_copyRect = true;
  int m_preferredEncoding = kEncodingTight;
  bool m_requestShapes = true;
  bool m_ignoreShapes = false;
  bool m_shared = true;
  bool m_autoRecord = false;
  bool m_autoRecordPending = false;
  int m_orientation = 1;
  int m_serverScale = 100;
};
