#pragma once

#include <functional>
#include <string>

class CPlovernestProperties;
class MobileCommandWriter;
class ToolSessionLink;

// How a page reaches the device: the command writer of the connected
// session, or nullptr while there is none (not connected, no core). Tests
// hand the pages a writer over a recording stream instead.
using ToolCommandSource = std::function<MobileCommandWriter *()>;

ToolCommandSource commandSourceOf(ToolSessionLink &link);

// What a page gets from the session besides the writer: the device's
// declared capability that makes ending and stopping ask first, and the
// confirmation box (tests answer it themselves).
struct ToolPageContext {
  ToolCommandSource commands;
  std::function<bool()> useUSBfileTransfer;
  std::function<bool(const std::string &question)> confirm;  // empty: the OK/Cancel box
};

// The context of a page in the program: the session's writer and the
// device's declared capability, the confirmation box by default.
ToolPageContext toolPageContext(ToolSessionLink &link, CPlovernestProperties &properties);

// Runs send with the session's writer. False when there is no session;
// a broken channel is logged with `what` and also gives false (the session
// itself notices the break and ends).
bool sendToolCommand(const ToolCommandSource &source, const char *what,
                     const std::function<void(MobileCommandWriter &)> &send);
