// Ranking every player by the worth of his money and fleet: the lines the
// caller's screen shows and, on leaving, GRAVLOK.SCR for the board to show.
// The sysop tool builds the same file text for a board's bulletin.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "files/player_file.h"
#include "platform/clock.h"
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
int32_t PlayerScore(const PlayerStanding& p);
inline int32_t PlayerScore(const PlayerRecord& p) { return PlayerScore(StandingOf(p)); }

// One ranked line in the three pieces the screen gets it in: the place and
// the name, the blanks up to the score column, the score or "    Dead".
struct ScoreRow {
  std::string lead;
  std::string padding;
  std::string score;
};

// The 12 header lines, the stamp read from clock (date, then time).
std::vector<std::string> ScoreboardHeader(Clock& clock);
// The same lines as one text, each ended by CR LF.
std::string ScoreboardHeaderText(Clock& clock);

// The best count players of the player file, best first; current, when
// given, stands in for his own record (the file copy of a caller is only
// brought up to date at shutdown).
std::vector<ScoreRow> RankPlayers(RecordFile& players, const PlayerRecord* current, int count);
// The same rows as one text appended to out, each row's pieces one after
// another and ended by CR LF.
void AppendRankedLines(std::string& out, RecordFile& players, const PlayerRecord* current, int count);

// GRAVLOK.SCR's bytes: the header and the first 10 rows, every line ended
// by CR LF.
std::string ScoreboardFileText(const std::vector<std::string>& header, const std::vector<ScoreRow>& rows);
// The same from the texts ScoreboardHeaderText and AppendRankedLines give.
std::string ScoreboardFileText(std::string_view headerText, std::string_view rankedText);

}  // namespace gravlok
