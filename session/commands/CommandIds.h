#pragma once

#include <cstdint>

// The program's command numbers: the items of the menu bar's popups, run
// through MenuCommands by the menus, the toolbar, the keyboard and timers.
// Every feature takes its numbers from here.
namespace command {

// Control
constexpr uint32_t kRemoteControl = 32796;  // "Stop Remote Support"
constexpr uint32_t kCloseApplication = 32798;
constexpr uint32_t kInvite = 32774;
// View
constexpr uint32_t kAutoZoom = 32772;
constexpr uint32_t kLaserPointer = 32797;
constexpr uint32_t kEnlarge = 32799;
constexpr uint32_t kSqueeze = 32800;
constexpr uint32_t kRefresh = 32801;
// Draw
constexpr uint32_t kEndDraw = 32802;
constexpr uint32_t kFreeLine = 32803;
constexpr uint32_t kLine = 32804;
constexpr uint32_t kCircle = 32805;
constexpr uint32_t kRectangle = 32806;
constexpr uint32_t kDeleteDrawing = 32807;
constexpr uint32_t kThinner = 32808;
constexpr uint32_t kNormalThickness = 32809;
constexpr uint32_t kThicker = 32810;
constexpr uint32_t kRed = 32811;
constexpr uint32_t kYellow = 32812;
constexpr uint32_t kBlue = 32813;
// Tools
constexpr uint32_t kSaveScreen = 32814;
constexpr uint32_t kRecordingStart = 32815;
constexpr uint32_t kUrl = 32818;
constexpr uint32_t kRecordingPause = 32819;
constexpr uint32_t kRecordingStop = 32820;
constexpr uint32_t kSettings = 32821;
constexpr uint32_t kSessionNote = 32830;
constexpr uint32_t kSessionHealth = 32831;

}  // namespace command
