/*
 * Reads a game world once into a BulletinWorld and writes every bulletin from that one snapshot.
 * RunBulletinCommand parses the arguments and hands them to BulletinCommand, which calls
 * ReadBulletinWorld, renders the pages in memory and then writes them through WritePages and the
 * file layer. Errors of the file layer arrive as ProgramExit and leave as CommandError with the
 * folder named in the message. LookOf and LookColour decide how a city appears in both the ANSI
 * map and the web page, so the two agree.
 */
#include "sysop/bulletin.h"

#include <cstring>
#include <map>
#include <ostream>
#include <system_error>

#include "files/file_names.h"
#include "files/gang_file.h"
#include "files/map_file.h"
#include "files/player_file.h"
#include "league/settings.h"
#include "league/standings.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "sysop/cli.h"
#include "sysop/command_kit.h"

namespace gravlok {

namespace {

constexpr const char* kSynopsis = "bulletin DIR [--out FOLDER]";
constexpr const char* kHelp =
    "      Bulletins for a board from the game files in DIR: GRAVLOK.ANS, the\n"
    "      scoreboard of GRAVLOK.SCR in ANSI colour with every player the game's\n"
    "      own scoreboard ranks (a screen a page; when longer, also every page as\n"
    "      GRAVLOK1.ANS, GRAVLOK2.ANS ...); GRAVMAP.ANS, the map of the 1600\n"
    "      cities by who holds them; GRAVLEAG.ANS in a league, the league's\n"
    "      table and news (paged GRAVLG1.ANS ... when longer); and gravlok.html,\n"
    "      all of them as one web page. ANSI files are CP437 for 80 x 25.\n"
    "      --out FOLDER  write them there, made when missing (default: DIR, as\n"
    "                    the game writes GRAVLOK.SCR)\n"
    "      It only reads the game files, and works on a world it may not write.\n"
    "      Exit 0 done, 1 a failure, 2 bad command line.\n";

// Pages beyond these are never written: a world's pages are far fewer.
constexpr int kMostPages = 99;

std::string Counted(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string CommandFailure(const std::string& where, const ProgramExit& e) {
  return "cannot read the world in " + where + ": " + FileLayerText(e);
}

// Fills b.league and b.leagueName. A world without the settings file leaves b.league unset, which
// is how the renderers know to show no league; a settings or state file that is there but will not
// load fails the whole command instead. Players and map must be open before the call.
void ReadLeague(BulletinWorld& b, OpenWorld& w, const std::string& dir) {
  if (!w.fs.Exists(kLeagueSettingsFile)) return;
  std::string why;
  std::optional<LeagueSettings> settings = LoadLeagueSettings(w.fs, &why);
  if (!settings) throw CommandError::Failed(dir + "/" + why + " (see gravlok-sysop league check)");
  std::optional<LeagueState> state = LoadLeagueState(w.fs, &why);
  if (!state) throw CommandError::Failed(dir + "/" + why);
  // This board's own part of the table is counted afresh from the open files and joined with the
  // stored state. The gangs pointer is null in a world without a gang file.
  LeaguePacket own = ReportBoard(*w.players, *w.map, w.gangs.get(), nullptr);
  b.league = LeagueTable(*settings, *state, own);
  b.leagueName = settings->leagueName;
}

// Writes the pages of a paged bulletin: the first page under first; with
// two or more, every page under its number as well. Pages left by a longer
// night before are removed, so a board never shows a stale one.
std::vector<std::string> WritePages(PosixFileSystem& fs, const char* first, const std::vector<std::string>& pages,
                                    std::string (*pageName)(int)) {
  std::vector<std::string> written;
  if (!pages.empty()) {
    fs.WriteTextFile(first, pages[0]);
    written.push_back(first);
  } else if (fs.Exists(first)) {
    // No pages at all, as for a world in no league: the first file of an earlier run goes too.
    fs.Delete(first);
  }
  // A single page is written under first alone, so numbered is 0 and the last loop clears from
  // page 1. With 3 pages, 1 to 3 are written and 4 to 99 cleared.
  const int numbered = pages.size() > 1 ? static_cast<int>(pages.size()) : 0;
  for (int n = 1; n <= numbered; ++n) {
    fs.WriteTextFile(pageName(n), pages[static_cast<size_t>(n) - 1]);
    written.push_back(pageName(n));
  }
  // Tries each name up to kMostPages and does not stop at the first missing one, so a gap in the
  // numbers cannot hide a later leftover.
  for (int n = numbered + 1; n <= kMostPages; ++n)
    if (fs.Exists(pageName(n))) fs.Delete(pageName(n));
  return written;
}

// One name stands alone, two give "A and B", three "A, B and C".
std::string Listed(const std::vector<std::string>& names) {
  std::string t;
  for (size_t i = 0; i < names.size(); ++i)
    t += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  return t;
}

int BulletinCommand(const Args& a, std::ostream& out, std::ostream& err, Clock& clock) {
  const std::string folder = a.Has("--out") ? a.values.at("--out") : a.Dir();
  if (folder.empty()) throw CommandError::BadLine("--out needs a folder");
  BulletinWorld w = ReadBulletinWorld(a.Dir(), clock, err);

  // Everything is rendered before the output folder is touched, so a world that cannot be read
  // leaves the old bulletins as they were. The reading lock ended with ReadBulletinWorld; from
  // here on only the snapshot is used.
  const std::vector<std::string> scores = AnsiScoreboardPages(w);
  const std::string map = AnsiMap(w);
  const std::vector<std::string> league = AnsiLeaguePages(w);
  const std::string page = BulletinHtml(w);

  if (int why = MakeFolders(MachineFiles(), folder); why != 0)
    throw CommandError::Failed("cannot create " + folder + ": " + std::generic_category().message(why));
  std::vector<std::string> written;
  try {
    PosixFileSystem fs(folder);
    written = WritePages(fs, kAnsiScoreboardFile, scores, ScoreboardPageName);
    fs.WriteTextFile(kAnsiMapFile, map);
    written.push_back(kAnsiMapFile);
    // Called even when league is empty: it then writes nothing but removes league pages left from
    // before.
    for (const std::string& name : WritePages(fs, kAnsiLeagueFile, league, LeaguePageName)) written.push_back(name);
    fs.WriteTextFile(kBulletinPageFile, page);
    written.push_back(kBulletinPageFile);
    (void)fs.SyncFolder("");
  } catch (const ProgramExit& e) {
    throw CommandError::Failed("cannot write the bulletins in " + folder + ": " + FileLayerText(e));
  }
  out << "Wrote " << Listed(written) << " in " << folder << " (" << Counted(w.rows.size(), "player", "players")
      << " ranked).\n";
  return kSysopExitSuccess;
}

}  // namespace

// The order of the tests is the precedence: a city with both a gang and a defender is drawn as the
// gang. Player number 0 is a valid defender, hence >= 0.
CityLook LookOf(const BulletinCity& c) {
  if (!c.gangs.empty()) return CityLook::kGang;
  if (c.defender >= 0) return c.defenderSide == kGoodSide ? CityLook::kGoodDefended : CityLook::kEvilDefended;
  const bool good = c.parked[kGoodSide] > 0, evil = c.parked[kEvilSide] > 0;
  if (good && evil) return CityLook::kBothParked;
  if (good) return CityLook::kGoodParked;
  if (evil) return CityLook::kEvilParked;
  return CityLook::kEmpty;
}

// Colours of 8 and up are the bright ones, which a terminal's background cannot show. CityPair in
// the ANSI map depends on this split, so making a parked look bright changes how it shares a
// character with its neighbour.
int LookColour(CityLook look) {
  switch (look) {
    case CityLook::kGang: return 14;          // yellow
    case CityLook::kGoodDefended: return 11;  // light cyan
    case CityLook::kEvilDefended: return 12;  // light red
    case CityLook::kGoodParked: return 3;     // cyan
    case CityLook::kEvilParked: return 4;     // red
    case CityLook::kBothParked: return 7;     // light grey
    case CityLook::kEmpty: break;
  }
  return 1;  // blue, dim beside the rest
}

std::string ScoreboardPageName(int n) { return "GRAVLOK" + std::to_string(n) + ".ANS"; }
std::string LeaguePageName(int n) { return "GRAVLG" + std::to_string(n) + ".ANS"; }

// The lock is taken before a file is opened and held until the return. Players must be read before
// the map, because the city loop checks each defender against the inUse table they fill.
BulletinWorld ReadBulletinWorld(const std::string& dir, Clock& clock, std::ostream& err) {
  // A visit in progress does not stop it, as it does not stop the
  // scoreboard: its player shows as his last save.
  ReadingLock lock = LockForReading(dir, err);
  BulletinWorld b;
  try {
    OpenWorld w(dir, SystemFileCalls(), Access::kRead);
    w.OpenPlayers();
    w.OpenMap();
    if (w.fs.Exists(kGangFileName)) w.OpenGangs();

    // The stamp is read once, so every file tells the same time.
    b.header = ScoreboardHeader(clock);
    // The stamp is the header's eighth line. A new header layout must be followed here and in the
    // line numbers the ANSI scoreboard uses.
    b.stamp = b.header.at(7);
    b.rows = RankPlayers(*w.players, nullptr, kMaxScoreEntries);

    // Sized to the full grid even when the map file holds fewer records, since the ANSI map
    // indexes cities by grid position.
    b.cities.resize(kCityCount);
    struct Holder {
      int side;
      std::string alias;
    };
    std::map<int16_t, Holder> inUse;
    const int32_t records = w.players->RecordCount();
    for (int32_t n = 0; n < records; ++n) {
      PlayerRecord p = ReadPlayer(*w.players, n);
      if (p.PlayerNo == -1) continue;
      const int side = p.Alignment >= 0 ? kGoodSide : kEvilSide;
      // Keyed by player number, not by record position. Should two records carry the same number,
      // the later one becomes the holder, while both count in sides.
      inUse[p.PlayerNo] = Holder{side, p.Alias};
      // Counts the destroyed as well; only the parked count below leaves them out.
      ++b.sides[side].players;
      // Away and alive, a player stands parked in his city.
      if (p.Destroyed == 'N' && p.City >= 1 && p.City <= kCityCount)
        ++b.cities[static_cast<size_t>(p.City) - 1].parked[side];
    }
    const int32_t cities = std::min<int32_t>(w.map->RecordCount(), kCityCount);
    for (int32_t n = 0; n < cities; ++n) {
      CityRecord c = DecodeCity(w.map->Read(n));
      auto holder = inUse.find(c.Defender);
      // A defender who is no player in use holds nothing, as the league
      // counts it.
      if (c.Defender < 0 || holder == inUse.end()) continue;
      BulletinCity& city = b.cities[static_cast<size_t>(n)];
      city.defender = c.Defender;
      city.defenderSide = holder->second.side;
      city.defenderAlias = holder->second.alias;
      city.henchmen = c.DefenseHenchmen;
      city.motorcycles = c.DefenseMotorcycles;
      city.cars = c.DefenseCars;
      // Counted here whether or not a gang also stands in the city, so the total can exceed the
      // cities drawn as held.
      ++b.sides[city.defenderSide].cities;
    }
    if (w.gangs) {
      const int32_t gangs = w.gangs->RecordCount();
      for (int32_t n = 0; n < gangs; ++n) {
        NpcRecord g = DecodeNpc(w.gangs->Read(n));
        if (g.Strength <= 0) continue;
        const int side = g.Side == 1 ? kGoodSide : kEvilSide;
        // Counted before the city is checked: a gang with a city number outside 1 to kCityCount is
        // in the totals but not on the map.
        ++b.sides[side].gangs;
        if (g.City >= 1 && g.City <= kCityCount)
          b.cities[static_cast<size_t>(g.City) - 1].gangs.push_back(g.Name + " (" + SideMark(side) + ")");
      }
    }
    // Needs the files still open, so it comes before Close.
    ReadLeague(b, w, dir);
    w.Close();
  } catch (const ProgramExit& e) {
    throw CommandError::Failed(CommandFailure(dir, e));
  }
  return b;
}

bool IsBulletinCommand(const std::string& command) { return command == "bulletin"; }

std::string BulletinUsage() { return std::string("  ") + kSysopProgram + " " + kSynopsis + "\n" + kHelp; }

int RunBulletinCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, Clock& clock) {
  return RunCommand("bulletin", err, [&]() -> int {
    Args a = ReadArgs({"bulletin", {"a directory"}, {"--out"}, {}, false}, args);
    if (a.help) {
      out << UsageOf(kSynopsis, kHelp);
      return kSysopExitSuccess;
    }
    return BulletinCommand(a, out, err, clock);
  });
}

}  // namespace gravlok
