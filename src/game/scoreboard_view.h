// The scoreboard on the caller's screen (R, and on leaving), which on
// leaving also replaces GRAVLOK.SCR for the board to show.
#pragma once

#include <cstdint>

#include "door/door.h"
#include "files/player_file.h"
#include "platform/files.h"

namespace gravlok {

// Shows the best count players of the player file, the caller (current)
// as he stands now; toFile also replaces GRAVLOK.SCR with the header and
// the first 10 ranked lines.
void WriteScoreboard(Door& door, RecordFile& players, const PlayerRecord& current, int16_t count, bool toFile);

}  // namespace gravlok
