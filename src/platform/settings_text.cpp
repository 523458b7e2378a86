#include "platform/settings_text.h"

#include <cerrno>
#include <cstring>

#include "platform/files.h"

namespace gravlok {

namespace {

bool Blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && Blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && Blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::vector<Setting> SplitSettingsEach(std::string_view text, size_t maxBytes, std::vector<SettingFault>& faults) {
  std::vector<Setting> settings;
  if (text.size() > maxBytes) {
    faults.push_back({0, "file too large"});
    return settings;
  }
  size_t at = 0;
  int lineNo = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    ++lineNo;
    auto fault = [&](const std::string& why) { faults.push_back({lineNo, why}); };
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    bool printable = true;
    for (char c : line) {
      unsigned char u = static_cast<unsigned char>(c);
      if ((u < 32 && c != '\t') || u > 126) printable = false;
    }
    if (!printable) {
      fault("unexpected character");
      continue;
    }
    size_t hash = line.find('#');
    if (hash != std::string_view::npos) line = line.substr(0, hash);
    line = TrimBlanks(line);
    if (line.empty()) continue;

    size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      fault("expected key = value");
      continue;
    }
    Setting s{lineNo, LowerAscii(TrimBlanks(line.substr(0, eq))), TrimBlanks(line.substr(eq + 1))};
    if (s.value.empty()) {
      fault("no value for " + s.key);
      continue;
    }
    settings.push_back(std::move(s));
  }
  return settings;
}

std::optional<std::vector<Setting>> SplitSettings(std::string_view text, size_t maxBytes, std::string* error) {
  std::vector<SettingFault> faults;
  std::vector<Setting> settings = SplitSettingsEach(text, maxBytes, faults);
  if (faults.empty()) return settings;
  if (error) *error = faults.front().Text();
  return std::nullopt;
}

std::optional<std::string> ReadSmallFile(FileSystem& files, const std::string& path, size_t maxBytes,
                                         std::string* error, bool* missing) {
  std::string text;
  int err = files.ReadSmall(path, maxBytes, &text);
  if (missing) *missing = err == ENOENT;
  if (err == 0) return text;
  if (error) *error = err == kNotPlainFile ? "not a regular file" : err == kTooLarge ? "file too large" : std::strerror(err);
  return std::nullopt;
}

}  // namespace gravlok
