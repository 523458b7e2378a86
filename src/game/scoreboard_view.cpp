#include "game/scoreboard_view.h"

#include <string>

#include "door/terminal.h"
#include "score/scoreboard.h"

namespace gravlok {

void WriteScoreboard(Door& door, RecordFile& players, const PlayerRecord& current, int16_t count, bool toFile) {
  // The header is on its way before the player file is read, so a read
  // that fails leaves it shown; the ranked lines follow in one piece.
  std::string text = "[Generating Scoreboard.....]\r\n";
  const std::string header = ScoreboardHeaderText(door.Sys.clock);
  text += header;
  WriteLines(door, text);
  text.clear();
  AppendRankedLines(text, players, &current, count);
  WriteLines(door, text);
  if (!toFile) return;
  // The board shows what the world holds: the changes it ranks go first.
  CommitWorld(door);
  door.Sys.files.WriteTextFile(kScoreboardFileName, ScoreboardFileText(header, text));
}

}  // namespace gravlok
