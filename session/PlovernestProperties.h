#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "session/CSingleton.h"
#include "session/SharedText.h"
#include "core/ProxyConnector.h"
#include "base/log/FileLogger.h"
#include "base/log/LogWriter.h"

// Everything that outlives one window or one thread: the command line, the
// broker's answer, the device facts of the session start, the session's
// running flags, the user's settings and the log objects.
//
// Fields are read and written from the UI thread and the worker threads.
// Numbers and flags are atomics; texts are SharedText (copied under a lock),
// so a reader never sees a half-written value. Pass an atomic to printf with
// .load().
class CPlovernestProperties : public CSingleton<CPlovernestProperties> {
public:
  // Sets the defaults, then reads the folder settings and creates the
  // folders. Public so that tests can make their own instance; the program
  // uses getInstance().
  CPlovernestProperties();
  ~CPlovernestProperties();
  CPlovernestProperties(const CPlovernestProperties &) = delete;
  CPlovernestProperties &operator=(const CPlovernestProperties &) = delete;

  // Broker and relay.
  SharedText relayServerAddress;           // QRN broker host ("-serverIP")
  std::atomic<int> relayServerPort{0};     // QRN broker port ("-serverPort", 443)
  SharedText ap2pAddress;                  // relay host from the broker
  std::atomic<int> ap2pPort{0};            // relay port: "-ap2pPort", then the broker
  std::atomic<int> serverNum{0};           // from the broker's authentication reply
  std::atomic<int> sessionIndex{0};        // "-A"
  std::atomic<int> modeFlags{6};           // "-M"
  std::atomic<int> supporterWindow{0};     // "-H": the supporter program's endpoint, 0 = none

  // The proxy fallback of every connection the session makes (broker, relay
  // channels, file transfer). Set once at start-up before any connection;
  // empty: direct connections only.
  ProxyConnectorFactory proxyConnectorFactory;

  // Log objects, made by createLogObjects() (verbosity 0: nothing written).
  std::unique_ptr<FileLogger> fileLogger;
  std::unique_ptr<LogWriter> logWriter;

  // Device facts (session-start message).
  std::atomic<int> width{800};
  std::atomic<int> height{1280};
  SharedText networktype;
  SharedText FTRootFolder;
  SharedText SDCardFolder;

  // User choices of the settings dialog.
  std::atomic<int> colorDepth{4};          // 0 "8color" .. 4 "32bit" (texts 533..537)
  std::atomic<int> pictureQuality{1};      // 0 "Low", 1 "Normal", 2 "High" (texts 538..540)
  std::atomic<bool> fileTransferState{false};

  std::atomic<bool> addonSupported{true};
  std::atomic<bool> lollipopScreenshotSupported{false};
  std::atomic<bool> lollipopScreenControl{false};
  std::atomic<bool> lollipopScreenCaptureStarted{false};
  std::atomic<bool> tabDetailShown{true};
  std::atomic<bool> tabsShown{true};
  std::atomic<bool> invitedSession{false};  // "-transfer"
  SharedText inviteAgentID;
  std::atomic<bool> speakerPhoneEnable{false};
  std::atomic<bool> serverScaleSwitch{true};
  std::atomic<bool> abnormallyDisconnected{false};
  std::atomic<bool> multitouchEnable{true};
  std::atomic<int> mainAppVersion{1};
  std::atomic<int> androidSDKVersion{0};
  std::atomic<bool> useFileTransferComplete{false};
  std::atomic<bool> useAskRecording{false};
  std::atomic<bool> useRotateByAgent{false};
  std::atomic<bool> screenFrozen{false};
  std::atomic<bool> backlightOff{false};

  // Manager web API.
  SharedText netIP;                        // "-netIP"
  std::atomic<int> netPort{0};             // "-netPort"
  SharedText managerID;                    // "-managerID"
  SharedText token;                        // "-token"
  SharedText companyFK;                    // "-companyFK"
  SharedText agentAddress;
  SharedText localAddress;

  SharedText ticket;                       // "-T"
  std::atomic<bool> multipleDisplaySupported{false};
  std::atomic<int> displayCount{1};
  std::atomic<int> currentDisplayId{0};
  std::atomic<bool> useUSBfileTransfer{false};
  std::atomic<bool> connected{false};
  std::atomic<int> zoomPercent{0};         // 0 = fit, else 20..100
  std::atomic<bool> transferCancelled{false};

  // Folders for recordings and captures; end with '/'.
  std::string recordFolder() const { return m_recordFolder.get(); }
  std::string captureFolder() const { return m_captureFolder.get(); }
  // Normalise (normaliseFolderText), fall back to the default when nothing
  // is left, add the trailing '/', store and create the folder.
  void setRecordFolder(const std::string &folder);
  void setCaptureFolder(const std::string &folder);

  // Device-side scaling can be used with this device app version.
  bool serverScaleEnabled() const { return serverScaleEnabledFor(mainAppVersion.load()); }
  static bool serverScaleEnabledFor(int version);

  // Makes the file logger (folder of the core log, verbosity) and its
  // writer. The viewer runs it at verbosity 0.
  void createLogObjects(int verbosity = 0);

  static std::string defaultRecordFolder();
  static std::string defaultCaptureFolder();

private:
  static std::string folderSetting(const char *name, const std::string &fallback);
  SharedText m_recordFolder;
  SharedText m_captureFolder;
};

// Deletes every occurrence of two consecutive backslashes (the pair goes,
// it is not reduced to one) until none is left, then trims white space at
// both ends.
std::string normaliseFolderText(const std::string &text);
