/*
 * Gives compile-time names to the text numbers handed to loadString, which finds the text in the
 * current UI language. Apart from five reused numbers below 1000, the values lie between 20001 and
 * 20295, grouped mostly by page or dialog, with unused numbers between many of the groups. The
 * number is the only tie to the table: a constant changed without its row still compiles, and
 * shows another text or an empty one. A caller that keeps a copy of a text has to ask again after
 * setUiLanguage.
 */
#pragma once

// The numbers of the texts the tool pages, the tab strip, the chat panel,
// the settings dialog, the file page and the menu bar show, all in one free
// range of the string table (resources/strings/strings.tsv), so that a page
// asks loadString for its words instead of holding them.
namespace pagetext {

// The tool-page header button that refreshes reuses text 410 "Refresh".
constexpr int kRefresh = 410;
// Chat mode 0 is text 422 "Chat"; the file page's "Name" columns share
// text 413 "Name"; the file page's "Send" is
// text 530 and its menu's "Refresh" text 252.
constexpr int kChat = 422;
// Rewording row 413 or 422 changes each place that shows that number, not only the page being
// worked on; a text that must differ needs its own number.
constexpr int kName = 413;
constexpr int kSend = 530;
// Not interchangeable with kRefresh: 252 and 410 are separate rows, so a new wording in one leaves
// the other as it was.
constexpr int kMenuRefresh = 252;

// tab captions
constexpr int kTabSystem = 20001;
constexpr int kTabProcess = 20002;
constexpr int kTabFavorite = 20003;
constexpr int kTabFile = 20004;
constexpr int kTabApp = 20005;
constexpr int kTabLog = 20006;
// The six captions above are consecutive, 20001 to 20006, but a seventh could not continue the run
// because 20007 and 20008 are taken here. Code must not count on further tabs following by number.
constexpr int kLeft = 20007;
constexpr int kRight = 20008;
constexpr int kCopyToClipboard = 20010;

// system page
constexpr int kSystemTitle = 20020;
constexpr int kSystemItem = 20021;
constexpr int kSystemContents = 20022;
// From here the numbers run without a gap to 20049, right up to kProcessTitle at 20050. A further
// text for this page fits only outside the run, for example at 20023 to 20029, which no constant
// here uses.
constexpr int kSystemTelephone = 20030;
constexpr int kSystemCarrier = 20031;
constexpr int kSystemModel = 20032;
constexpr int kSystemSerial = 20033;
constexpr int kSystemNetworkType = 20034;
constexpr int kSystemIp = 20035;
constexpr int kSystemRoaming = 20036;
constexpr int kSystemAndroidVersion = 20037;
constexpr int kSystemOsVersion = 20038;
constexpr int kSystemProcessor = 20039;
constexpr int kSystemMemoryUsage = 20040;
constexpr int kSystemInternalStorage = 20041;
constexpr int kSystemSdCard = 20042;
constexpr int kSystemResolution = 20043;
constexpr int kSystemLanguage = 20044;
constexpr int kSystemImei = 20045;
constexpr int kSystemBattery = 20046;
constexpr int kSystemManufacturer = 20047;
constexpr int kSystemAppVersion = 20048;
constexpr int kSystemAppSignature = 20049;

// process page
constexpr int kProcessTitle = 20050;
constexpr int kProcessColumn = 20051;
constexpr int kProcessCpu = 20052;
constexpr int kProcessMemory = 20053;
constexpr int kProcessFinish = 20054;
constexpr int kProcessStorage = 20055;
constexpr int kQuitApplicationQuestion = 20056;

// quick settings page
constexpr int kQuickTitle = 20060;
constexpr int kQuickTitleSetting = 20061;
constexpr int kQuickTitleBluetooth = 20062;
constexpr int kQuickTitleNetwork = 20063;
constexpr int kQuickTitleScreen = 20064;
constexpr int kQuickTitleBattery = 20065;
constexpr int kQuickTitleSync = 20066;
constexpr int kQuickTitleSecurity = 20067;
constexpr int kQuickTitleBackup = 20068;
constexpr int kQuickTitleAccessibility = 20069;
constexpr int kQuickTitleDeviceInfo = 20070;
constexpr int kQuickTitleWifi = 20071;
constexpr int kQuickTitleData = 20072;
constexpr int kQuickTitleSound = 20073;
constexpr int kQuickTitleStorage = 20074;
constexpr int kQuickTitleApplications = 20075;
constexpr int kQuickTitleLocation = 20076;
constexpr int kQuickTitleLanguage = 20077;
constexpr int kQuickTitleDateTime = 20078;
constexpr int kQuickTitleDeveloper = 20079;
// Only some of the titles have a link text, and the two runs keep no fixed distance: battery is
// 20065 and 20081, 16 apart, but backup is 20068 and 20083, 15 apart. Use the link's own constant
// instead of computing it from the title.
constexpr int kQuickLinkSettings = 20080;
constexpr int kQuickLinkBattery = 20081;
constexpr int kQuickLinkSync = 20082;
constexpr int kQuickLinkBackup = 20083;
constexpr int kQuickLinkDeviceInfo = 20084;
constexpr int kQuickLinkStorage = 20085;
constexpr int kQuickLinkApplications = 20086;
constexpr int kQuickWifiQuestion = 20087;
constexpr int kQuickDataQuestion = 20088;
// This run goes without a gap to 20153, and no constant here uses 20154 to 20169. Adding at the
// end leaves the existing rows where they are; inserting in the middle would mean moving each
// later row of the table as well.
constexpr int kQuickWifi = 20100;
constexpr int kQuickAdvanced = 20101;
constexpr int kQuickDataUsageAlert = 20102;
constexpr int kQuickBluetooth = 20103;
constexpr int kQuickSearchTime = 20104;
constexpr int kQuickDataEnabled = 20105;
constexpr int kQuickFlightMode = 20106;
constexpr int kQuickTethering = 20107;
constexpr int kQuickUsbTethering = 20108;
constexpr int kQuickWifiHotspot = 20109;
constexpr int kQuickBluetoothTethering = 20110;
constexpr int kQuickNfc = 20111;
constexpr int kQuickBeam = 20112;
constexpr int kQuickMobileNetwork = 20113;
constexpr int kQuickDataRoaming = 20114;
constexpr int kQuickBellSound = 20115;
constexpr int kQuickNotifications = 20116;
constexpr int kQuickDialpadSound = 20117;
constexpr int kQuickTouchSound = 20118;
constexpr int kQuickScreenLockSound = 20119;
constexpr int kQuickTouchVibration = 20120;
constexpr int kQuickBright = 20121;
constexpr int kQuickAutoBrightness = 20122;
constexpr int kQuickAutoRotation = 20123;
constexpr int kQuickPowerSaving = 20124;
constexpr int kQuickFontSize = 20125;
constexpr int kQuickGoogleLocation = 20126;
constexpr int kQuickGps = 20127;
constexpr int kQuickLocationSearch = 20128;
constexpr int kQuickShowPassword = 20129;
constexpr int kQuickUnknownSource = 20130;
constexpr int kQuickLanguage = 20131;
constexpr int kQuickSpelling = 20132;
constexpr int kQuickAutoDateTime = 20133;
constexpr int kQuickHourType = 20134;
constexpr int kQuickDateType = 20135;
constexpr int kQuickTalkBack = 20136;
constexpr int kQuickStayAwake = 20137;
constexpr int kQuickStrictMode = 20138;
constexpr int kQuickPointerLocation = 20139;
constexpr int kQuickShowTouches = 20140;
constexpr int kQuickShowUsage = 20141;
constexpr int kQuickDeveloperOption = 20142;
constexpr int kQuickUsbDebugging = 20143;
constexpr int kQuickMockLocation = 20144;
constexpr int kQuickForceGpu = 20145;
constexpr int kQuickWindowAnimation = 20146;
constexpr int kQuickTransitionAnimation = 20147;
constexpr int kQuickBackgroundProcesses = 20148;
constexpr int kQuickHdcp = 20149;
constexpr int kQuickNoActivities = 20150;
constexpr int kQuickLayoutBounds = 20151;
constexpr int kQuickGpuUpdates = 20152;
constexpr int kQuickProfileGpu = 20153;

// application page
constexpr int kAppTitleUser = 20170;
constexpr int kAppTitleSystem = 20171;
constexpr int kAppName = 20172;
constexpr int kAppVersion = 20173;
constexpr int kAppStatus = 20174;
constexpr int kAppDelete = 20175;
constexpr int kAppOn = 20176;
constexpr int kAppOff = 20177;
// The user and system pair exists twice, as titles at 20170 and 20171 and here at 20178 and 20179.
// They are separate rows, so a change of wording has to be made in both if they are to agree.
constexpr int kAppUser = 20178;
constexpr int kAppSystem = 20179;
constexpr int kAppDetailId = 20180;
constexpr int kAppDetailDataDirectory = 20181;
constexpr int kAppDetailName = 20182;
constexpr int kAppDetailPackage = 20183;
constexpr int kAppDetailSource = 20184;
constexpr int kAppDetailTargetSdk = 20185;
constexpr int kAppDetailUid = 20186;
constexpr int kAppDeleteQuestion = 20187;

// device log page
constexpr int kLogTitle = 20190;
// The six levels ascend in severity without a gap, so kLogVerbose + 3 is 20194, kLogWarning.
// Reordering them would break a lookup by offset.
constexpr int kLogVerbose = 20191;
constexpr int kLogDebug = 20192;
constexpr int kLogInfo = 20193;
constexpr int kLogWarning = 20194;
constexpr int kLogError = 20195;
constexpr int kLogFatal = 20196;
// The 200 is part of the name only: the value is a text number, so a limit on lines has to come
// from elsewhere.
constexpr int kLogRecent200 = 20197;
constexpr int kLogRecent500 = 20198;
constexpr int kLogOpen = 20199;

// chat panel
constexpr int kChatSendMessage = 20200;
constexpr int kChatMultiLanguageInput = 20201;
constexpr int kChatInputGlyph = 20202;

// settings dialog
constexpr int kSettingsScreenColor = 20210;
constexpr int kSettingsScreenQuality = 20211;
constexpr int kSettingsRecordHeading = 20212;
constexpr int kSettingsAutoRecord = 20213;
constexpr int kSettingsCaptureHeading = 20214;

// file page
constexpr int kFileCustomer = 20220;
constexpr int kFileAgent = 20221;
constexpr int kFileUp = 20222;
constexpr int kFileDownload = 20223;
constexpr int kFileUpload = 20224;
constexpr int kFileCancel = 20225;
constexpr int kFileCancelTip = 20226;
constexpr int kFileSize = 20227;
constexpr int kFileDate = 20228;
constexpr int kFileStatus = 20229;
constexpr int kFilePathFrom = 20230;
constexpr int kFilePathTo = 20231;
constexpr int kFileDirection = 20232;
constexpr int kFileCompleted = 20233;
constexpr int kFileFailure = 20234;
constexpr int kFileConnectionClosed = 20235;
constexpr int kFileNameRefused = 20236;
constexpr int kFileNewFolder = 20237;
constexpr int kFileChangeName = 20238;
constexpr int kFileErase = 20239;
constexpr int kFileSelectAll = 20240;
constexpr int kFileTitle = 20241;
constexpr int kFileFailedCode1 = 20242;
constexpr int kFileFailedCode2 = 20243;
constexpr int kFileNoSpace = 20244;
constexpr int kFileCreateFolderFailed = 20245;
constexpr int kFileRenameFailed = 20246;
constexpr int kFileDeleteTitle = 20247;
constexpr int kFileDeleteQuestion = 20248;
constexpr int kFileDeleteFailed = 20249;
constexpr int kFileNewFolderTitle = 20250;
constexpr int kFileNewFolderPrompt = 20251;
constexpr int kFileClashTitle = 20252;
constexpr int kFileClashText = 20253;
constexpr int kFileResume = 20254;
constexpr int kFileOverwrite = 20255;
constexpr int kFileSkip = 20256;
constexpr int kFileApplyToAll = 20257;

// menu bar
constexpr int kMenuControl = 20260;
constexpr int kMenuView = 20261;
constexpr int kMenuDraw = 20262;
constexpr int kMenuTools = 20263;
constexpr int kMenuDisplay1 = 20264;
// Display n is 20263 + n for 1 and 2 only; n = 3 would give 20266, which is kMenuExternalDisplay.
constexpr int kMenuDisplay2 = 20265;
constexpr int kMenuExternalDisplay = 20266;

// invitation and URL dialogs
constexpr int kInviteIdLabel = 20270;
constexpr int kUrlHint = 20271;

// answers of a yes-or-no question
constexpr int kYes = 20272;
constexpr int kNo = 20273;
// Lies outside the file page's run of 20220 to 20257, so a test by number range would miss it.
constexpr int kFileReadOnly = 20274;
// a recording or the log that could not be written further
constexpr int kRecordingNoSpace = 20290;
constexpr int kRecordingReadOnly = 20291;
constexpr int kRecordingWriteFailed = 20292;
// The same three causes in the same order as for a recording, each 3 higher: kRecordingReadOnly is
// 20291 and kLogReadOnly 20294. Despite the shared prefix they are not part of the device log
// page's run at 20190 to 20199.
constexpr int kLogNoSpace = 20293;
constexpr int kLogReadOnly = 20294;
constexpr int kLogWriteFailed = 20295;

}  // namespace pagetext
