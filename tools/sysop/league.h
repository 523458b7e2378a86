// gravlok-sysop league check|export|import|scores DIR: a league of boards,
// its packets carried by the boards' FTN mailer (binkd) as file attaches.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "league/settings.h"
#include "platform/clock.h"

namespace gravlok {

// The usage lines of the league commands, for the tool's --help.
std::string LeagueUsageText();

// args[0] is "league". Returns the tool's exit code.
int LeagueCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The BSO folder that holds what goes to address: the outbound itself for
// the outbound's own zone, outbound.zzz (three hex digits) for another.
std::string ZoneOutbound(const std::string& outbound, int ownZone, const FtnAddress& to);
// NNNNnnnn.flo: net and node in four hex digits each.
std::string FloName(const FtnAddress& to);

// The steps of the commands, on a world in dir, clock for the date. Each
// holds the world's lock, waiting up to waitSeconds for a visit to end.
struct ExportReport {
  uint32_t sequence = 0;
  std::vector<std::string> lines;  // one per board sent to
};
ExportReport ExportLeague(const std::string& dir, Clock& clock, int waitSeconds = 0);

struct ImportReport {
  int applied = 0, stale = 0, refused = 0;
  std::vector<std::string> lines;  // one per packet, as logged
};
// Each packet taken in or refused is a line of gravlok.log; a log that cannot
// be written is told on err (standard error when null).
ImportReport ImportLeague(const std::string& dir, Clock& clock, int waitSeconds = 0, std::ostream* err = nullptr);

// Writes GRAVLOK.LGE; returns its number of ranked players.
int WriteLeagueScores(const std::string& dir, int waitSeconds = 0);

}  // namespace gravlok
