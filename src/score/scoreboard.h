// Ranking every player by the worth of his money and fleet, on the screen
// and, on leaving, in GRAVLOK.SCR for the board to show.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "door/door.h"
#include "files/player_file.h"
#include "platform/files.h"

namespace gravlok {

constexpr const char* kScoreboardFileName = "GRAVLOK.SCR";
constexpr int kMaxScoreEntries = 150;
// Ranked lines beyond this many reach the screen only.
constexpr int kScoreFileLines = 10;

// Money plus the catalogue worth of the whole fleet, deployed forces
// included, plus 1; 0 for a destroyed player. Worked out in 64 bits and
// held to the 32-bit range, since a money field near its limit plus a full
// fleet would not fit.
int32_t PlayerScore(const PlayerRecord& p);

// One call's output: the screen always, the file text while it is wanted.
struct ScoreSheet {
  Door& door;
  bool toFile = false;
  int lines = 0;      // ranked lines written so far
  std::string file;   // the file's bytes, written in one piece at the end
};

// Writes text, with a line end when lineEnd is set, to the caller and, when
// the file is being made and no more than 10 ranked lines are out, to it.
void ScoreLine(ScoreSheet& sheet, std::string_view text, bool lineEnd);

// Shows the best count players of the player file, the caller (current)
// as he stands now; toFile also replaces GRAVLOK.SCR with the header and
// the first 10 ranked lines.
void WriteScoreboard(Door& door, RecordFile& players, const PlayerRecord& current, int16_t count, bool toFile);

}  // namespace gravlok
