// The small text files the door and the tool read besides the game files:
// the "key = value" settings (gravlok-line.cfg, gravlok-league.cfg) and
// the boards' drop files.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gravlok {

class FileSystem;

// One "key = value" line: the key lower-cased, the value without blanks
// around it.
struct Setting {
  int line = 0;
  std::string key;
  std::string_view value;
};

// The settings of a text: one a line, "#" starts a comment, blank lines are
// ignored, CR LF or LF. Nothing when the text is longer than maxBytes or a
// line holds a control or 8-bit character, is not "key = value" or has no
// value; then *error (when given) names the line and the fault.
std::optional<std::vector<Setting>> SplitSettings(std::string_view text, size_t maxBytes, std::string* error);
// A fault of a settings file: of one line, or of the whole file (line 0).
struct SettingFault {
  int line = 0;
  std::string why;
  // "line N: why", or why alone for the whole file.
  std::string Text() const { return line > 0 ? "line " + std::to_string(line) + ": " + why : why; }
};

// The same, going on past a faulty line: the settings of the sound lines,
// and one fault added to faults for each of the others.
std::vector<Setting> SplitSettingsEach(std::string_view text, size_t maxBytes, std::vector<SettingFault>& faults);

std::string_view TrimBlanks(std::string_view s);
std::string LowerAscii(std::string_view s);

// A small regular file, read without ever waiting on it (a FIFO or a device
// in its place is refused). Nothing when it cannot be read, is not a regular
// file or is longer than maxBytes; then *error says why, and *missing (when
// given) tells a file that is not there from one that cannot be read.
std::optional<std::string> ReadSmallFile(FileSystem& files, const std::string& path, size_t maxBytes,
                                         std::string* error, bool* missing = nullptr);

}  // namespace gravlok
