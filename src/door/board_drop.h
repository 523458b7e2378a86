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

#include "platform/files.h"

namespace gravlok {

// In the order FindBoardDropFile prefers them.
enum class DropKind { kDoor32Sys, kDoorSys, kDorInfo, kChainTxt };

// "DOOR32.SYS", "DOOR.SYS", "DORINFOx.DEF" or "CHAIN.TXT", for messages.
const char* DropKindName(DropKind kind);

// The kind a file name (without folder) stands for, in any case; a DORINFO
// name may have anything between DORINFO and .DEF.
std::optional<DropKind> DropKindOfName(std::string_view fileName);

constexpr int kMaxDropNameLength = 30;

// Which of the caller's names keys his player. Boards keep the login name
// (the handle he signs on with) unique, and mostly not the real name, which
// callers type into a form: keyed on that, a caller could play another's
// player by signing up under his real name.
//   login: DOOR32.SYS line 7; DOOR.SYS line 36, line 10 where 36 is empty
//          or missing (the 31-line file); DORINFOx.DEF lines 7 and 8;
//          CHAIN.TXT line 2
//   real:  DOOR32.SYS line 6; DOOR.SYS line 10; DORINFOx.DEF lines 7 and 8;
//          CHAIN.TXT line 3
// Only the lines of the chosen name are read.
enum class DropName { kLogin, kReal };

struct BoardDrop {
  DropKind kind = DropKind::kDoor32Sys;
  std::string name;      // the chosen name; never empty, at most kMaxDropNameLength bytes
  int16_t minutes = 0;   // 0..32767
  bool colour = false;   // off when the file does not say
  bool local = false;    // remote when the file does not say
  int handle = -1;       // DOOR32.SYS line 2 as written, -1 none; not checked to be open
  int node = 0;          // 0 unknown

  bool operator==(const BoardDrop&) const = default;
};

// What a drop file's text says, or nothing when the game cannot use it;
// then *error (when given) names the kind, the line and the fault. The
// file's name (without folder) gives a DORINFO file's node: the hex digit
// in it (DORINFO1.DEF .. DORINFOF.DEF, 0 for 10).
std::optional<BoardDrop> ParseBoardDrop(DropKind kind, std::string_view text, std::string_view fileName,
                                        DropName name, std::string* error = nullptr);

struct FoundDrop {
  std::string path;
  DropKind kind = DropKind::kDoor32Sys;

  bool operator==(const FoundDrop&) const = default;
};

// path is a drop file or the folder holding one. In a folder the names are
// matched in any case, DOOR32.SYS before DOOR.SYS before DORINFO*.DEF
// before CHAIN.TXT; among names of one kind the first in byte order. Only
// regular files count. Nothing when none is found; then *error says why.
std::optional<FoundDrop> FindBoardDropFile(const std::string& path, std::string* error = nullptr,
                                           FileSystem& files = MachineFiles());

// FindBoardDropFile, then reads and parses the file it found. A file that
// is not regular or is far larger than any drop file is refused unread.
std::optional<BoardDrop> LoadBoardDrop(const std::string& path, DropName name, std::string* error = nullptr,
                                       FileSystem& files = MachineFiles());

}  // namespace gravlok
