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

std::optional<std::vector<Setting>> SplitSettings(std::string_view text, size_t maxBytes, std::string* error) {
  std::vector<Setting> settings;
  int lineNo = 0;
  auto fail = [&](const std::string& why) -> std::optional<std::vector<Setting>> {
    if (error) *error = lineNo > 0 ? "line " + std::to_string(lineNo) + ": " + why : why;
    return std::nullopt;
  };
  if (text.size() > maxBytes) return fail("file too large");

  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    for (char c : line) {
      unsigned char u = static_cast<unsigned char>(c);
      if ((u < 32 && c != '\t') || u > 126) return fail("unexpected character");
    }
    size_t hash = line.find('#');
    if (hash != std::string_view::npos) line = line.substr(0, hash);
    line = TrimBlanks(line);
    if (line.empty()) continue;

    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return fail("expected key = value");
    Setting s{lineNo, LowerAscii(TrimBlanks(line.substr(0, eq))), TrimBlanks(line.substr(eq + 1))};
    if (s.value.empty()) return fail("no value for " + s.key);
    settings.push_back(std::move(s));
  }
  return settings;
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
