// The sysop's world commands: set, scores, status, init --force and reset,
// on small worlds, their files checked by bytes and by the world check.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "files/file_names.h"
#include "files/join_file.h"
#include "files/message_file.h"
#include "files/options_file.h"
#include "files/world_check.h"
#include "platform/visit_lock.h"
#include "score/scoreboard.h"
#include "support/rig.h"
#include "support/small_world.h"
#include "sysop/cli.h"
#include "sysop/world.h"
#include "sysop/world_commands.h"

namespace gravlok {
namespace {

namespace fs = std::filesystem;
using testing::FakeClock;
using testing::Opened;
using testing::ReadBytes;
using testing::SmallWorld;
using testing::TempDir;
using testing::VisitRig;
using testing::WriteBytes;

struct CliResult {
  int code;
  std::string out;
  std::string err;
};

CliResult Sysop(const std::vector<std::string>& args, Clock& clock, const std::string& typed = "", bool terminal = false) {
  std::istringstream in(typed);
  std::ostringstream out, err;
  SysopEnv env{clock, in, terminal};
  int code = RunWorldCommand(args, out, err, env);
  return {code, out.str(), err.str()};
}

std::string Text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

// Words 0 and 1 and a second record that no command may touch.
const std::vector<uint8_t> kOptions = {7, 0, 0xFE, 0xFF, 100, 0, 1, 2, 3, 4, 5, 6};

// A small sound world with options.dat, a message and an old scoreboard.
void WriteSmallWorld(const TempDir& dir) {
  SmallWorld().WriteTo(dir);
  WriteBytes(dir.File(kOptionsFileName), kOptions);
  MessageRecord m;
  m.Text = "hello";
  m.Recipient = 1;
  m.Unread = 1;
  WriteBytes(dir.File(kMessageFileName), EncodeMessage(m));
  WriteBytes(dir.File(kScoreboardFileName), {'o', 'l', 'd'});
}

std::vector<Finding> Check(const TempDir& dir) {
  Opened o(dir);
  return CheckWorld(o.Files());
}

std::string Findings(const std::vector<Finding>& findings) {
  std::string s;
  for (const Finding& f : findings) s += FindingLine(f) + "\n";
  return s;
}

TEST(SysopSet, WritesTheThirdWordAndKeepsTheRest) {
  TempDir dir;
  WriteSmallWorld(dir);
  FakeClock clock;
  CliResult r = Sysop({"set", dir.path(), "--turns", "32000"}, clock);
  EXPECT_EQ(r.code, kSysopExitSuccess) << r.err;
  EXPECT_EQ(r.out, "options.dat in " + dir.path() + ": 32000 turns a day (was 100).\n");
  std::vector<uint8_t> expected = kOptions;
  expected[4] = 0x00;  // 32000 = 0x7D00, little-endian
  expected[5] = 0x7D;
  EXPECT_EQ(ReadBytes(dir.File(kOptionsFileName)), expected);
  EXPECT_TRUE(TryLockVisit(dir.path(), 1).Acquired()) << "the lock is let go";

  struct Bad {
    std::vector<std::string> args;
    std::string err;
  };
  const Bad bad[] = {
      {{"set", dir.path()}, "set needs --turns N"},
      {{"set", dir.path(), "--turns", "0"}, "--turns must be a whole number from 1 to 32000, not '0'"},
      {{"set", dir.path(), "--turns", "32001"}, "not '32001'"},
      {{"set", dir.path(), "--turns", "1x"}, "not '1x'"},
      {{"set", dir.path(), "--turns", "5", "--turns", "6"}, "--turns given twice"},
      {{"set", "--turns", "5"}, "set needs a directory"},
      {{"set", dir.path(), "--force"}, "unknown option '--force' for set"},
  };
  for (const Bad& b : bad) {
    CliResult e = Sysop(b.args, clock);
    EXPECT_EQ(e.code, kSysopExitUsage) << e.err;
    EXPECT_NE(e.err.find(b.err), std::string::npos) << e.err;
    EXPECT_EQ(std::count(e.err.begin(), e.err.end(), '\n'), 1) << "one line: " << e.err;
  }
  EXPECT_EQ(ReadBytes(dir.File(kOptionsFileName)), expected) << "a bad command line writes nothing";

  WriteBytes(dir.File(kOptionsFileName), {1, 2, 3});
  CliResult torn = Sysop({"set", dir.path(), "--turns", "5"}, clock);
  EXPECT_EQ(torn.code, kSysopExitFailure);
  EXPECT_NE(torn.err.find("options.dat in " + dir.path() + " holds no whole record"), std::string::npos) << torn.err;
  fs::remove(dir.File(kOptionsFileName));
  CliResult missing = Sysop({"set", dir.path(), "--turns", "5"}, clock);
  EXPECT_EQ(missing.code, kSysopExitFailure);
  EXPECT_NE(missing.err.find("open options.dat in " + dir.path() + " failed: no such file"), std::string::npos)
      << missing.err;
}

TEST(SysopHelp, EveryWorldCommandHasItsOwn) {
  FakeClock clock;
  for (const char* command : {"set", "reset", "scores", "status"}) {
    CliResult r = Sysop({command, "--help"}, clock);
    EXPECT_EQ(r.code, kSysopExitSuccess) << command;
    EXPECT_NE(r.out.find(std::string("gravlok-sysop ") + command + " DIR"), std::string::npos) << r.out;
  }
  std::ostringstream out, err;
  EXPECT_EQ(RunSysop({"--help"}, out, err), kSysopExitSuccess);
  for (const char* line : {"gravlok-sysop reset DIR", "gravlok-sysop scores DIR", "gravlok-sysop status DIR"})
    EXPECT_NE(out.str().find(line), std::string::npos) << line;
}

// The bulletin's scoreboard is the file a quit writes, byte for byte.
TEST(SysopScores, SameBytesAsTheGameWritesAtAQuit) {
  VisitRig rig;
  rig.WriteWorld();
  rig.clock.Set(2027, 3, 3, 9, 5, 7);
  PlayerRecord elder = testing::ReturningPlayer(0, "Elder");
  elder.Money = 7000;
  rig.PutPlayer(elder);
  PlayerRecord dark = testing::ReturningPlayer(1, "Dark");
  dark.Alignment = -3;
  dark.Destroyed = 'Y';
  rig.PutPlayer(dark);
  rig.WriteDropFile("Newcomer");
  rig.Enrol("Tester");
  rig.console.keys.Type("q\ry\r");
  ASSERT_EQ(rig.Run(), 0);
  const std::vector<uint8_t> quit = rig.Bytes(kScoreboardFileName);
  ASSERT_NE(Text(quit).find("> Tester"), std::string::npos) << Text(quit);

  CliResult r = Sysop({"scores", rig.dir.path()}, rig.clock);
  EXPECT_EQ(r.code, kSysopExitSuccess) << r.err;
  EXPECT_EQ(r.out, Text(quit));

  const std::string out = rig.dir.File("bulletin/gravlok.ans");
  fs::create_directories(rig.dir.File("bulletin"));
  WriteBytes(out, {'o', 'l', 'd'});
  CliResult file = Sysop({"scores", rig.dir.path(), "--out", out}, rig.clock);
  EXPECT_EQ(file.code, kSysopExitSuccess) << file.err;
  EXPECT_EQ(file.out, "");
  EXPECT_EQ(ReadBytes(out), quit);
  EXPECT_EQ(rig.Bytes(kScoreboardFileName), quit) << "the game's own file is left alone";

  CliResult nowhere = Sysop({"scores", rig.dir.path(), "--out", rig.dir.File("none/x.ans")}, rig.clock);
  EXPECT_EQ(nowhere.code, kSysopExitFailure);
  EXPECT_NE(nowhere.err.find("x.ans"), std::string::npos) << nowhere.err;
}

TEST(SysopStatus, SummaryOfASmallWorld) {
  TempDir dir;
  WriteSmallWorld(dir);
  FakeClock clock;
  const std::string sizes =
      "  file sizes in bytes: options.dat 12, map.dat 35200, joinfile.dat 20, courrier.dat 60, player.dat 1775, "
      "smallmsg.msg 92, npc.dat 76\n";
  CliResult r = Sysop({"status", dir.path()}, clock);
  EXPECT_EQ(r.code, kSysopExitSuccess) << r.err;
  EXPECT_EQ(r.out, "World in " + dir.path() +
                       ":\n"
                       "  visit: none in progress\n"
                       "  players: 4 in use (1 destroyed), 1 free record\n"
                       "  turns a day: 100\n"
                       "  cities held by players: 1 of 1600\n"
                       "  gangs alive: 1 Rangers, 0 Nomads\n"
                       "  messages: 1 (1 unread)\n"
                       "  courier records: 3 carried, 1 free\n" +
                       sizes + "  check: sound\n");
  EXPECT_TRUE(TryLockVisit(dir.path(), 1).Acquired()) << "the lock is let go";

  {
    VisitLockAttempt visit = TryLockVisit(dir.path(), 3);
    ASSERT_TRUE(visit.Acquired());
    CliResult busy = Sysop({"status", dir.path()}, clock);
    EXPECT_EQ(busy.code, kSysopExitSuccess) << busy.err;
    EXPECT_NE(busy.out.find("  visit: in progress on node 3\n"), std::string::npos) << busy.out;
    EXPECT_NE(busy.out.find("  check: not run while a visit is in progress\n"), std::string::npos) << busy.out;
  }

  SmallWorld damaged;
  damaged.joinHeader.FreeHead = 0;  // a leak
  damaged.City(11).DefenseHenchmen = 2;  // a fault
  damaged.WriteTo(dir);
  CliResult found = Sysop({"status", dir.path()}, clock);
  EXPECT_NE(found.out.find("  check: 1 fault and 1 leak (gravlok-sysop check " + dir.path() + " lists them)\n"),
            std::string::npos)
      << found.out;

  fs::remove(dir.File(kGangFileName));
  CliResult missing = Sysop({"status", dir.path()}, clock);
  EXPECT_EQ(missing.code, kSysopExitFailure);
  EXPECT_NE(missing.err.find("open npc.dat in " + dir.path() + " failed: no such file"), std::string::npos)
      << missing.err;
}

TEST(SysopInit, ForceAlsoRemovesTheOldScoreboard) {
  TempDir dir;
  std::ostringstream out, err;
  ASSERT_EQ(RunSysop({"init", dir.path(), "--seed", "1"}, out, err), kSysopExitSuccess) << err.str();
  WriteBytes(dir.File(kScoreboardFileName), {'o', 'l', 'd'});
  EXPECT_EQ(RunSysop({"init", dir.path()}, out, err), kSysopExitFailure);
  EXPECT_TRUE(fs::exists(dir.File(kScoreboardFileName))) << "a refused init removes nothing";
  std::ostringstream forced;
  ASSERT_EQ(RunSysop({"init", dir.path(), "--force"}, forced, err), kSysopExitSuccess) << err.str();
  EXPECT_FALSE(fs::exists(dir.File(kScoreboardFileName)));
  EXPECT_NE(forced.str().find("Removed the old GRAVLOK.SCR."), std::string::npos) << forced.str();
}

// The new world files a seed gives, by name.
std::vector<uint8_t> BuiltFile(uint32_t seed, const char* name) {
  WorldOptions o;
  o.seed = seed;
  for (const WorldFile& f : BuildWorldFiles(o))
    if (f.name == name) return f.bytes;
  ADD_FAILURE() << name;
  return {};
}

TEST(SysopReset, ANewSeasonWithoutThePlayers) {
  TempDir dir;
  WriteSmallWorld(dir);
  FakeClock clock(2027, 4, 9, 23, 30, 0);
  const std::string lastScores = Sysop({"scores", dir.path()}, clock).out;
  ASSERT_NE(lastScores.find("> Ann"), std::string::npos);

  CliResult r = Sysop({"reset", dir.path(), "--seed", "9", "--yes"}, clock);
  ASSERT_EQ(r.code, kSysopExitSuccess) << r.err;
  EXPECT_NE(r.out.find("(seed 9), 100 turns a day"), std::string::npos) << r.out;
  EXPECT_EQ(Findings(Check(dir)), "");
  EXPECT_EQ(ReadBytes(dir.File(kOptionsFileName)), kOptions) << "options.dat is kept whole";
  EXPECT_EQ(ReadBytes(dir.File(kMapFileName)), BuiltFile(9, kMapFileName));
  EXPECT_EQ(ReadBytes(dir.File(kGangFileName)), BuiltFile(9, kGangFileName));
  EXPECT_EQ(ReadBytes(dir.File(kJoinFileName)), EncodeJoinHeader(JoinHeader{}));
  EXPECT_EQ(ReadBytes(dir.File(kCourierFileName)), BuiltFile(9, kCourierFileName));
  EXPECT_TRUE(ReadBytes(dir.File(kPlayerFileName)).empty());
  EXPECT_TRUE(ReadBytes(dir.File(kMessageFileName)).empty());
  EXPECT_FALSE(fs::exists(dir.File(kScoreboardFileName)));
  EXPECT_EQ(Text(ReadBytes(dir.File("GRAVLOK.SCR.2027-04-09"))), lastScores);

  // A second season the same day keeps the first one's archive.
  ASSERT_EQ(Sysop({"reset", dir.path(), "--yes"}, clock).code, kSysopExitSuccess);
  EXPECT_EQ(Text(ReadBytes(dir.File("GRAVLOK.SCR.2027-04-09"))), lastScores);
  EXPECT_TRUE(fs::exists(dir.File("GRAVLOK.SCR.2027-04-09.2")));
  EXPECT_NE(ReadBytes(dir.File(kMapFileName)), BuiltFile(9, kMapFileName)) << "a new seed without --seed";
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".new-"), std::string::npos) << "no staged file left";
}

TEST(SysopReset, AsksAtATerminalAndNeedsYesElsewhere) {
  TempDir dir;
  WriteSmallWorld(dir);
  const std::vector<uint8_t> map = ReadBytes(dir.File(kMapFileName));
  FakeClock clock;
  CliResult no = Sysop({"reset", dir.path()}, clock, "no\n", true);
  EXPECT_EQ(no.code, kSysopExitFailure);
  EXPECT_NE(no.out.find("Type yes to go on: Nothing changed."), std::string::npos) << no.out;
  CliResult script = Sysop({"reset", dir.path()}, clock, "yes\n", false);
  EXPECT_EQ(script.code, kSysopExitUsage);
  EXPECT_NE(script.err.find("give --yes when not at a terminal"), std::string::npos) << script.err;
  EXPECT_EQ(ReadBytes(dir.File(kMapFileName)), map);
  CliResult yes = Sysop({"reset", dir.path(), "--seed", "4"}, clock, "yes\n", true);
  EXPECT_EQ(yes.code, kSysopExitSuccess) << yes.err;
  EXPECT_EQ(ReadBytes(dir.File(kMapFileName)), BuiltFile(4, kMapFileName));
}

TEST(SysopReset, KeepPlayersRestartsThemAsNewPlayersFreeToPlayToday) {
  VisitRig rig;
  TempDir& dir = rig.dir;
  WriteSmallWorld(dir);
  CliResult r = Sysop({"reset", dir.path(), "--keep-players", "--seed", "5", "--yes"}, rig.clock);
  ASSERT_EQ(r.code, kSysopExitSuccess) << r.err;
  EXPECT_NE(r.out.find("4 players restarted in city 1."), std::string::npos) << r.out;
  EXPECT_EQ(Findings(Check(dir)), "") << "every restarted player parked in city 1";

  const SmallWorld before;
  int sides[2] = {};
  for (int16_t n = 0; n < 5; ++n) {
    SCOPED_TRACE(n);
    PlayerRecord p = rig.PlayerOnDisk(n);
    const PlayerRecord& was = before.players[static_cast<size_t>(n)];
    if (was.PlayerNo == -1) {
      EXPECT_EQ(p, PlayerRecord{}) << "a free record stays free";
      continue;
    }
    PlayerRecord expected;
    expected.PlayerNo = n;
    expected.Name = was.Name;
    expected.Alias = was.Alias;
    expected.Alignment = p.Alignment;
    expected.Henchmen = 10;
    expected.Motorcycles = 3;
    expected.Cars = 1;
    expected.EighteenWheelers = 1;
    expected.Money = 100;
    expected.TurnsLeft = 100;
    EXPECT_EQ(p, expected);
    ASSERT_TRUE(p.Alignment == 0 || p.Alignment == -1) << p.Alignment;
    ++sides[p.Alignment + 1];
  }
  EXPECT_EQ(rig.ParkedIn(1), (std::vector<int16_t>{4, 3, 1, 0}));
  const std::vector<uint8_t> players = rig.Bytes(kPlayerFileName);

  // The same seed replays the same season, sides and all.
  WriteSmallWorld(dir);
  ASSERT_EQ(Sysop({"reset", dir.path(), "--keep-players", "--seed", "5", "--yes"}, rig.clock).code, kSysopExitSuccess);
  EXPECT_EQ(rig.Bytes(kPlayerFileName), players);

  // Bob comes back the same day, as a returning player with his new fleet.
  VisitRig next(rig);
  next.WriteDropFile("Bob");
  next.console.keys.Type("q\ry\r");
  EXPECT_EQ(next.Run(), 0);
  EXPECT_EQ(next.ScreenText().find("already played today"), std::string::npos) << next.ScreenText();
  EXPECT_EQ(next.PlayerOnDisk(1).Henchmen, 10);
}

// A visit holds the world's lock: nothing that writes runs beside it.
TEST(SysopWorldCommands, RefuseWhileAVisitIsInProgress) {
  TempDir dir;
  WriteSmallWorld(dir);
  FakeClock clock;
  std::vector<std::vector<uint8_t>> before;
  for (const char* name : kWorldFileNames) before.push_back(ReadBytes(dir.File(name)));
  VisitLockAttempt visit = TryLockVisit(dir.path(), 2);
  ASSERT_TRUE(visit.Acquired());

  const std::vector<std::string> commands[] = {
      {"set", dir.path(), "--turns", "9"},
      {"reset", dir.path(), "--yes"},
      {"reset", dir.path(), "--yes", "--keep-players", "--wait", "1"},
  };
  for (const auto& args : commands) {
    CliResult r = Sysop(args, clock);
    EXPECT_EQ(r.code, kSysopExitFailure) << args[0];
    EXPECT_NE(r.err.find("in progress in " + dir.path() + " (node 2)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing changed"), std::string::npos) << r.err;
  }
  size_t i = 0;
  for (const char* name : kWorldFileNames) EXPECT_EQ(ReadBytes(dir.File(name)), before[i++]) << name;
  EXPECT_TRUE(fs::exists(dir.File(kScoreboardFileName)));

  visit.lock.Release();
  EXPECT_EQ(Sysop({"set", dir.path(), "--turns", "9", "--wait", "5"}, clock).code, kSysopExitSuccess);
}

}  // namespace
}  // namespace gravlok
