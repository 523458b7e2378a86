#include "game/scoreboard_view.h"

#include <string>
#include <vector>

#include "door/terminal.h"
#include "score/scoreboard.h"

namespace gravlok {

void WriteScoreboard(Door& door, RecordFile& players, const PlayerRecord& current, int16_t count, bool toFile) {
  WriteLine(door, "[Generating Scoreboard.....]");
  std::vector<std::string> header = ScoreboardHeader(door.Sys.clock);
  for (const std::string& line : header) WriteLine(door, line);
  std::vector<ScoreRow> rows = RankPlayers(players, &current, count);
  for (const ScoreRow& row : rows) {
    WriteText(door, row.lead);
    WriteText(door, row.padding);
    WriteLine(door, row.score);
  }
  if (!toFile) return;
  // The board shows what the world holds: the changes it ranks go first.
  CommitWorld(door);
  door.Sys.files.WriteTextFile(kScoreboardFileName, ScoreboardFileText(header, rows));
}

}  // namespace gravlok
