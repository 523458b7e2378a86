#include "platform/line_settings.h"

#include "platform/settings_text.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace gravlok {

namespace {

// Far more than any sensible file; a bigger one is not ours.
constexpr size_t kMaxFileBytes = 16 * 1024;
constexpr int kMaxDescriptor = 65535;

bool Blank(char c) { return c == ' ' || c == '\t'; }

std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && Blank(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !Blank(s[i])) ++i;
    if (i > start) words.push_back(s.substr(start, i - start));
  }
  return words;
}

// Plain decimal digits only: no sign, no blanks, no other base.
std::optional<int> Descriptor(std::string_view s) {
  if (s.empty() || s.size() > 5) return std::nullopt;
  int n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n > kMaxDescriptor) return std::nullopt;
  return n;
}

std::optional<bool> Switch(std::string_view s) {
  std::string w = LowerAscii(s);
  if (w == "on" || w == "yes") return true;
  if (w == "off" || w == "no") return false;
  return std::nullopt;
}

// An absolute path of printable characters; whether it names a tty is
// checked when the port is opened.
bool DevicePath(std::string_view s) {
  if (s.size() < 2 || s.size() >= PATH_MAX || s.front() != '/') return false;
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 33 || static_cast<unsigned char>(c) > 126) return false;
  }
  return true;
}

// Sets the way a value names; otherwise says what is wrong with it, in the
// sysop's words.
std::optional<std::string> ParseWay(std::string_view value, PortSettings& port) {
  const std::string quoted = std::string("'").append(value).append("'");
  std::vector<std::string_view> w = Words(value);
  std::string kind = w.empty() ? "" : LowerAscii(w[0]);
  if (kind == "stdio" && w.size() == 1) {
    port.way = LineWay::kStdio;
    return std::nullopt;
  }
  if (kind == "telnet" && w.size() == 3 && LowerAscii(w[1]) == "fd") {
    std::optional<int> fd = Descriptor(w[2]);
    if (!fd) return quoted + ": " + std::string(w[2]) + " is not a descriptor number (0 to 65535)";
    port.way = LineWay::kTelnet;
    port.fd = *fd;
    return std::nullopt;
  }
  if (kind == "serial" && w.size() == 2) {
    if (!DevicePath(w[1])) return quoted + ": the device must be an absolute path, such as /dev/ttyS0";
    port.way = LineWay::kSerial;
    port.device = std::string(w[1]);
    return std::nullopt;
  }
  return quoted + " is not a kind of line; write stdio, telnet fd N or serial /dev/DEVICE";
}

struct Seen {
  bool way = false, telnet = false, negotiate = false, charset = false;
};

}  // namespace

std::optional<LineSettings> ParseLineSettings(std::string_view text, std::string* error) {
  LineSettings settings;
  Seen seen[kLinePorts];
  bool seenVisits = false;
  int lineNo = 0;
  auto fail = [&](const std::string& why) -> std::optional<LineSettings> {
    if (error) *error = lineNo > 0 ? "line " + std::to_string(lineNo) + ": " + why : why;
    return std::nullopt;
  };
  std::optional<std::vector<Setting>> lines = SplitSettings(text, kMaxFileBytes, error);
  if (!lines) return std::nullopt;
  for (const Setting& setting : *lines) {
    lineNo = setting.line;
    const std::string& key = setting.key;
    std::string_view value = setting.value;

    if (key == "visits") {
      if (seenVisits) return fail(key + " given twice");
      seenVisits = true;
      std::string how = LowerAscii(value);
      if (how != "one" && how != "several") return fail(key + " must be one or several");
      settings.oneVisit = how == "one";
      continue;
    }
    if (key.size() < 5 || key.compare(0, 4, "port") != 0 || (key[4] != '0' && key[4] != '1')) {
      return fail("unknown key " + key);
    }
    int p = key[4] - '0';
    std::string_view option = std::string_view(key).substr(5);
    PortSettings& port = settings.ports[p];
    if (option.empty()) {
      if (seen[p].way) return fail(key + " given twice");
      seen[p].way = true;
      if (std::optional<std::string> wrong = ParseWay(value, port)) return fail(*wrong);
    } else if (option == ".telnet" || option == ".negotiate") {
      bool& once = option == ".telnet" ? seen[p].telnet : seen[p].negotiate;
      if (once) return fail(key + " given twice");
      once = true;
      std::optional<bool> on = Switch(value);
      if (!on) return fail(key + " must be on or off");
      (option == ".telnet" ? port.telnetProtocol : port.negotiate) = *on;
    } else if (option == ".charset") {
      if (seen[p].charset) return fail(key + " given twice");
      seen[p].charset = true;
      std::string name = LowerAscii(value);
      if (name == "cp437") {
        port.charset = Charset::kCp437;
      } else if (name == "utf8" || name == "utf-8") {
        port.charset = Charset::kUtf8;
      } else {
        return fail(key + " must be cp437 or utf8");
      }
    } else {
      return fail("unknown key " + key);
    }
  }

  lineNo = 0;
  for (int p = 0; p < kLinePorts; ++p) {
    const PortSettings& port = settings.ports[p];
    std::string name = "port" + std::to_string(p);
    if ((seen[p].telnet || seen[p].negotiate) && port.way != LineWay::kTelnet) {
      return fail(name + " options need a telnet port");
    }
    if (port.negotiate && !port.telnetProtocol) return fail(name + " cannot negotiate with telnet off");
  }
  return settings;
}

std::optional<LineSettings> LoadLineSettings(const std::string& dir, std::string* error, FileSystem& files) {
  std::string path = dir.empty() ? std::string(kLineSettingsFile) : dir + "/" + kLineSettingsFile;
  auto fail = [&](const std::string& why) -> std::optional<LineSettings> {
    if (error) *error = std::string(kLineSettingsFile) + ": " + why;
    return std::nullopt;
  };
  std::string why;
  bool missing = false;
  std::optional<std::string> text = ReadSmallFile(files, path, kMaxFileBytes, &why, &missing);
  if (!text) {
    if (missing) return LineSettings{};
    return fail(why);
  }
  std::optional<LineSettings> settings = ParseLineSettings(*text, error);
  // "gravlok-line.cfg line 3: ...", as the sysop would point at it.
  if (!settings && error)
    *error = std::string(kLineSettingsFile) + (error->compare(0, 5, "line ") == 0 ? " " : ": ") + *error;
  return settings;
}

}  // namespace gravlok
