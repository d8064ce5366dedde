#include "app/probe/ProbeOptions.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "decoding/EncodingDefs.h"
#include "decoding/PixelFormat.h"

namespace {

// The unsigned char parameter matters: std::tolower() is undefined for negative values, which a
// plain char can hold for bytes beyond ASCII.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

// Accepts a decimal number only if it uses up the whole text and lies between min and max, both
// included. value keeps its old content on failure.
bool parseInteger(const std::string &text, long long min, long long max, long long &value) {
  if (text.empty()) return false;
  // strtoll() reports overflow through errno but doesn't clear it on success, so a leftover error
  // would make a good number look bad.
  errno = 0;
  char *end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end == nullptr || *end != '\0' || v < min || v > max) return false;
  value = v;
  return true;
}

// Takes fractions and exponents, so "0.5" and "1e2" both work. strtod() also reads "inf" and
// "nan", which the finite check refuses. The result is above 0 and at most 86400, one day.
bool parseSeconds(const std::string &text, double &value) {
  if (text.empty()) return false;
  char *end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (end == nullptr || *end != '\0' || !std::isfinite(v) || v <= 0 || v > 24 * 3600) return false;
  value = v;
  return true;
}

// A bare number is a bit depth and a name ending in "color" a count of colours: "8" selects the
// 256-colour preset, while "8color" selects the one with 8 colours.
bool parseDepth(const std::string &text, int &preset) {
  std::string t = lower(text);
  if (t == "8" || t == "256color") preset = ColorDepthPreset::Color256;
  else if (t == "8color") preset = ColorDepthPreset::Color8;
  else if (t == "64color") preset = ColorDepthPreset::Color64;
  else if (t == "16" || t == "16bit") preset = ColorDepthPreset::Bits16;
  else if (t == "32" || t == "32bit") preset = ColorDepthPreset::Bits32;
  else return false;
  return true;
}

}  // namespace

// Ignores case and leaves encoding untouched when the name is unknown, so a default already stored
// there survives.
bool encodingFromName(const std::string &name, int32_t &encoding) {
  std::string n = lower(name);
  if (n == "raw") encoding = EncodingDefs::RAW;
  else if (n == "copyrect") encoding = EncodingDefs::COPYRECT;
  else if (n == "rre") encoding = EncodingDefs::RRE;
  else if (n == "hextile") encoding = EncodingDefs::HEXTILE;
  else if (n == "tight") encoding = EncodingDefs::TIGHT;
  else if (n == "zrle") encoding = EncodingDefs::ZRLE;
  else return false;
  return true;
}

// Also names pseudo-encodings, such as cursor shape and desktop size, which encodingFromName()
// doesn't accept. An unknown number gives a null pointer, which the caller has to check before
// printing.
const char *encodingName(int32_t encoding) {
  switch (encoding) {
    case EncodingDefs::RAW: return "raw";
    case EncodingDefs::COPYRECT: return "copyrect";
    case EncodingDefs::RRE: return "rre";
    case EncodingDefs::HEXTILE: return "hextile";
    case EncodingDefs::TIGHT: return "tight";
    case EncodingDefs::ZRLE: return "zrle";
    case EncodingDefs::DESKTOP_SIZE: return "desktopsize";
    case EncodingDefs::LAST_RECT: return "lastrect";
    case EncodingDefs::POINTER_POS: return "pointerpos";
    case EncodingDefs::RICH_CURSOR: return "richcursor";
    default: return nullptr;
  }
}

std::string probeUsage() {
  return "Usage: tirvalescope-probe --relay HOST:PORT [options]\n"
         "       tirvalescope-probe -T TICKET -serverIP HOST -serverPort PORT [viewer options] [options]\n"
         "Runs one viewer session against a device's relay endpoint without a window\n"
         "and reports on it. With the viewer's own command line it first asks the QRN\n"
         "broker for the relay address, port and server number, as the viewer does.\n"
         "\n"
         "  --relay HOST:PORT     relay address of the device session (both channels)\n"
         "  --server-num N        relay server number of the session (default 1)\n"
         "  --seconds S           end the session after S seconds (default 10); with\n"
         "                        --frames, the time the frames may take\n"
         "  --frames N            end the session after N frame-buffer updates\n"
         "  --update-requests N   screen update requests kept on their way: 1 (one at\n"
         "                        a time) to 4; default 3, the viewer's\n"
         "  --encoding NAME       preferred encoding: raw, rre, hextile, tight, zrle\n"
         "                        (default tight)\n"
         "  --depth D             colour depth: 8, 16 or 32 (default 32), or a preset\n"
         "                        name: 8color, 64color, 256color, 16bit, 32bit\n"
         "  --jpeg-quality N      JPEG quality level 0-9 for Tight (default 5)\n"
         "  --compress-level N    compression level 0-9 (default 9)\n"
         "  --no-copyrect         do not announce CopyRect\n"
         "  --no-cursor-shape     do not ask for cursor shape updates\n"
         "  --snapshot FILE.png   write the frame buffer to FILE.png at the end\n"
         "  --record FILE         write channel 2 as received (for decoding benchmarks)\n"
         "  --report DIR          write the session's report (record, page and JSON) into DIR\n"
         "  --stats               print one JSON line: frames, rectangles per encoding,\n"
         "                        bytes in and out, time to the first full frame,\n"
         "                        update (read and decode) time, CPU time\n"
         "  --ft-ls DEVICE_DIR    after connecting, list a device folder (one line per\n"
         "                        entry: type d/f, size, time, name) and end\n"
         "  --ft-get DEVICE_PATH LOCAL_PATH   copy a device file or folder here\n"
         "  --ft-put LOCAL_PATH DEVICE_PATH   copy a local file or folder to the device\n"
         "                        (a destination that is an existing folder receives\n"
         "                        the entry; otherwise it names the copy)\n"
         "  --ft-clash CHOICE     at a name clash: resume (default), overwrite or skip\n"
         "  --help                this text\n"
         "  --version             the program's version\n"
         "\n"
         "Exit status 0 when the session ran until its end condition (with --ft-*:\n"
         "when the transfer succeeded); otherwise 1\n"
         "with a one-line reason on standard error (2 for bad arguments).\n";
}

bool parseProbeArguments(const std::vector<std::string> &args, ProbeOptions &o, std::string &error) {
  bool relayGiven = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    auto value = [&](std::string &out) {
      if (i + 1 >= args.size()) {
        error = a + " needs a value";
        return false;
      }
      out = args[++i];
      return true;
    };
    std::string v;
    long long n = 0;
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (a == "--relay") {
      if (!value(v)) return false;
      size_t colon = v.rfind(':');
      if (colon == std::string::npos || colon == 0 || !parseInteger(v.substr(colon + 1), 1, 65535, n)) {
        error = "--relay takes HOST:PORT";
        return false;
      }
      o.relayHost = v.substr(0, colon);
      o.relayPort = uint16_t(n);
      relayGiven = true;
    } else if (a == "--server-num") {
      if (!value(v)) return false;
      if (!parseInteger(v, INT32_MIN, INT32_MAX, n)) {
        error = "--server-num takes a number";
        return false;
      }
      o.serverNumber = int32_t(n);
    } else if (a == "--seconds") {
      if (!value(v)) return false;
      if (!parseSeconds(v, o.seconds)) {
        error = "--seconds takes a positive number of seconds";
        return false;
      }
      o.secondsGiven = true;
    } else if (a == "--frames") {
      if (!value(v)) return false;
      if (!parseInteger(v, 1, 1000000000, n)) {
        error = "--frames takes a positive number";
        return false;
      }
      o.frames = uint64_t(n);
    } else if (a == "--update-requests") {
      if (!value(v)) return false;
      if (!parseInteger(v, 1, 4, n)) {
        error = "--update-requests takes 1 to 4";
        return false;
      }
      o.updateRequests = int(n);
    } else if (a == "--encoding") {
      if (!value(v)) return false;
      if (!encodingFromName(v, o.preferredEncoding)) {
        error = "unknown encoding " + v + " (raw, rre, hextile, tight, zrle)";
        return false;
      }
      o.encodingName = lower(v);
    } else if (a == "--depth") {
      if (!value(v)) return false;
      if (!parseDepth(v, o.depthPreset)) {
        error = "--depth takes 8, 16, 32 or a preset name";
        return false;
      }
    } else if (a == "--jpeg-quality" || a == "--compress-level") {
      if (!value(v)) return false;
      if (!parseInteger(v, 0, 9, n)) {
        error = a + " takes 0 to 9";
        return false;
      }
      (a == "--jpeg-quality" ? o.jpegQuality : o.compressionLevel) = int(n);
    } else if (a == "--no-copyrect") {
      o.copyRect = false;
    } else if (a == "--no-cursor-shape") {
      o.cursorShapes = false;
    } else if (a == "--snapshot") {
      if (!value(o.snapshotPath)) return false;
    } else if (a == "--record") {
      if (!value(o.recordPath)) return false;
    } else if (a == "--report") {
      if (!value(o.reportFolder)) return false;
    } else if (a == "--stats") {
      o.stats = true;
    } else if (a == "--ft-ls" || a == "--ft-get" || a == "--ft-put") {
      if (!o.ftOperation.empty()) {
        error = "give one of --ft-ls, --ft-get, --ft-put";
        return false;
      }
      o.ftOperation = a.substr(5);
      if (!value(o.ftFrom)) return false;
      if (a != "--ft-ls" && !value(o.ftTo)) return false;
    } else if (a == "--ft-clash") {
      if (!value(v)) return false;
      v = lower(v);
      if (v != "resume" && v != "overwrite" && v != "skip") {
        error = "--ft-clash takes resume, overwrite or skip";
        return false;
      }
      o.ftClash = v;
    } else if (a.size() >= 2 && a[0] == '-' && a[1] != '-') {
      // A viewer option with the values that follow it, as the supporter
      // program would pass them.
      o.viewerArgs.push_back(a);
      while (i + 1 < args.size() && !(args[i + 1].size() >= 2 && args[i + 1][0] == '-' &&
                                       !std::isdigit(static_cast<unsigned char>(args[i + 1][1]))))
        o.viewerArgs.push_back(args[++i]);
    } else {
      error = "unknown option '" + a + "'";
      return false;
    }
  }
  if (o.help || o.version) return true;
  if (relayGiven && o.useBroker()) {
    error = "give either --relay or the viewer's broker options, not both";
    return false;
  }
  if (!relayGiven && !o.useBroker()) {
    error = "--relay HOST:PORT or the viewer's broker options (-T, -serverIP, -serverPort) are required";
    return false;
  }
  if (o.frames > 0 && !o.secondsGiven) o.seconds = 60;
  return true;
}
