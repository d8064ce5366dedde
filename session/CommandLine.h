#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/ProgramInfo.h"

class CPlovernestProperties;

// Options of the supporter program's command line: name -> values, one
// entry per name (the first occurrence wins), names case-sensitive.
using CommandLineOptions = std::map<std::string, std::vector<std::string>>;

// An option name has at least two characters, starts with '-' and its
// second character is not a decimal digit (so "-5" is a value).
bool isCommandLineOptionName(const std::string &arg);

// The text "--help" prints: the supporter program's options, then `ownOptions`
// (the options the program takes out for itself, one line each).
std::string commandLineHelp(const std::string &program, const std::string &ownOptions);
// Whether an argument after the program is "--help" or "--version" (the
// first one of them counts); the program then prints and ends at once.
programinfo::Request infoRequest(const std::vector<std::string> &args);

// Walks args from the second on (args[0] is the program).
CommandLineOptions parseCommandLineOptions(const std::vector<std::string> &args);

// The whole command line for the app log, with the values of "-T" and
// "-token" masked.
std::string commandLineForLog(const std::vector<std::string> &args);

struct CommandLineResult {
  CommandLineOptions options;
  // The "-T" value in the byte form the broker connection's ticket field
  // takes (CQRNConnection::setTicket).
  std::string brokerTicket;
  // True when the broker host came from "UseNmsAddr" or the built-in host.
  bool relayHostFromSettings = false;
};

// Logs the command line, parses it and stores every known option into the
// properties (an option given without a value keeps its default). Without
// "-serverIP" the broker host is the enciphered setting "UseNmsAddr", else
// the built-in host.
CommandLineResult applyCommandLine(const std::vector<std::string> &args, CPlovernestProperties &props);

// The broker host of "UseNmsAddr" (deciphered), or empty when the value is
// missing, unreadable or deciphers to an empty text.
std::string relayHostFromStoredValue();
// The built-in relay host: the setting "DefaultRelayHost" when set, else
// text 104 of the string table.
std::string builtInRelayHost();
