// The bulletins as a board's callers and its web site's visitors get them:
// each ANSI file turned into UTF-8 as the README tells and shown on an
// 80 x 25 terminal emulator, the web page parsed and opened in a real
// browser.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "files/file_names.h"
#include "league/standings.h"
#include "sysop/bulletin.h"
#include "sysop/cli.h"
#include "sysop/league.h"
#include "sysop/world_commands.h"
#include "support/fakes.h"
#include "support/league_boards.h"
#include "support/pty_terminal.h"
#include "support/rig.h"
#include "support/small_world.h"

namespace gravlok {
namespace {

namespace fs = std::filesystem;
using testing::FakeClock;
using testing::SmallWorld;
using testing::TempDir;
using testing::TermScreen;

// ---------------------------------------------------------------- helpers

std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

struct Shell {
  int code;
  std::string out;
};
Shell RunShell(const std::string& command) {
  Shell r{-1, ""};
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  int status = ::pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// Every file of a folder with its bytes.
std::map<std::string, std::string> Contents(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(dir)) files[e.path().filename().string()] = ReadText(e.path().string());
  return files;
}

int Bulletin(const std::vector<std::string>& args, Clock& clock, std::string* err = nullptr) {
  std::ostringstream out, errors;
  int code = RunBulletinCommand(args, out, errors, clock);
  if (err) *err = errors.str();
  EXPECT_EQ(code == 0, out.str().rfind("Wrote GRAVLOK.ANS", 0) == 0) << out.str() << errors.str();
  return code;
}

// GRAVLOK.SCR as the game writes it on the same clock, a string a line.
std::vector<std::string> PlainScoreboard(const std::string& dir, Clock& clock) {
  std::istringstream in;
  SysopEnv env{clock, in};
  std::ostringstream out, err;
  EXPECT_EQ(RunWorldCommand({"scores", dir}, out, err, env), 0) << err.str();
  std::vector<std::string> lines;
  std::string text = out.str();
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find("\r\n", at);
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// An ANSI file as a caller sees it: in UTF-8 through iconv, as the README
// has it, on an 80 x 25 PC terminal.
struct Shown {
  std::string bytes;
  std::unique_ptr<TermScreen> screen;
};
Shown Show(const std::string& path) {
  Shell utf8 = RunShell("iconv -f CP437 -t UTF-8 " + Quoted(path));
  EXPECT_EQ(utf8.code, 0) << path;
  Shown s{ReadText(path), std::make_unique<TermScreen>(80, 25)};
  s.screen->BoldIsBright();
  s.screen->CountScrolling();
  s.screen->Feed(utf8.out);
  return s;
}

// A page that fits the caller's screen whichever way his terminal wraps
// (some at once on the 80th column, some at the next character): nothing
// scrolled off, no line past column 80, none ended by CR LF past column 79,
// the cursor never placed outside 80 x 25; and nothing in the bytes but
// text, CR LF, colours and the screen cleared.
void ExpectOneScreen(const Shown& s, const std::string& name) {
  SCOPED_TRACE(name);
  EXPECT_EQ(s.screen->ScrolledOff(), 0) << s.screen->Dump();
  const std::string& b = s.bytes;
  int row = 1, col = 0;  // col: the columns written on the row
  for (size_t i = 0; i < b.size(); ++i) {
    const auto c = static_cast<unsigned char>(b[i]);
    if (c == '\r') {
      ASSERT_LE(col, 79) << "a line of " << col << " columns ended at row " << row;
      col = 0;
      continue;
    }
    if (c == '\n') {
      ASSERT_LT(row, 25) << "a line feed at the last row scrolls";
      ++row;
      continue;
    }
    if (c != 0x1b) {
      ASSERT_GE(c, 0x20) << "a control byte at " << i;
      ASSERT_LT(col, 80) << "past column 80 at row " << row;
      ++col;
      continue;
    }
    ASSERT_LT(i + 2, b.size());
    ASSERT_EQ(b[i + 1], '[') << "at " << i;
    size_t end = i + 2;
    while (end < b.size() && (std::isdigit(static_cast<unsigned char>(b[end])) || b[end] == ';')) ++end;
    ASSERT_LT(end, b.size());
    const std::string params = b.substr(i + 2, end - i - 2);
    switch (b[end]) {
      case 'm': break;
      case 'J': EXPECT_EQ(params, "2"); break;
      case 'H': {
        int to = 1, at = 1;
        if (!params.empty()) {
          ASSERT_EQ(std::sscanf(params.c_str(), "%d;%d", &to, &at), 2) << params;
        }
        ASSERT_TRUE(to >= 1 && to <= 25 && at >= 1 && at <= 80) << params;
        row = to;
        col = at - 1;
        break;
      }
      default: ADD_FAILURE() << "ESC [" << params << b[end] << " at " << i;
    }
    i = end;
  }
}

// ---------------------------------------------------------------- worlds

constexpr int kLastRankedRecord = 150;  // the 150th player in use in the worlds below

// SmallWorld's players (Ann >, Bob <, a free record, Cat destroyed, Dan)
// and more up to players in use: P5, P6, ... each third on the < side.
// Past record 150 every one is richer than all before, so a ranking that
// took them would put them first.
SmallWorld WorldWith(int players) {
  SmallWorld w;
  if (players < 4) w.players.resize(static_cast<size_t>(players));
  if (players == 0) w.City(5) = CityRecord{0, 5, 6, -1, -1, -1, 0, 0, 0, 0, -1};
  int inUse = std::min(players, 4);
  for (int n = static_cast<int>(w.players.size()); inUse < players; ++n, ++inUse) {
    PlayerRecord p = testing::ReturningPlayer(static_cast<int16_t>(n), "P" + std::to_string(n),
                                              static_cast<int16_t>(n % kCityCount + 1));
    p.Alignment = n % 3 == 0 ? -2 : 4;
    p.Money = n > kLastRankedRecord ? 900000 + n : (n * 37) % 5000;
    w.players.push_back(p);
  }
  return w;
}

struct WorldCase {
  int players;
  size_t ranked;
  int pages;
};
const WorldCase kWorlds[] = {{0, 0, 1}, {1, 1, 1}, {150, 150, 8}, {10000, 150, 8}};

// The colour a ranked line has: its side's, grey when destroyed.
int RankedColour(const std::string& line) {
  if (line.size() >= 4 && line.substr(line.size() - 4) == "Dead") return 8;
  return line.at(10) == '<' ? 12 : 11;
}

// ---------------------------------------------------------------- the scoreboard

TEST(SysopBulletin, TheScoreboardIsTheGamesInColourAScreenAPage) {
  for (const WorldCase& c : kWorlds) {
    SCOPED_TRACE(std::to_string(c.players) + " players");
    TempDir game, out;
    WorldWith(c.players).WriteTo(game);
    const auto before = Contents(game.path());
    FakeClock clock(2026, 12, 23, 4, 5, 6);
    ASSERT_EQ(Bulletin({"bulletin", game.path(), "--out", out.path()}, clock), kSysopExitSuccess);
    EXPECT_EQ(Contents(game.path()), before) << "the game's files byte for byte, and nothing new among them";
    const std::vector<std::string> scr = PlainScoreboard(game.path(), clock);
    ASSERT_EQ(scr.size(), 12 + std::min<size_t>(c.ranked, 10));

    // GRAVLOK.ANS alone, or with every page under its number.
    EXPECT_FALSE(fs::exists(out.File(ScoreboardPageName(c.pages == 1 ? 1 : c.pages + 1))));
    EXPECT_FALSE(fs::exists(out.File(kAnsiLeagueFile))) << "no league";
    std::vector<std::string> pages = {out.File(kAnsiScoreboardFile)};
    if (c.pages > 1) {
      EXPECT_EQ(ReadText(out.File(ScoreboardPageName(1))), ReadText(pages[0]));
      for (int n = 2; n <= c.pages; ++n) pages.push_back(out.File(ScoreboardPageName(n)));
    }

    struct Ranked {
      std::string text;
      int colour, colourAtEnd;
    };
    std::vector<Ranked> ranked;
    for (size_t p = 0; p < pages.size(); ++p) {
      Shown s = Show(pages[p]);
      ExpectOneScreen(s, pages[p]);
      const TermScreen& t = *s.screen;
      const std::string pageOf = c.pages > 1 ? "Page " + std::to_string(p + 1) + " of " + std::to_string(c.pages) : "";
      // Row 1, blank in the plain one, numbers the pages from the right.
      const std::string head = t.RowText(1);
      EXPECT_EQ(head.size(), pageOf.empty() ? 0u : 79u) << head;
      EXPECT_EQ(head.substr(head.size() - pageOf.size()), pageOf);
      if (p == 0) {
        EXPECT_EQ(head.find_first_not_of(' '), pageOf.empty() ? std::string::npos : 79 - pageOf.size()) << head;
      } else {
        EXPECT_EQ(head.rfind(" G R A V L O K   Scoreboard ", 0), 0u) << head;
      }
      int firstRanked = 4;
      if (p == 0) {
        // The title block is the plain one's, the stamp too.
        for (int line = 2; line <= 12; ++line) EXPECT_EQ(t.RowText(line), scr[static_cast<size_t>(line) - 1]);
        EXPECT_EQ(t.Fg(1, 3), 14) << "the title in yellow";
        firstRanked = 13;
      } else {
        EXPECT_EQ(t.RowText(2), scr[9]);
        EXPECT_EQ(t.RowText(3), scr[10]);
      }
      for (int row = firstRanked; row <= 25; ++row)
        if (!t.RowText(row).empty()) ranked.push_back({t.RowText(row), t.Fg(11, row), t.Fg(49, row)});
    }
    ASSERT_EQ(ranked.size(), c.ranked);
    for (size_t i = 0; i < ranked.size(); ++i) {
      SCOPED_TRACE(ranked[i].text);
      EXPECT_EQ(std::stoi(ranked[i].text.substr(0, 5)), static_cast<int>(i) + 1);
      // The figures the plain scoreboard has too, as it has them.
      if (i < 10) {
        EXPECT_EQ(ranked[i].text, scr[12 + i]);
      }
      // Only the first 150 players in use are ranked, as in the game.
      if (ranked[i].text.substr(12, 1) == "P") {
        EXPECT_LE(std::stoi(ranked[i].text.substr(13)), kLastRankedRecord);
      }
      EXPECT_EQ(ranked[i].colour, RankedColour(ranked[i].text));
      EXPECT_EQ(ranked[i].colourAtEnd, ranked[i].colour) << "one colour a line";
    }
    if (c.players >= 4) {
      // Both sides and the destroyed are among them, each in its colour.
      std::set<int> colours;
      for (const Ranked& r : ranked) colours.insert(r.colour);
      EXPECT_EQ(colours, (std::set<int>{8, 11, 12}));
    }
  }
}

TEST(SysopBulletin, AShorterNightRemovesThePagesItNoLongerHas) {
  TempDir game, out;
  FakeClock clock;
  WorldWith(150).WriteTo(game);
  ASSERT_EQ(Bulletin({"bulletin", game.path(), "--out", out.path()}, clock), 0);
  ASSERT_TRUE(fs::exists(out.File(ScoreboardPageName(8))));
  WorldWith(1).WriteTo(game);
  ASSERT_EQ(Bulletin({"bulletin", game.path(), "--out", out.path()}, clock), 0);
  for (int n = 1; n <= 8; ++n) EXPECT_FALSE(fs::exists(out.File(ScoreboardPageName(n)))) << n;
  EXPECT_NE(ReadText(out.File(kAnsiScoreboardFile)).find("> Ann"), std::string::npos);
}

// A name is shown as the caller's terminal and the browser have it: CP437
// in the ANSI files, UTF-8 and escaped in the page; a control byte in it
// never reaches either as one.
TEST(SysopBulletin, NamesComeThroughAsTheyAreAndNeverAsCommands) {
  SmallWorld w;
  w.players[0].Alias = "Ren\x82" "e<b>";
  w.players[1].Alias = "Bob\x1b[2J";
  TempDir game, out;
  w.WriteTo(game);
  FakeClock clock;
  ASSERT_EQ(Bulletin({"bulletin", game.path(), "--out", out.path()}, clock), 0);
  const std::string ans = ReadText(out.File(kAnsiScoreboardFile));
  EXPECT_NE(ans.find("> Ren\x82" "e<b>"), std::string::npos);
  EXPECT_NE(ans.find("< Bob?[2J"), std::string::npos);
  EXPECT_EQ(Count(ans, "\x1b[2J"), 1u) << "only the page's own clearing";
  const std::string html = ReadText(out.File(kBulletinPageFile));
  EXPECT_NE(html.find("<td>Ren\u00e9" "e&lt;b&gt;</td>"), std::string::npos);
  EXPECT_NE(html.find("held by &gt; Ren\u00e9" "e&lt;b&gt; with"), std::string::npos);
  EXPECT_NE(html.find("<td>Bob?[2J</td>"), std::string::npos);
}

// What stops it stops it before anything is written, and says why.
TEST(SysopBulletin, AFailureWritesNothing) {
  TempDir t;
  const std::string world = t.path() + "/world", out = t.path() + "/out";
  struct Case {
    const char* what;
    std::function<void()> make;
    std::vector<std::string> args;
    std::string says;
  };
  auto sound = [&] {
    fs::create_directories(world);
    TempDir w;
    SmallWorld().WriteTo(w);
    for (const auto& e : fs::directory_iterator(w.path())) fs::copy_file(e.path(), world + "/" + e.path().filename().string());
  };
  const Case cases[] = {
      {"no world", [] {}, {"bulletin", world, "--out", out}, "cannot open " + world + ": no such directory"},
      {"no map", [&] { sound(); fs::remove(world + "/map.dat"); }, {"bulletin", world, "--out", out},
       "cannot read the world in " + world + ": "},
      {"a damaged league file",
       [&] { sound(); std::ofstream(world + "/gravlok-league.cfg") << "league = 7\n"; },
       {"bulletin", world, "--out", out}, world + "/gravlok-league.cfg: "},
      {"--out names a file", [&] { sound(); std::ofstream(out) << "x"; }, {"bulletin", world, "--out", out},
       "cannot create " + out + ": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(world);
    fs::remove_all(out);
    c.make();
    std::ostringstream o, e;
    FakeClock clock;
    EXPECT_EQ(RunBulletinCommand(c.args, o, e, clock), kSysopExitFailure);
    EXPECT_EQ(o.str(), "");
    EXPECT_NE(e.str().find("gravlok-sysop: " + c.says), std::string::npos) << e.str();
    EXPECT_TRUE(!fs::is_directory(out) || fs::is_empty(out));
    EXPECT_FALSE(fs::exists(world + "/" + kAnsiScoreboardFile));
  }
}

// ---------------------------------------------------------------- the map

// The colour the map gives a city: the upper city of a character in its
// left column, the lower one in its right (where two bright ones share it,
// each shows bright there).
int CityColour(const TermScreen& t, int city) {
  const int row = (city - 1) / 40, column = (city - 1) % 40;
  const bool upper = row % 2 == 0;
  const int x = 2 * column + (upper ? 1 : 2), y = 2 + row / 2;
  switch (t.Char(x, y)) {
    case U'█': return t.Fg(x, y);
    case U'▀': return upper ? t.Fg(x, y) : t.Bg(x, y);
    case U'▄': return upper ? t.Bg(x, y) : t.Fg(x, y);
    default: return -100 - static_cast<int>(t.Char(x, y));
  }
}

TEST(SysopBulletin, TheMapColoursEachCityByWhoHoldsIt) {
  SmallWorld w;  // Ann > and Bob < parked in city 3, Ann defends 5, Dan > in 7, the Rangers in 10
  w.City(45).Defender = 1;  // Bob holds the city under Ann's: two bright cities in one character
  w.City(45).DefenseMotorcycles = 2;
  w.City(100).Defender = 4;  // Dan holds it, and a gang stands in it
  w.City(100).DefenseHenchmen = 9;
  w.gangs.push_back(NpcRecord{"Vipers", 2, 7, 100, 0});
  PlayerRecord eve = testing::ReturningPlayer(5, "Eve", 80);
  eve.Alignment = -3;
  w.players.push_back(eve);
  TempDir game;
  w.WriteTo(game);
  const auto before = Contents(game.path());
  FakeClock clock(2026, 12, 23, 21, 7, 9);
  // No --out: beside the game files, as GRAVLOK.SCR is.
  ASSERT_EQ(Bulletin({"bulletin", game.path()}, clock), 0);
  auto after = Contents(game.path());
  for (const char* name : {kAnsiScoreboardFile, kAnsiMapFile, kBulletinPageFile}) EXPECT_EQ(after.erase(name), 1u) << name;
  EXPECT_EQ(after, before) << "the game's files byte for byte";

  Shown s = Show(game.File(kAnsiMapFile));
  ExpectOneScreen(s, kAnsiMapFile);
  const TermScreen& t = *s.screen;
  const std::map<int, int> known = {
      {5, 11},   // held by Ann: her side's colour, bright
      {45, 12},  // held by Bob: his
      {3, 7},    // players of both sides parked
      {7, 3},    // Dan parked: his side's colour, dark
      {80, 4},   // Eve parked
      {10, 14},  // the Rangers
      {100, 14}, // a gang marks the city whoever holds it
  };
  for (int city = 1; city <= kCityCount; ++city) {
    auto k = known.find(city);
    // Everything else is empty, dim blue: Cat is destroyed in city 1, the
    // Nomads are dead in city 20.
    EXPECT_EQ(CityColour(t, city), k == known.end() ? 1 : k->second) << "city " << city << "\n" << t.Dump();
  }
  const std::string stamp = PlainScoreboard(game.path(), clock).at(7);
  const std::string title = " G R A V L O K   The world, city 1 top left";
  EXPECT_EQ(t.RowText(1), title + std::string(79 - title.size() - stamp.size(), ' ') + stamp);
  // The key, each swatch in the colour of what it names.
  EXPECT_EQ(t.RowText(22), " ██ held > ██ players > ██ held < ██ players < ██ both ██ gang ██ empty");
  std::vector<int> swatches;
  for (int column = 1; column <= 80; ++column)
    if (t.Char(column, 22) == U'█' && t.Char(column - 1, 22) != U'█') swatches.push_back(t.Fg(column, 22));
  EXPECT_EQ(swatches, (std::vector<int>{11, 3, 12, 4, 7, 14, 1}));
  EXPECT_EQ(t.RowText(23), " > 3 players, 2 cities, 1 gang  < 2 players, 1 city, 1 gang");
  EXPECT_EQ(t.Fg(2, 23), 11);
  EXPECT_EQ(t.Fg(33, 23), 12);
  EXPECT_EQ(t.CursorRow(), 24) << "the board's prompt goes under the map";
}

// ---------------------------------------------------------------- the league

std::vector<std::string> Attached(const std::string& flo) {
  std::vector<std::string> paths;
  std::istringstream in(ReadText(flo));
  for (std::string line; std::getline(in, line);) paths.push_back(line.substr(1));
  return paths;
}

TEST(SysopBulletin, ALeagueWorldHasTheLeagueTableAScreenAPage) {
  // Eight boards of four players each: more than a screen.
  std::vector<std::string> addresses;
  for (int n = 1; n <= 8; ++n) addresses.push_back("2:250/" + std::to_string(n * 10));
  testing::LeagueBoards league(addresses);
  FakeClock clock(2026, 12, 23);
  const std::string home = league.Board(1).game.path();
  for (int n = 2; n <= 8; ++n) {
    ExportLeague(league.Board(n).game.path(), clock);
    for (const std::string& sent : Attached(league.Board(n).Outbound() + "/00fa000a.flo"))
      fs::copy_file(sent, league.Board(1).Inbound() + "/" + fs::path(sent).filename().string());
  }
  ImportLeague(home, clock);
  ASSERT_GT(WriteLeagueScores(home), 0);
  std::vector<std::string> lge;
  {
    std::string text = ReadText(league.Board(1).game.File(kLeagueBulletinFile));
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find("\r\n", at);
      std::string line = text.substr(at, end - at);
      line.erase(line.find_last_not_of(' ') + 1);
      lge.push_back(line);
      at = end + 2;
    }
  }
  TempDir out;
  ASSERT_EQ(Bulletin({"bulletin", home, "--out", out.path()}, clock), 0);

  // Every line of GRAVLOK.LGE in order over the pages, each page a screen.
  const int pages = 1 + static_cast<int>((lge.size() - 24 + 22) / 23);
  ASSERT_GT(pages, 1);
  EXPECT_FALSE(fs::exists(out.File(LeaguePageName(pages + 1))));
  EXPECT_EQ(ReadText(out.File(LeaguePageName(1))), ReadText(out.File(kAnsiLeagueFile)));
  std::vector<std::string> shown;
  std::map<char, std::set<int>> sideColours;
  for (int p = 1; p <= pages; ++p) {
    Shown s = Show(out.File(LeaguePageName(p)));
    ExpectOneScreen(s, LeaguePageName(p));
    const TermScreen& t = *s.screen;
    const std::string pageOf = "Page " + std::to_string(p) + " of " + std::to_string(pages);
    EXPECT_EQ(t.RowText(1).substr(t.RowText(1).size() - pageOf.size()), pageOf);
    // Page 1 has the table's first line (a blank one) in row 1 beside its
    // number; each later page its own head there.
    for (int row = 2; row <= 24; ++row) {
      const std::string line = t.RowText(row);
      shown.push_back(line);
      // A ranked player's line, its side last: in his side's colour.
      if (line.size() == 74 && (line.back() == '>' || line.back() == '<') && line.find("Dead") == std::string::npos)
        sideColours[line.back()].insert(t.Fg(1, row));
    }
  }
  ASSERT_GE(shown.size(), lge.size() - 1);
  for (size_t i = lge.size() - 1; i < shown.size(); ++i) EXPECT_EQ(shown[i], "") << "after the table";
  shown.resize(lge.size() - 1);
  EXPECT_EQ(shown, std::vector<std::string>(lge.begin() + 1, lge.end()));
  EXPECT_EQ(sideColours['>'], std::set<int>{11});
  EXPECT_EQ(sideColours['<'], std::set<int>{12});

  const std::string html = ReadText(out.File(kBulletinPageFile));
  EXPECT_NE(html.find("<h2>Test League</h2>"), std::string::npos);
  EXPECT_NE(html.find(lge[1]), std::string::npos) << lge[1];
  EXPECT_NE(html.find(lge[5].substr(0, 60)), std::string::npos) << "the first ranked line: " << lge[5];
}

// ---------------------------------------------------------------- the web page

std::string PageCheck() {
  return (fs::path(GRAVLOK_README_PATH).parent_path() / "tests/support/page_check.py").string();
}

TEST(SysopBulletin, TheWebPageIsWellFormedAndABrowserShowsIt) {
  const bool browser = RunShell("command -v chromium >/dev/null 2>&1").code == 0;
  for (const WorldCase& c : kWorlds) {
    SCOPED_TRACE(std::to_string(c.players) + " players");
    TempDir game, out;
    WorldWith(c.players).WriteTo(game);
    FakeClock clock;
    ASSERT_EQ(Bulletin({"bulletin", game.path(), "--out", out.path()}, clock), 0);
    const std::string page = out.File(kBulletinPageFile);
    Shell parsed = RunShell("python3 " + Quoted(PageCheck()) + " wellformed " + Quoted(page));
    EXPECT_EQ(parsed.code, 0) << parsed.out;
    EXPECT_EQ(parsed.out, "well-formed\n");
    const std::string html = ReadText(page);
    // No script, and nothing fetched from elsewhere.
    for (const char* outside : {"<script", "src=", "href=", "url(", "@import"})
      EXPECT_EQ(html.find(outside), std::string::npos) << outside;
    if (!browser) continue;

    // What the browser made of it.
    TempDir profile;
    const std::string chromium = "timeout 120 chromium --headless --no-sandbox --disable-gpu --disable-dev-shm-usage "
                                 "--user-data-dir=" + Quoted(profile.path());
    Shell dom = RunShell(chromium + " --dump-dom " + Quoted("file://" + page) + " 2>/dev/null");
    ASSERT_EQ(dom.code, 0);
    EXPECT_EQ(Count(dom.out, "<rect "), static_cast<size_t>(kCityCount));
    EXPECT_EQ(Count(dom.out, "<title>City "), static_cast<size_t>(kCityCount));
    const size_t table = dom.out.find("<table class=\"scores\">");
    if (c.ranked == 0) {
      EXPECT_EQ(table, std::string::npos);
      EXPECT_NE(dom.out.find("No players yet."), std::string::npos);
    } else {
      ASSERT_NE(table, std::string::npos) << dom.out.substr(0, 2000);
      const std::string rows = dom.out.substr(table, dom.out.find("</table>", table) - table);
      EXPECT_EQ(Count(rows, "<tr class="), c.ranked);
      EXPECT_NE(rows.find("<td>Ann</td><td>&gt;</td>"), std::string::npos);
    }
    if (c.players >= 1) {
      EXPECT_NE(dom.out.find("<title>City 5: held by &gt; Ann with 4 henchmen, 0 motorcycles and 1 car"),
                std::string::npos);
    }
    // A phone's screen of it: the map and the text in their colours, no
    // blank page.
    const std::string shot = profile.File("page.png");
    ASSERT_EQ(RunShell(chromium + " --window-size=360,800 --screenshot=" + Quoted(shot) + " " +
                       Quoted("file://" + page) + " >/dev/null 2>&1")
                  .code,
              0);
    Shell colours = RunShell("python3 " + Quoted(PageCheck()) + " colours " + Quoted(shot));
    ASSERT_EQ(colours.code, 0) << colours.out;
    EXPECT_GE(std::stoi(colours.out), 6) << "distinct colours in the screenshot";
  }
  if (!browser) GTEST_SKIP() << "chromium is not installed (scripts/setup.sh --tests installs it)";
}

}  // namespace
}  // namespace gravlok
