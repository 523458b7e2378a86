// The sysop's player commands on the small world: what they print, the
// bytes they leave, the world's lock, and delete stopped at every write.
#include "sysop/player_commands.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "files/file_names.h"
#include "files/journal.h"
#include "files/map_file.h"
#include "files/message_file.h"
#include "files/player_file.h"
#include "files/world_check.h"
#include "game/views.h"
#include "platform/visit_lock.h"
#include "score/scoreboard.h"
#include "support/failing_file.h"
#include "support/rig.h"
#include "support/small_world.h"
#include "support/world_checks.h"
#include "sysop/cli.h"

namespace gravlok {
namespace {

using testing::FailingCalls;
using testing::Opened;
using testing::ReadBytes;
using testing::ReadWorld;
using testing::SmallWorld;
using testing::TempDir;
using testing::WorldOnDisk;
using testing::WriteBytes;

// The small world's players last came on 1 January 2026.
constexpr Date kToday{2026, 3, 2};

struct Result {
  int code;
  std::string out;
  std::string err;
};

struct Sysop {
  Date today = kToday;
  bool terminal = false;
  std::string typed;
  FileCalls* calls = &SystemFileCalls();

  Result operator()(const std::vector<std::string>& args) const {
    std::ostringstream out, err;
    std::istringstream in(typed);
    PlayerCommandIo io{out, err, in, terminal, today, *calls};
    int code = RunPlayerCommand(args, io);
    return {code, out.str(), err.str()};
  }
};

MessageRecord Message(int16_t recipient, int16_t sender, uint8_t unread, const std::string& text) {
  MessageRecord m;
  m.Recipient = recipient;
  m.Sender = sender;
  m.Unread = unread;
  m.Text = text;
  m.Year = 2026;
  m.Month = 1;
  m.Day = 2;
  return m;
}

// Ann: unread from Bob and from a gang, one she has read; Bob: one unread.
void WriteMessages(const TempDir& dir) {
  std::vector<uint8_t> bytes;
  for (const MessageRecord& m : {Message(0, 1, 1, "Bob took 3 cars"), Message(1, -1, 1, "Rangers raided you"),
                                 Message(0, -1, 0, "old news"), Message(0, -1, 1, "Nomads came by")}) {
    std::vector<uint8_t> one = EncodeMessage(m);
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  WriteBytes(dir.File(kMessageFileName), bytes);
}

void WriteSmallWorld(const TempDir& dir, const SmallWorld& w = SmallWorld()) {
  w.WriteTo(dir);
  WriteMessages(dir);
}

std::vector<Finding> Check(const TempDir& dir) {
  Opened o(dir);
  return CheckWorld(o.Files());
}

// No finding at all, not even a leak.
::testing::AssertionResult Sound(const TempDir& dir) {
  std::vector<Finding> findings = Check(dir);
  if (findings.empty()) return ::testing::AssertionSuccess();
  ::testing::AssertionResult r = ::testing::AssertionFailure();
  for (const Finding& f : findings) r << FindingLine(f) << "\n";
  return r;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The characters a line takes on the screen, UTF-8 sequences as one.
size_t Width(const std::string& line) {
  size_t n = 0;
  for (char c : line) n += (static_cast<uint8_t>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(SysopPlayers, ListsEveryRecordInUseInAlignedColumnsAndAsJson) {
  TempDir dir;
  SmallWorld w;
  w.players[1].Alias = "B\x82o \"q\"\x01\\";  // CP437 e-acute, a quote, a control byte, a backslash
  w.players[0].Alignment = 133;              // past the fourth threshold: five marks
  WriteSmallWorld(dir, w);

  Result r = Sysop()({"players", dir.path()});
  ASSERT_EQ(r.code, kSysopExitSuccess) << r.err;
  std::vector<std::string> lines = SplitLines(r.out);
  ASSERT_EQ(lines.size(), 5u) << r.out;  // a heading and Ann, Bob, Cat, Dan; record 2 is free
  for (const std::string& line : lines) EXPECT_EQ(Width(line), Width(lines[0])) << line;
  const size_t scoreEnd = Width(lines[0]);
  for (size_t i : {0u, 1u, 3u, 4u}) {
    const PlayerRecord& p = w.players[i];
    const std::string& line = lines[i < 2 ? i + 1 : i];
    std::string score = std::to_string(PlayerScore(p));
    EXPECT_EQ(line.substr(line.size() - score.size()), score) << line;
    EXPECT_TRUE(Has(line, "2026-01-01")) << line;
    EXPECT_EQ(Width(line), scoreEnd);
  }
  EXPECT_TRUE(Has(lines[1], "133 >>>>>  ")) << lines[1];
  EXPECT_TRUE(Has(lines[1], " 4/0/1 ")) << lines[1];
  EXPECT_TRUE(Has(lines[2], "B\xC3\xA9o \"q\"?\\")) << "CP437 as UTF-8, the control byte as ?: " << lines[2];
  EXPECT_TRUE(Has(lines[2], "-7 <  ")) << lines[2];
  EXPECT_TRUE(Has(lines[3], "by Rangers")) << lines[3];
  EXPECT_EQ(PlayerScore(w.players[3]), 0);

  Result json = Sysop()({"players", dir.path(), "--json"});
  ASSERT_EQ(json.code, kSysopExitSuccess);
  std::vector<std::string> objects = SplitLines(json.out);
  ASSERT_EQ(objects.size(), 6u) << json.out;
  EXPECT_EQ(objects.front(), "[");
  EXPECT_EQ(objects.back(), "]");
  EXPECT_TRUE(Has(objects[1], "{\"record\": 0, \"name\": \"Ann\", \"alias\": \"Ann\", \"city\": 3, \"money\": 5000, "
                              "\"henchmen\": 10, \"motorcycles\": 0, \"cars\": 0, \"eighteenWheelers\": 2, "
                              "\"deployedHenchmen\": 4, \"deployedMotorcycles\": 0, \"deployedCars\": 1, "
                              "\"missions\": 2, \"turnsLeft\": 0, \"alignment\": 133, \"alignmentBar\": \">>>>>\", "
                              "\"lastVisit\": \"2026-01-01\", \"destroyed\": false, \"destroyedBy\": null, \"score\": " +
                                  std::to_string(PlayerScore(w.players[0])) + "},"))
      << objects[1];
  EXPECT_TRUE(Has(objects[2], "\"alias\": \"B\\u00e9o \\\"q\\\"\\u0001\\\\\"")) << objects[2];
  EXPECT_TRUE(Has(objects[3], "\"destroyed\": true, \"destroyedBy\": \"Rangers\", \"score\": 0}")) << objects[3];
  EXPECT_EQ(objects[4].back(), '}') << "no comma after the last object";

  SmallWorld empty;
  empty.players.clear();
  empty.WriteTo(dir);
  EXPECT_EQ(Sysop()({"players", dir.path(), "--json"}).out, "[]\n");
  EXPECT_EQ(Sysop()({"players", dir.path()}).out, "No players in " + dir.path() + ".\n");
}

TEST(SysopPlayers, JsonStringsAreAsciiWithCp437Meanings) {
  struct Case {
    std::string bytes;
    std::string json;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"plain text", "\"plain text\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {std::string("\x00\x1f\x7f", 3), "\"\\u0000\\u001f\\u007f\""},
      {"\x80\xe1\xc4\xff", "\"\\u00c7\\u00df\\u2500\\u00a0\""},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonString(c.bytes), c.json) << c.json;
}

TEST(SysopPlayers, AlignmentBarIsThePlayersOwnDisplay) {
  for (int a = std::numeric_limits<int16_t>::min(); a <= std::numeric_limits<int16_t>::max(); ++a) {
    int16_t alignment = static_cast<int16_t>(a);
    int16_t level = AlignmentLevel(alignment);
    std::string expected(static_cast<size_t>(level < 0 ? -level : level), AlignmentMark(alignment)[0]);
    ASSERT_EQ(AlignmentBar(alignment), expected) << a;
  }
}

TEST(SysopPlayers, ShowGivesFieldsMissionsCitiesAndUnreadMessages) {
  TempDir dir;
  SmallWorld w;
  w.City(9).Defender = 0;  // a second city of Ann's
  w.City(9).DefenseMotorcycles = 2;
  w.players[0].DeployedMotorcycles = 2;
  WriteSmallWorld(dir, w);
  Result r = Sysop()({"show", dir.path(), "Ann"});
  ASSERT_EQ(r.code, kSysopExitSuccess) << r.err;
  EXPECT_EQ(r.out,
            "Record            : 0\n"
            "Name              : Ann\n"
            "Alias             : Ann\n"
            "City              : 3\n"
            "Money             : 5000\n"
            "Henchmen          : 10\n"
            "Motorcycles       : 0\n"
            "Cars              : 0\n"
            "Eighteen wheelers : 2\n"
            "Deployed          : 4 henchmen, 2 motorcycles, 1 cars\n"
            "Missions carried  : 2\n"
            "Turns left        : 0\n"
            "Alignment         : 0 >\n"
            "Last visit        : 2026-01-01\n"
            "Destroyed         : no\n"
            "Score             : " +
                std::to_string(PlayerScore(w.players[0])) +
                "\n"
                "Carried missions: 2\n"
                "  level 2 to city 40, 12 of 20 turns left, value $175\n"
                "  level -3 to city 9, 4 of 8 turns left, value $-25\n"
                "Defends: 2 cities\n"
                "  city 5: 4 henchmen, 0 motorcycles, 1 cars\n"
                "  city 9: 0 henchmen, 2 motorcycles, 0 cars\n"
                "Unread messages: 2\n"
                "  2026-01-02 from Bob (player 1): Bob took 3 cars\n"
                "  2026-01-02 from a gang: Nomads came by\n");

  Result cat = Sysop()({"show", dir.path(), "3"});
  EXPECT_TRUE(Has(cat.out, "Destroyed         : by Rangers\n")) << cat.out;
  EXPECT_TRUE(Has(cat.out, "Carried missions: none\nDefends: no city\nUnread messages: none\n")) << cat.out;
}

TEST(SysopPlayers, PlayersAreNamedByNumberNameOrAliasAndAmbiguityIsRefused) {
  TempDir dir;
  SmallWorld w;
  w.players[1].Name = "Robert Stone";  // Bob by his board name, alias Bob
  w.players[4].Alias = "ANN";          // Dan answers to ANN
  WriteSmallWorld(dir, w);
  struct Case {
    std::string named;
    int code;
    std::string said;  // on out for a hit, on err otherwise
  };
  const Case cases[] = {
      {"0", kSysopExitSuccess, "Record            : 0\n"},
      {"4", kSysopExitSuccess, "Record            : 4\n"},
      {"Ann", kSysopExitSuccess, "Record            : 0\n"},  // exact before any case
      {"ANN", kSysopExitSuccess, "Record            : 4\n"},
      {"robert stone", kSysopExitSuccess, "Record            : 1\n"},
      {"bob", kSysopExitSuccess, "Record            : 1\n"},
      {"aNn", kSysopExitFailure,
       "'aNn' names 2 players in " + dir.path() +
           ": player 0 (Ann, known as Ann), player 4 (Dan, known as ANN); name one by his record number\n"},
      {"2", kSysopExitFailure, "no player in " + dir.path() + " is called '2'"},  // a free record
      {"Zed", kSysopExitFailure, "no player in " + dir.path() + " is called 'Zed'"},
  };
  for (const Case& c : cases) {
    Result r = Sysop()({"show", dir.path(), c.named});
    EXPECT_EQ(r.code, c.code) << c.named;
    EXPECT_TRUE(Has(c.code == kSysopExitSuccess ? r.out : r.err, c.said)) << c.named << ": " << r.out << r.err;
    if (c.code != kSysopExitSuccess) {
      EXPECT_EQ(r.out, "") << c.named;
    }
  }
  // The writing commands refuse the same way, and change nothing.
  const std::vector<uint8_t> players = ReadBytes(dir.File(kPlayerFileName));
  for (const std::vector<std::string>& args : {std::vector<std::string>{"again", dir.path(), "aNn"},
                                                std::vector<std::string>{"delete", dir.path(), "aNn", "--yes"}}) {
    Result r = Sysop()(args);
    EXPECT_EQ(r.code, kSysopExitFailure) << args[0];
    EXPECT_TRUE(Has(r.err, "names 2 players")) << r.err;
  }
  EXPECT_EQ(ReadBytes(dir.File(kPlayerFileName)), players);
}

// The sysop types names in his terminal's UTF-8; player.dat holds CP437.
TEST(SysopPlayers, NamesAreTakenInTheTerminalsUtf8AndKeptAsCp437) {
  TempDir dir;
  SmallWorld w;
  w.players[0].Name = "Ren\x82" "e Bell";  // CP437 0x82 is e acute
  WriteSmallWorld(dir, w);
  const std::string d = dir.path();
  struct Lookup {
    std::string named;
    std::string said;  // on out for a hit, on err otherwise
  };
  const Lookup lookups[] = {
      {"Ren\u00e9e Bell", "Name              : Ren\u00e9e Bell\n"},
      {"REN\u00e9E bell", "Record            : 0\n"},
      {"Ren\x82" "e Bell", "Record            : 0\n"},  // the bytes of the file, as they are
      {"Rene Bell", "no player in " + d + " is called 'Rene Bell'"},
      {"Ren\u00e9", "no player in " + d + " is called 'Ren\u00e9'"},
  };
  for (const Lookup& l : lookups) {
    Result r = Sysop()({"show", d, l.named});
    EXPECT_TRUE(Has(r.code == kSysopExitSuccess ? r.out : r.err, l.said)) << l.named << ": " << r.out << r.err;
  }

  // A new name is stored as CP437, counted in characters, and found again.
  const std::string zoe = "Zo\u00eb \u00d1and\u00fa";
  Result renamed = Sysop()({"rename", d, "Bob", zoe});
  ASSERT_EQ(renamed.code, kSysopExitSuccess) << renamed.err;
  EXPECT_TRUE(Has(renamed.out, " to " + zoe + "; ")) << renamed.out;
  EXPECT_EQ(ReadWorld(d).players[1].Name, "Zo\x89 \xa5" "and\xa3");
  EXPECT_TRUE(Has(Sysop()({"show", d, zoe}).out, "Record            : 1\n"));
  const std::vector<uint8_t> before = ReadBytes(dir.File(kPlayerFileName));
  std::string thirtyOne;
  for (int i = 0; i < 31; ++i) thirtyOne += "\u00e9";
  const std::pair<std::string, std::string> refused[] = {
      {"Chlo\u00e9 \u20ac", "the new name holds '\u20ac' (U+20AC), which the game's character set, CP437, lacks"},
      {"\U0001F600", "the new name holds '\U0001F600' (U+1F600), which the game's character set, CP437, lacks"},
      {"Ren\xe9", "the new name is not UTF-8"},  // Latin-1, say
      {thirtyOne, "the new name must be 1 to 30 characters, not 31"},
  };
  for (const auto& [name, why] : refused) {
    Result r = Sysop()({"rename", d, "Cat", name});
    EXPECT_EQ(r.code, kSysopExitUsage) << why;
    EXPECT_EQ(r.err, "gravlok-sysop: " + why + " (see gravlok-sysop rename --help)\n");
  }
  EXPECT_EQ(ReadBytes(dir.File(kPlayerFileName)), before) << "nothing written";

  Result deleted = Sysop()({"delete", d, "Ren\u00e9e Bell", "--yes"});
  ASSERT_EQ(deleted.code, kSysopExitSuccess) << deleted.err;
  EXPECT_EQ(ReadWorld(d).players[0].PlayerNo, -1);
  EXPECT_TRUE(Sound(dir));
}

TEST(SysopPlayers, BadCommandLinesAreOneLineAndExitTwo) {
  TempDir dir;
  WriteSmallWorld(dir);
  const std::vector<std::string> bad[] = {
      {"players"},
      {"players", dir.path(), "--yes"},
      {"show", dir.path()},
      {"show", dir.path(), "Ann", "Bob"},
      {"again", dir.path(), "Ann", "--wait"},
      {"again", dir.path(), "Ann", "--wait", "soon"},
      {"delete", dir.path(), "Ann", "--yes", "--yes"},
      {"purge", dir.path()},
      {"purge", dir.path(), "--days", "0"},
      {"purge", dir.path(), "--days", "-3"},
      {"delete", dir.path(), "Ann"},  // no terminal to ask and no --yes
      {"purge", dir.path(), "--days", "1"},
  };
  const std::vector<uint8_t> players = ReadBytes(dir.File(kPlayerFileName));
  for (const std::vector<std::string>& args : bad) {
    Result r = Sysop()(args);
    std::string line = args[0] + " " + (args.size() > 2 ? args.back() : "");
    EXPECT_EQ(r.code, kSysopExitUsage) << line;
    EXPECT_EQ(SplitLines(r.err).size(), 1u) << line << ": " << r.err;
    EXPECT_TRUE(Has(r.err, "--help")) << r.err;
  }
  EXPECT_EQ(ReadBytes(dir.File(kPlayerFileName)), players);

  // A failure is exit 1 and names the file and the reason.
  std::filesystem::remove(dir.File(kCourierFileName));
  Result missing = Sysop()({"show", dir.path(), "Ann"});
  EXPECT_EQ(missing.code, kSysopExitFailure);
  EXPECT_EQ(missing.err,
            "gravlok-sysop: cannot read the world in " + dir.path() + ": Runtime error 2 (open courrier.dat)\n");
  Result stopped = Sysop()({"delete", dir.path(), "Ann", "--yes"});
  EXPECT_EQ(stopped.code, kSysopExitFailure);
  EXPECT_TRUE(Has(stopped.err, "delete in " + dir.path() + " stopped: Runtime error 2 (open courrier.dat)"))
      << stopped.err;
  EXPECT_EQ(ReadBytes(dir.File(kPlayerFileName)), players);

  Result help = Sysop()({"purge", "--help"});
  EXPECT_EQ(help.code, kSysopExitSuccess);
  EXPECT_TRUE(Has(help.out, "Usage: gravlok-sysop purge DIR --days N [--yes] [--wait SECONDS]")) << help.out;
  std::ostringstream out, err;
  EXPECT_EQ(RunSysop({"--help"}, out, err), kSysopExitSuccess);
  for (const char* c : {"players DIR", "show DIR PLAYER", "again DIR PLAYER", "delete DIR PLAYER", "purge DIR"})
    EXPECT_TRUE(Has(out.str(), std::string("gravlok-sysop ") + c)) << c;
}

TEST(SysopPlayers, DayBeforeCrossesMonthAndYearStarts) {
  struct Case {
    Date day;
    Date before;
  };
  const Case cases[] = {
      {{2026, 3, 15}, {2026, 3, 14}}, {{2026, 3, 1}, {2026, 2, 28}}, {{2024, 3, 1}, {2024, 2, 29}},
      {{2026, 1, 1}, {2025, 12, 31}}, {{2026, 5, 1}, {2026, 4, 30}}, {{2100, 3, 1}, {2100, 2, 28}},
  };
  for (const Case& c : cases) {
    std::optional<Date> got = DayBefore(c.day);
    ASSERT_TRUE(got) << c.day.year << "-" << c.day.month << "-" << c.day.day;
    EXPECT_EQ(got->year, c.before.year);
    EXPECT_EQ(got->month, c.before.month);
    EXPECT_EQ(got->day, c.before.day);
  }
  EXPECT_FALSE(DayBefore({2026, 2, 30}));
  EXPECT_FALSE(DayBefore({2026, 13, 1}));
  EXPECT_EQ(DaysSince(2026, 1, 1, {2026, 3, 2}), 60);
  EXPECT_EQ(DaysSince(2026, 3, 3, {2026, 3, 2}), -1);
  EXPECT_FALSE(DaysSince(0, 0, 0, {2026, 3, 2}));
}

TEST(SysopPlayers, AgainSetsTodaysVisitToYesterdayOnly) {
  TempDir dir;
  SmallWorld w;
  w.players[1].LastYear = 2026;  // Bob played today, 1 March
  w.players[1].LastMonth = 3;
  w.players[1].LastDay = 1;
  WriteSmallWorld(dir, w);
  Sysop sysop;
  sysop.today = {2026, 3, 1};
  const std::vector<uint8_t> before = ReadBytes(dir.File(kPlayerFileName));

  Result ann = sysop({"again", dir.path(), "Ann"});
  EXPECT_EQ(ann.code, kSysopExitSuccess);
  EXPECT_TRUE(Has(ann.out, "has not played today (last visit 2026-01-01); he may play already")) << ann.out;
  EXPECT_EQ(ReadBytes(dir.File(kPlayerFileName)), before);

  Result bob = sysop({"again", dir.path(), "Bob"});
  EXPECT_EQ(bob.code, kSysopExitSuccess) << bob.err;
  EXPECT_EQ(bob.out, "player 1 (Bob, known as Bob) may play again today (last visit set to 2026-02-28).\n");
  std::vector<uint8_t> expected = before;
  PlayerRecord b = w.players[1];
  b.LastMonth = 2;
  b.LastDay = 28;
  std::vector<uint8_t> record = EncodePlayer(b);
  std::copy(record.begin(), record.end(), expected.begin() + kPlayerRecordSize);
  EXPECT_EQ(ReadBytes(dir.File(kPlayerFileName)), expected) << "Bob's date and nothing else";
  EXPECT_TRUE(Sound(dir));
}

// What a deleted player's record, cities, link, missions and messages look
// like afterwards, whoever else stays.
void ExpectGone(const WorldOnDisk& disk, int16_t no) {
  PlayerRecord free;
  free.PlayerNo = -1;
  EXPECT_EQ(disk.players[static_cast<size_t>(no)], free);
  for (const CityRecord& c : disk.cities) EXPECT_NE(c.Defender, no) << "city " << c.CityNo;
  for (const MessageRecord& m : disk.messages)
    if (m.Recipient == no) {
      EXPECT_EQ(m.Unread, 0) << m.Text;
    }
}

TEST(SysopPlayers, DeleteReleasesCitiesLinkMissionsAndMessages) {
  struct Case {
    const char* named;
    int16_t no;
    std::vector<int16_t> city3;  // who stays parked in city 3, head first
    std::string said;
  };
  const Case cases[] = {
      {"Ann", 0, {1},
       "Deleted player 0 (Ann, known as Ann): taken out of city 3's list, 1 city released, 2 missions freed, "
       "2 unread messages marked read.\n"},
      {"Bob", 1, {0},
       "Deleted player 1 (Bob, known as Bob): taken out of city 3's list, 0 cities released, 0 missions freed, "
       "1 unread message marked read.\n"},
      {"Cat", 3, {1, 0},
       "Deleted player 3 (Cat, known as Cat): 0 cities released, 0 missions freed, 0 unread messages marked "
       "read.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    TempDir dir;
    SmallWorld w;
    WriteSmallWorld(dir, w);
    const WorldOnDisk before = ReadWorld(dir.path());
    Result r = Sysop()({"delete", dir.path(), c.named, "--yes"});
    ASSERT_EQ(r.code, kSysopExitSuccess) << r.err;
    EXPECT_EQ(r.out, c.said);
    EXPECT_TRUE(Sound(dir));
    WorldOnDisk after = ReadWorld(dir.path());
    ExpectGone(after, c.no);
    for (size_t i = 0; i < w.players.size(); ++i)
      if (static_cast<int16_t>(i) != c.no) {
        EXPECT_EQ(after.players[i], before.players[i]) << "player " << i;
      }
    for (size_t m = 0; m < after.messages.size(); ++m)
      if (before.messages[m].Recipient != c.no) {
        EXPECT_EQ(after.messages[m], before.messages[m]);
      }
    std::vector<int16_t> parked;
    for (int16_t n = after.cities[2].OccupantHead; n != 0; n = after.links[static_cast<size_t>(n)].Next)
      parked.push_back(after.links[static_cast<size_t>(n)].Player);
    EXPECT_EQ(parked, c.city3);
    EXPECT_FALSE(std::filesystem::exists(dir.File(kVisitNoteFileName)));
  }

  // On a terminal it asks, and only a yes deletes.
  TempDir dir;
  WriteSmallWorld(dir);
  const std::vector<uint8_t> players = ReadBytes(dir.File(kPlayerFileName));
  Sysop asked;
  asked.terminal = true;
  for (const char* answer : {"", "n\n", "no\n", "x"}) {
    asked.typed = answer;
    Result r = asked({"delete", dir.path(), "Ann"});
    EXPECT_EQ(r.code, kSysopExitSuccess);
    EXPECT_EQ(r.out, "Delete player 0 (Ann, known as Ann) from " + dir.path() + "? [y/N] Nothing deleted.\n");
  }
  EXPECT_EQ(ReadBytes(dir.File(kPlayerFileName)), players);
  asked.typed = " y\n";
  EXPECT_EQ(asked({"delete", dir.path(), "Ann"}).code, kSysopExitSuccess);
  ExpectGone(ReadWorld(dir.path()), 0);

  // A world with a fault is left alone until it is repaired.
  SmallWorld damaged;
  damaged.City(11).DefenseHenchmen = 2;
  WriteSmallWorld(dir, damaged);
  const std::vector<uint8_t> map = ReadBytes(dir.File(kMapFileName));
  Result refused = Sysop()({"delete", dir.path(), "Bob", "--yes"});
  EXPECT_EQ(refused.code, kSysopExitFailure);
  EXPECT_TRUE(Has(refused.err, "has 1 fault; nothing was changed")) << refused.err;
  EXPECT_EQ(ReadBytes(dir.File(kMapFileName)), map);
}

TEST(SysopPlayers, PurgeDeletesThoseAwayTheDaysOrLonger) {
  TempDir dir;
  SmallWorld w;
  auto visited = [&w](size_t p, int16_t month, int16_t day) {
    w.players[p].LastMonth = month;
    w.players[p].LastDay = day;
  };
  visited(1, 2, 1);  // Bob: 29 days ago, exactly the limit; Ann was in city 3's list with him
  visited(4, 2, 2);  // Dan: 28 days ago
  w.players.push_back(testing::ReturningPlayer(5, "Eve", 7));
  w.players[5].LastMonth = 0;  // no date: kept, and said so
  w.City(7).OccupantHead = 4;
  w.links[4] = {5, 3};
  w.joinHeader.FreeHead = 0;
  WriteSmallWorld(dir, w);
  ASSERT_TRUE(Sound(dir));

  // Without --yes and a terminal it names who would go and deletes nobody.
  const std::vector<uint8_t> players = ReadBytes(dir.File(kPlayerFileName));
  Result dry = Sysop()({"purge", dir.path(), "--days", "29"});
  EXPECT_EQ(dry.code, kSysopExitUsage);
  EXPECT_EQ(dry.out,
            "  player 0 (Ann, known as Ann), last visit 2026-01-01\n"
            "  player 1 (Bob, known as Bob), last visit 2026-02-01\n"
            "  player 3 (Cat, known as Cat), last visit 2026-01-01\n");
  EXPECT_EQ(ReadBytes(dir.File(kPlayerFileName)), players);

  Result r = Sysop()({"purge", dir.path(), "--days", "29", "--yes"});
  ASSERT_EQ(r.code, kSysopExitSuccess) << r.err;
  std::vector<std::string> lines = SplitLines(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_TRUE(Has(lines[0], "Deleted player 0 (Ann, known as Ann): taken out of city 3's list, 1 city released"))
      << lines[0];
  EXPECT_EQ(lines[1], "Deleted player 1 (Bob, known as Bob): taken out of city 3's list, 0 cities released, "
                      "0 missions freed, 1 unread message marked read. Last visit 2026-02-01.");
  EXPECT_TRUE(Has(lines[2], "Deleted player 3 (Cat, known as Cat)")) << lines[2];
  EXPECT_EQ(lines[3], "Purged 3 players from " + dir.path() + ".");
  EXPECT_EQ(r.err, "gravlok-sysop: kept player 5 (Eve, known as Eve): his last visit 2026-00-01 is no date\n");
  EXPECT_TRUE(Sound(dir));
  WorldOnDisk after = ReadWorld(dir.path());
  for (int gone : {0, 1, 3}) ExpectGone(after, static_cast<int16_t>(gone));
  EXPECT_EQ(after.players[4], w.players[4]);
  EXPECT_EQ(after.players[5], w.players[5]);
  EXPECT_EQ(after.cities[2].OccupantHead, 0) << "city 3's list is empty";
  EXPECT_EQ(after.cities[6].OccupantHead, 4) << "Eve and Dan stay parked in city 7";
  EXPECT_EQ(after.links[4], (OccupantLink{5, 3}));

  Result none = Sysop()({"purge", dir.path(), "--days", "29", "--yes"});
  EXPECT_EQ(none.code, kSysopExitSuccess);
  EXPECT_TRUE(Has(none.out, "No player in " + dir.path() + " last visited 29 or more days ago.")) << none.out;
}

TEST(SysopPlayers, WritersRefuseWhileAVisitHoldsTheLockAndWaitWhenAsked) {
  TempDir dir;
  WriteSmallWorld(dir);
  const std::vector<uint8_t> players = ReadBytes(dir.File(kPlayerFileName));
  VisitLockAttempt visit = TryLockVisit(dir.path(), 2);
  ASSERT_TRUE(visit.Acquired());
  const std::vector<std::string> writers[] = {
      {"again", dir.path(), "Ann"},
      {"delete", dir.path(), "Ann", "--yes"},
      {"purge", dir.path(), "--days", "1", "--yes"},
  };
  for (const std::vector<std::string>& args : writers) {
    Result r = Sysop()(args);
    EXPECT_EQ(r.code, kSysopExitFailure) << args[0];
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(Has(r.err, "a visit is in progress in " + dir.path() + " (node 2)")) << r.err;
  }
  EXPECT_EQ(ReadBytes(dir.File(kPlayerFileName)), players);
  // The readers read on, and say the caller's record may be behind.
  Result list = Sysop()({"players", dir.path()});
  EXPECT_EQ(list.code, kSysopExitSuccess);
  EXPECT_TRUE(Has(list.err, "a visit is in progress")) << list.err;

  std::thread ends([&visit] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    visit.lock.Release();
  });
  Result waited = Sysop()({"delete", dir.path(), "Ann", "--yes", "--wait", "10"});
  ends.join();
  EXPECT_EQ(waited.code, kSysopExitSuccess) << waited.err;
  ExpectGone(ReadWorld(dir.path()), 0);
  EXPECT_TRUE(TryLockVisit(dir.path(), 1).Acquired()) << "the lock is let go";
}

// A node's lock as a visit that shares the world holds it, its file naming
// the caller (and his record, once he has one); let go, it is what a
// killed visit leaves.
std::unique_ptr<LockFile> NodeVisit(const TempDir& dir, int node, const std::string& note, bool live = true) {
  PosixFileSystem files(dir.path());
  int err = 0;
  std::unique_ptr<LockFile> f = files.OpenLock(NodeLockName(node), &err);
  EXPECT_TRUE(f) << err;
  if (!f) return f;
  EXPECT_EQ(f->Lock(LockMode::kExclusive, false), 0);
  EXPECT_TRUE(f->WriteNote(note));
  if (!live) f->Unlock();
  return f;
}

// Visits that share the world let its lock go between their commands:
// again, delete and rename run between them but not on the player a visit
// plays (nor rename to the name a caller logs in under); purge, which
// takes many players, keeps out while any visit is in progress, and each
// waits for its visit when asked.
TEST(SysopPlayers, BesideSharingVisitsOnlyThePlayingPlayerIsKeptOut) {
  TempDir dir;
  SmallWorld w;
  w.players[1].LastYear = 2026;  // Bob played today
  w.players[1].LastMonth = 3;
  w.players[1].LastDay = 2;
  WriteSmallWorld(dir, w);
  const std::string d = dir.path();
  std::unique_ptr<LockFile> ann = NodeVisit(dir, 3, "name Ann\nplayer 0\n");
  std::unique_ptr<LockFile> zed = NodeVisit(dir, 4, "name Zed\n");  // logging in, no record yet
  const std::vector<uint8_t> players = ReadBytes(dir.File(kPlayerFileName));
  const std::string annPlays = "gravlok-sysop: player 0 (Ann, known as Ann) is playing on node 3 in " + d;
  const std::string later = "; nothing changed: try again when his visit is over, or wait for it with --wait SECONDS\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case refused[] = {
      {{"again", d, "Ann"}, annPlays + later},
      {{"delete", d, "0", "--yes"}, annPlays + later},
      {{"rename", d, "ann", "Annie"}, annPlays + ", and his visit would write his old name back" + later},
      {{"rename", d, "Bob", "Zed"}, "gravlok-sysop: a caller named 'Zed' is playing on node 4 in " + d + later},
      {{"purge", d, "--days", "1", "--yes"}, "gravlok-sysop: a visit is in progress in " + d + " (node "},
  };
  for (const Case& c : refused) {
    Result r = Sysop()(c.args);
    EXPECT_EQ(r.code, kSysopExitFailure) << c.args[0];
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(Has(r.err, c.err)) << r.err;
  }
  EXPECT_EQ(ReadBytes(dir.File(kPlayerFileName)), players);

  EXPECT_EQ(Sysop()({"again", d, "Bob"}).code, kSysopExitSuccess);
  EXPECT_EQ(Sysop()({"rename", d, "Bob", "Robert"}).code, kSysopExitSuccess);
  EXPECT_EQ(Sysop()({"delete", d, "Dan", "--yes"}).code, kSysopExitSuccess);
  WorldOnDisk now = ReadWorld(d);
  EXPECT_EQ(now.players[1].Name, "Robert");
  EXPECT_EQ(now.players[1].LastDay, 1) << "Bob may play again";
  ExpectGone(now, 4);
  EXPECT_EQ(now.players[0], w.players[0]) << "Ann as her visit left her";

  std::thread ends([&ann] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ann->Unlock();
  });
  Result waited = Sysop()({"delete", d, "Ann", "--yes", "--wait", "10"});
  ends.join();
  EXPECT_EQ(waited.code, kSysopExitSuccess) << waited.err;
  ExpectGone(ReadWorld(d), 0);
  EXPECT_TRUE(Sound(dir));
}

// A visit that shares the world holds its lock for one command at a time,
// naming no node: a command beside it waits that moment out, where a
// writer of the whole world refuses a held lock.
TEST(SysopPlayers, ACommandBesideVisitsWaitsOutAVisitsCommand) {
  TempDir dir;
  WriteSmallWorld(dir);
  PosixFileSystem files(dir.path());
  int err = 0;
  std::unique_ptr<LockFile> world = files.OpenLock(kVisitLockFile, &err);
  ASSERT_TRUE(world) << err;
  ASSERT_EQ(world->Lock(LockMode::kExclusive, false), 0);
  EXPECT_EQ(Sysop()({"purge", dir.path(), "--days", "1", "--yes"}).code, kSysopExitFailure);
  std::thread command([&world] {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    world->Unlock();
  });
  Sysop sysop;
  sysop.today = {2026, 1, 1};
  Result r = sysop({"again", dir.path(), "Bob"});
  command.join();
  EXPECT_EQ(r.code, kSysopExitSuccess) << r.err;
  EXPECT_TRUE(Has(r.out, "may play again today")) << r.out;
}

// A player whose visit runs, or was killed, stands in no city's list: a
// delete of another goes on beside him, where the same gap in the lists
// with no visit to explain it is a fault that stops it. The delete of the
// killed visit's player clears its node's file, so that no start parks the
// newcomer given his record after him.
TEST(SysopPlayers, DeleteBesideAPlayerOutOfTheListsForHisVisit) {
  SmallWorld w;
  w.City(3).OccupantHead = 1;  // Bob out of city 3's list, as at his login
  for (const char* how : {"none", "live", "killed"}) {
    SCOPED_TRACE(how);
    TempDir dir;
    WriteSmallWorld(dir, w);
    const std::string h = how;
    std::unique_ptr<LockFile> bob;
    if (h != "none") bob = NodeVisit(dir, 5, "name Bob\nplayer 1\n", h == "live");
    Result r = Sysop()({"delete", dir.path(), "Ann", "--yes"});
    if (h == "none") {
      EXPECT_EQ(r.code, kSysopExitFailure);
      EXPECT_TRUE(Has(r.err, "has 1 fault; nothing was changed")) << r.err;
      continue;
    }
    EXPECT_EQ(r.code, kSysopExitSuccess) << r.err;
    ExpectGone(ReadWorld(dir.path()), 0);
    if (h == "killed") {
      EXPECT_EQ(Sysop()({"delete", dir.path(), "Bob", "--yes"}).code, kSysopExitSuccess);
      EXPECT_EQ(ReadBytes(dir.File(NodeLockName(5))), std::vector<uint8_t>{});
    }
  }
}

// A delete stopped at any one of its writes (a full disk, a kill) is undone
// or done whole once the next writer has finished what it left (its journal):
// the world is sound and Ann wholly there or wholly gone. A delete after it
// goes through.
TEST(SysopPlayers, DeleteStoppedAtAnyWriteIsUndoneOrDoneWhole) {
  int writes = 0;
  {
    TempDir dir;
    WriteSmallWorld(dir);
    FailingCalls counting;
    counting.Arm(FailingCalls::Kind::kWrite, std::numeric_limits<int>::max(), EIO);
    Sysop sysop;
    sysop.calls = &counting;
    ASSERT_EQ(sysop({"delete", dir.path(), "Ann", "--yes"}).code, kSysopExitSuccess);
    writes = counting.Seen();
  }
  ASSERT_GE(writes, 8);
  TempDir untouched;
  WriteSmallWorld(untouched);
  for (int n = 1; n <= writes; ++n) {
    SCOPED_TRACE("write " + std::to_string(n) + " of " + std::to_string(writes) + " fails");
    TempDir dir;
    WriteSmallWorld(dir);
    FailingCalls calls;
    calls.Arm(FailingCalls::Kind::kWrite, n, ENOSPC);
    Sysop sysop;
    sysop.calls = &calls;
    Result r = sysop({"delete", dir.path(), "Ann", "--yes"});
    EXPECT_EQ(r.code, kSysopExitFailure);
    EXPECT_TRUE(Has(r.err, "delete in " + dir.path() + " stopped: Runtime error 101")) << r.err;
    calls.Disarm();

    PosixFileSystem disk(dir.path());
    RecoverWorld(disk);
    EXPECT_TRUE(Sound(dir));
    const WorldOnDisk w = ReadWorld(dir.path());
    if (w.players[0].PlayerNo == 0) {
      EXPECT_EQ(w.players, ReadWorld(untouched.path()).players) << "not begun: as before it";
      EXPECT_EQ(w.cities, ReadWorld(untouched.path()).cities);
      EXPECT_EQ(Sysop()({"delete", dir.path(), "Ann", "--yes"}).code, kSysopExitSuccess);
    }
    EXPECT_TRUE(Sound(dir));
    ExpectGone(ReadWorld(dir.path()), 0);
  }
}

// The installed program: no terminal on its standard input and no --yes.
TEST(SysopPlayers, ProgramRefusesToDeleteWithoutATerminalOrYes) {
  TempDir dir;
  WriteSmallWorld(dir);
  auto run = [&](const std::string& args) {
    std::string cmd = std::string("'") + GRAVLOK_SYSOP_PATH + "' " + args + " </dev/null >/dev/null 2>&1";
    int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  const std::string d = " '" + dir.path() + "'";
  EXPECT_EQ(run("delete" + d + " Ann"), kSysopExitUsage);
  EXPECT_EQ(ReadWorld(dir.path()).players[0].PlayerNo, 0);
  EXPECT_EQ(run("players" + d), kSysopExitSuccess);
  EXPECT_EQ(run("delete" + d + " Ann --yes"), kSysopExitSuccess);
  EXPECT_EQ(ReadWorld(dir.path()).players[0].PlayerNo, -1);
}

TEST(SysopPlayers, RenameTakesOnlyANameNobodyElseAnswersTo) {
  TempDir dir;
  SmallWorld w;
  w.players[1].Alias = "Robbie";  // Bob, known as Robbie
  WriteSmallWorld(dir, w);
  const std::string d = dir.path();
  const std::vector<uint8_t> before = ReadBytes(dir.File(kPlayerFileName));
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  const Case refused[] = {
      {{"rename", d, "Ann", "Dan"}, kSysopExitFailure,
       "gravlok-sysop: 'Dan' is taken in " + d + " by player 4 (Dan, known as Dan); nothing changed\n"},
      {{"rename", d, "Ann", "dAN"}, kSysopExitFailure, "'dAN' is taken in " + d + " by player 4 (Dan"},
      {{"rename", d, "Ann", "robbie"}, kSysopExitFailure, "'robbie' is taken in " + d + " by player 1 (Bob, known as Robbie)"},
      {{"rename", d, "0", "Cat"}, kSysopExitFailure, "by player 3 (Cat"},  // destroyed, but his record is in use
      {{"rename", d, "Zed", "Zoe"}, kSysopExitFailure, "no player in " + d + " is called 'Zed'"},
      {{"rename", d, "Ann", ""}, kSysopExitUsage, "rename needs a new name"},
      {{"rename", d, "Ann", std::string(31, 'x')}, kSysopExitUsage, "the new name must be 1 to 30 characters, not 31"},
      {{"rename", d, "Ann", "Ann "}, kSysopExitUsage, "starts or ends with a blank"},
      {{"rename", d, "Ann", "A\x1b[2J"}, kSysopExitUsage, "holds a control character"},
  };
  for (const Case& c : refused) {
    Result r = Sysop()(c.args);
    EXPECT_EQ(r.code, c.code) << c.args[3];
    EXPECT_TRUE(Has(r.err, c.err)) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(ReadBytes(dir.File(kPlayerFileName)), before) << "nothing written";

  {
    VisitLockAttempt visit = TryLockVisit(d, 2);
    ASSERT_TRUE(visit.Acquired());
    Result busy = Sysop()({"rename", d, "Ann", "Annie Hall"});
    EXPECT_EQ(busy.code, kSysopExitFailure);
    EXPECT_TRUE(Has(busy.err, "a visit is in progress in " + d + " (node 2)")) << busy.err;
    EXPECT_EQ(ReadBytes(dir.File(kPlayerFileName)), before);
  }

  // Her own name in another case is hers to take; so is a free one.
  for (const std::string& name : {std::string("ANN"), std::string("Annie Hall")}) {
    Result r = Sysop()({"rename", d, "0", name});
    ASSERT_EQ(r.code, kSysopExitSuccess) << r.err;
    EXPECT_TRUE(Has(r.out, "Renamed player 0 (")) << r.out;
    EXPECT_TRUE(Has(r.out, " to " + name + "; the door now logs him in by that name.\n")) << r.out;
  }
  std::vector<PlayerRecord> now = ReadWorld(d).players;
  PlayerRecord expected = w.players[0];
  expected.Name = "Annie Hall";
  EXPECT_EQ(EncodePlayer(now[0]), EncodePlayer(expected)) << "only the name changed";
  for (size_t n = 1; n < now.size(); ++n) EXPECT_EQ(EncodePlayer(now[n]), EncodePlayer(w.players[n])) << n;
  EXPECT_TRUE(Has(Sysop()({"show", d, "annie hall"}).out, "Record            : 0\n"));
  EXPECT_TRUE(Sound(dir));
}

}  // namespace
}  // namespace gravlok
