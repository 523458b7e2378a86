// The drop files today's boards leave for a door: DOOR32.SYS, DOOR.SYS,
// DORINFOx.DEF and CHAIN.TXT. Finding one and reading what the game needs
// from it: who calls, his minutes, colour, local or remote, the handle and
// the node. Boards differ in line ends, file-name case and padding, so the
// reading is tolerant of those; a line the game needs that is missing or
// not a number is an error naming the file kind and the line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gravlok {

// In the order FindBoardDropFile prefers them.
enum class DropKind { kDoor32Sys, kDoorSys, kDorInfo, kChainTxt };

// "DOOR32.SYS", "DOOR.SYS", "DORINFOx.DEF" or "CHAIN.TXT", for messages.
const char* DropKindName(DropKind kind);

// The kind a file name (without folder) stands for, in any case; a DORINFO
// name may have anything between DORINFO and .DEF.
std::optional<DropKind> DropKindOfName(std::string_view fileName);

constexpr int kMaxDropNameLength = 30;

struct BoardDrop {
  DropKind kind = DropKind::kDoor32Sys;
  std::string userName;  // never empty, at most kMaxDropNameLength bytes
  std::string alias;     // empty when the file carries none
  int16_t minutes = 0;   // 0..32767
  bool colour = false;   // off when the file does not say
  bool local = false;    // remote when the file does not say
  int handle = -1;       // DOOR32.SYS line 2 as written, -1 none; not checked to be open
  int node = 0;          // 0 unknown

  bool operator==(const BoardDrop&) const = default;
};

// What a drop file's text says, or nothing when the game cannot use it;
// then *error (when given) names the kind, the line and the fault.
std::optional<BoardDrop> ParseBoardDrop(DropKind kind, std::string_view text, std::string* error = nullptr);
// The same, with the file's name (without folder): a DORINFO file's node
// is the hex digit in its name (DORINFO1.DEF .. DORINFOF.DEF, 0 for 10).
std::optional<BoardDrop> ParseBoardDrop(DropKind kind, std::string_view text, std::string_view fileName,
                                        std::string* error = nullptr);

struct FoundDrop {
  std::string path;
  DropKind kind = DropKind::kDoor32Sys;

  bool operator==(const FoundDrop&) const = default;
};

// path is a drop file or the folder holding one. In a folder the names are
// matched in any case, DOOR32.SYS before DOOR.SYS before DORINFO*.DEF
// before CHAIN.TXT; among names of one kind the first in byte order. Only
// regular files count. Nothing when none is found; then *error says why.
std::optional<FoundDrop> FindBoardDropFile(const std::string& path, std::string* error = nullptr);

// FindBoardDropFile, then reads and parses the file it found. A file that
// is not regular or is far larger than any drop file is refused unread.
std::optional<BoardDrop> LoadBoardDrop(const std::string& path, std::string* error = nullptr);

}  // namespace gravlok
