// gravlok-sysop bulletin DIR [--out FOLDER]: what a board shows of the
// world: the scoreboard in ANSI colour (GRAVLOK.ANS, paged GRAVLOK1.ANS ...
// when longer than a screen), the map of the 1600 cities (GRAVMAP.ANS), the
// league's table when the world is in a league (GRAVLEAG.ANS, paged
// GRAVLG1.ANS ...), and all of it as one web page (gravlok.html).
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "files/map_file.h"
#include "platform/clock.h"
#include "score/scoreboard.h"

namespace gravlok {

inline constexpr const char* kAnsiScoreboardFile = "GRAVLOK.ANS";
inline constexpr const char* kAnsiMapFile = "GRAVMAP.ANS";
inline constexpr const char* kAnsiLeagueFile = "GRAVLEAG.ANS";
inline constexpr const char* kBulletinPageFile = "gravlok.html";
// A caller's screen is 25 rows; the board's pause prompt takes the last.
inline constexpr int kBulletinPageLines = 24;

// The sides as the game marks them: 1 for alignment 0 or more (">"), 0 below.
inline constexpr int kGoodSide = 1;
inline constexpr int kEvilSide = 0;
inline char SideMark(int side) { return side == kGoodSide ? '>' : '<'; }

// What the map shows of one city.
struct BulletinCity {
  int16_t defender = -1;  // a player in use, or -1: a city held by nobody
  int defenderSide = kGoodSide;
  std::string defenderAlias;
  int16_t henchmen = 0, motorcycles = 0, cars = 0;  // the defence force
  int parked[2] = {0, 0};                          // living players parked here, by side
  std::vector<std::string> gangs;                  // living gangs here, "Name (>)"
};

// How a city is drawn, the first that applies: a gang stands there, a
// side's defence force holds it, players of one side or both are parked
// there, or nothing is there.
enum class CityLook { kGang, kGoodDefended, kEvilDefended, kGoodParked, kEvilParked, kBothParked, kEmpty };
CityLook LookOf(const BulletinCity& c);
// The PC colour (0-15) of a look; the defended ones bright, the empty dim.
int LookColour(CityLook look);

struct SideCounts {
  int players = 0, cities = 0, gangs = 0;
};

struct BulletinWorld {
  std::vector<std::string> header;  // the scoreboard's 12 lines, the stamp among them
  std::string stamp;
  std::vector<ScoreRow> rows;        // best first, as many as the game's own R command ranks
  std::vector<BulletinCity> cities;  // city n at n - 1
  SideCounts sides[2];               // by side number
  std::optional<std::vector<std::string>> league;  // the league's table and news, in a league
  std::string leagueName;
};

// Reads the world in dir: the files opened for reading only, under the
// shared lock (told on err when none can be had). The stamp is clock's.
BulletinWorld ReadBulletinWorld(const std::string& dir, Clock& clock, std::ostream& err);

// The files, each a CP437 text with ANSI colour: the scoreboard's pages,
// the map, the league's pages.
std::vector<std::string> AnsiScoreboardPages(const BulletinWorld& w);
std::string AnsiMap(const BulletinWorld& w);
std::vector<std::string> AnsiLeaguePages(const BulletinWorld& w);
// The web page, UTF-8.
std::string BulletinHtml(const BulletinWorld& w);

// Page n (from 1) of a paged bulletin: GRAVLOK1.ANS, GRAVLG1.ANS.
std::string ScoreboardPageName(int n);
std::string LeaguePageName(int n);

bool IsBulletinCommand(const std::string& command);
// The usage lines of the command, for the tool's --help.
std::string BulletinUsage();
// args[0] is "bulletin". Exit codes as the tool's.
int RunBulletinCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, Clock& clock);

}  // namespace gravlok
