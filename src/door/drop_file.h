// Tmpfile.Tmp, the drop file the board leaves: one 29-byte DropRecord naming
// the caller, his port and his minutes. ReadDropFile reads and deletes it,
// starts the line and lays out the local screen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gravlok {

struct Door;

constexpr int kDropRecordSize = 29;
constexpr const char* kDropFileName = "Tmpfile.Tmp";

struct DropRecord {
  uint8_t PortCode = 0;   // 0 local console, 1 first port, 2 second port
  std::string UserName;   // at most 20
  int16_t TimeLeft = 0;   // minutes
  uint8_t ColourFlag = 'N';
};

std::vector<uint8_t> EncodeDropRecord(const DropRecord& d);
// Takes at most 20 characters of the name, whatever its length byte says.
DropRecord DecodeDropRecord(const std::vector<uint8_t>& bytes);

// Sets the link state and the caller's name.
void ReadDropFile(Door& d, std::string& callerName);

// The caller as a board's own drop file names him, read before the run
// starts: it takes the place of Tmpfile.Tmp, which is then left alone.
struct BoardCaller {
  std::string Name;     // at most 30
  int16_t Minutes = 0;
  bool Colour = false;
  bool Remote = false;  // on the line the layer was given
};

// Sets the link state and the caller's name from the board's drop file,
// starts the line for a remote caller and lays out the local screen.
void StartFromBoardDrop(Door& d, const BoardCaller& caller, std::string& callerName);

}  // namespace gravlok
