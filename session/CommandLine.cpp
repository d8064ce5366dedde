/*
 * Turns the program's arguments into session properties. applyCommandLine logs the masked line,
 * parses the arguments into a map from option name to values, then copies the first value of each
 * known option into the properties. Options it does not know stay in the returned map for the
 * caller. The broker host comes from the option, else the enciphered setting, else the built-in
 * host.
 */
#include "session/CommandLine.h"

#include <cstring>

#include "resources/strings/StringTable.h"
#include "session/MachineSettings.h"
#include "session/PlovernestProperties.h"
#include "session/StoredValueCipher.h"
#include "base/ValueParse.h"
#include "base/log/AppLog.h"

namespace {

// Options whose values are secrets and never reach a log in clear.
bool isSecretOption(const std::string &name) { return name == "-T" || name == "-token"; }

// Quotes an argument that is empty or holds a space, tab or quote, so that the borders between
// arguments stay visible: a"b becomes "a\"b". Backslashes are not doubled, so the line is for
// reading and not for splitting again.
std::string quoteForLog(const std::string &arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Null both when the option is absent and when it came without a value, so callers treat the two
// alike. The pointer leads into the map and is valid only as long as that entry.
const std::string *firstValue(const CommandLineOptions &options, const char *name) {
  auto it = options.find(name);
  if (it == options.end() || it->second.empty()) return nullptr;
  return &it->second.front();
}

}  // namespace

std::string commandLineHelp(const std::string &program, const std::string &ownOptions) {
  std::string text = "Usage: " + program + " [options]\n"
      "\n"
      "The supporter program starts the viewer with these options:\n"
      "  -T TICKET           session ticket for the QRN broker\n"
      "  -M FLAGS            mode flags (decimal; default 6)\n"
      "  -H HANDLE           channel endpoint of the supporter program (0: report nothing)\n"
      "  -A INDEX            the viewer's session index at the supporter program\n"
      "  -transfer           the session was handed over by another agent\n"
      "  -serverIP HOST      QRN broker host (default: the stored or built-in host)\n"
      "  -serverPort PORT    QRN broker port (default 443)\n"
      "  -ap2pPort PORT      relay port (default: the broker's answer)\n"
      "  -netIP HOST         manager web API host\n"
      "  -netPort PORT       manager web API port\n"
      "  -companyFK TEXT     company key\n"
      "  -token TEXT         manager web API token\n"
      "  -managerID TEXT     manager identifier\n"
      "\n"
      "Options of the viewer itself:\n";
  // Inserted as it is, so ownOptions has to end with a line break or "--help" joins its last line.
  text += ownOptions;
  text += "  --help              this text\n"
          "  --version           the program's version\n";
  return text;
}

// Looks at each argument after the program without regard to the option before it, so "-T --help"
// also counts as a request for help.
programinfo::Request infoRequest(const std::vector<std::string> &args) {
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--help") return programinfo::Request::Help;
    if (args[i] == "--version") return programinfo::Request::Version;
  }
  return programinfo::Request::None;
}

bool isCommandLineOptionName(const std::string &arg) {
  return arg.size() >= 2 && arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9');
}

CommandLineOptions parseCommandLineOptions(const std::vector<std::string> &args) {
  CommandLineOptions options;
  // While this is empty, arguments that are not options have no owner and are dropped.
  std::string current;  // most recent option name
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string &arg = args[i];
    if (isCommandLineOptionName(arg)) {
      current = arg;
      std::vector<std::string> values;
      // The first value is taken along with its option; further ones reach the branch below. "-A 3
      // 4" gives "-A" the values 3 and 4.
      if (i + 1 < args.size() && !isCommandLineOptionName(args[i + 1])) values.push_back(args[++i]);
      options.emplace(arg, std::move(values));  // an earlier entry stays
    } else if (!current.empty()) {
      auto it = options.find(current);
      if (it != options.end()) it->second.push_back(arg);
    }
  }
  return options;
}

std::string commandLineForLog(const std::vector<std::string> &args) {
  std::string line;
  bool inSecret = false;  // every value after "-T" or "-token" up to the next option
  for (size_t i = 0; i < args.size(); ++i) {
    // args[0] is the program, so it is never read as an option even if it starts with a dash.
    bool option = i > 0 && isCommandLineOptionName(args[i]);
    if (option) inSecret = isSecretOption(args[i]);
    // Masking comes before quoting, and the option name itself stays readable.
    std::string arg = inSecret && !option ? maskedSecret(args[i]) : args[i];
    if (!line.empty()) line += ' ';
    line += quoteForLog(arg);
  }
  return line;
}

std::string relayHostFromStoredValue() {
  // The value is read into a 32-byte buffer: anything longer does not fit
  // and counts as unreadable.
  auto bytes = MachineSettings::readBinary("UseNmsAddr", 32);
  if (!bytes) return std::string();
  StoredValue clear = storedValueCipher(bytes->data(), bytes->size());
  std::string host = clear.text();
  clear.wipe();
  return host;
}

std::string builtInRelayHost() {
  // An empty setting counts as not set.
  if (auto v = MachineSettings::readString("DefaultRelayHost"); v && !v->empty()) return *v;
  return loadString(104);
}

CommandLineResult applyCommandLine(const std::vector<std::string> &args, CPlovernestProperties &props) {
  writeAppLog("[CommandLine : %s]", commandLineForLog(args).c_str());
  CommandLineResult result;
  result.options = parseCommandLineOptions(args);
  const CommandLineOptions &o = result.options;

  if (const std::string *v = firstValue(o, "-T")) {
    result.brokerTicket = *v;
    props.ticket = *v;
  }
  if (const std::string *v = firstValue(o, "-M")) props.modeFlags = valueparse::wtoi(*v);
  if (const std::string *v = firstValue(o, "-H")) props.supporterWindow = valueparse::wtoi(*v);
  if (const std::string *v = firstValue(o, "-A")) props.sessionIndex = valueparse::wtoi(*v);
  // A bare switch: its presence is enough, and a value after it is ignored.
  if (o.count("-transfer")) {
    props.invitedSession = true;
    writeAppLog("Invited Session");
  }
  if (const std::string *v = firstValue(o, "-serverIP")) {
    props.relayServerAddress = *v;
  } else {
    // Also reached when "-serverIP" was given without a value.
    std::string host = relayHostFromStoredValue();
    if (host.empty()) host = builtInRelayHost();
    props.relayServerAddress = host;
    result.relayHostFromSettings = true;
  }
  const std::string *port = firstValue(o, "-serverPort");
  // Unlike the other numbers, this port is assigned in every case; without the option it is text
  // 105 read as a number.
  props.relayServerPort = port ? valueparse::wtoi(*port) : loadStringInt(105);
  if (const std::string *v = firstValue(o, "-ap2pPort")) props.ap2pPort = valueparse::wtoi(*v);
  if (const std::string *v = firstValue(o, "-netIP")) props.netIP = *v;
  if (const std::string *v = firstValue(o, "-netPort")) props.netPort = valueparse::wtoi(*v);
  if (const std::string *v = firstValue(o, "-companyFK")) props.companyFK = *v;
  if (const std::string *v = firstValue(o, "-token")) props.token = *v;
  if (const std::string *v = firstValue(o, "-managerID")) props.managerID = *v;
  return result;
}
