#include "game/league_view.h"

#include "door/terminal.h"
#include "game/command_loop.h"
#include "league/standings.h"

namespace gravlok {

bool InLeague(Game& g) { return LoadLeagueSettings(g.Sys.files).has_value(); }

void LeagueStandingsCommand(Game& g) {
  std::optional<LeagueSettings> settings = LoadLeagueSettings(g.Sys.files);
  if (!settings) {
    ShowHelp(g);
    return;
  }
  WriteLine(g, "[Generating League Standings.....]");
  std::optional<LeagueState> state = LoadLeagueState(g.Sys.files);
  // A damaged state file is the sysop's to mend; the caller still sees his
  // own board.
  LeaguePacket own = ReportBoard(*g.PlayerFile, *g.MapFile, g.GangFile.get(), &g.CurrentPlayer);
  for (const std::string& line : LeagueTable(*settings, state.value_or(LeagueState{}), own)) WriteLine(g, line);
}

}  // namespace gravlok
