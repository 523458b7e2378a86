// Every change the sysop makes with his tool is a line of gravlok.log, in
// the log's own form, naming who ran the tool.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "files/file_names.h"
#include "files/options_file.h"
#include "platform/clock.h"
#include "platform/visit_log.h"
#include "support/fakes.h"
#include "support/rig.h"
#include "support/small_world.h"
#include "support/sysop_cli.h"

namespace gravlok {
namespace {

using testing::CliResult;
using testing::RunSysopProgram;
using testing::SmallWorld;
using testing::TempDir;
using testing::WriteBytes;

// A log that does not exist yet cannot be read and gives an empty list, so a count taken before
// the first command is 0.
std::vector<std::string> LogLines(const std::string& dir) {
  std::ifstream in(dir + "/" + kVisitLogFile);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// "YYYY-MM-DDTHH:MM:SS " and the rest of the line.
std::string AfterStamp(const std::string& line) {
  // In this shape "d" stands for a digit and the other characters for themselves, so the stamp
  // takes 20 characters with its closing space.
  const std::string shape = "dddd-dd-ddTdd:dd:dd ";
  // A line without a proper stamp comes back with "no stamp: " before it. It then fails the
  // caller's comparison and the whole line is shown in the failure.
  if (line.size() < shape.size()) return "no stamp: " + line;
  for (size_t i = 0; i < shape.size(); ++i) {
    // The cast is needed because isdigit is undefined for negative values, which a plain char may
    // hold for bytes above 127.
    bool ok = shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0 : line[i] == shape[i];
    if (!ok) return "no stamp: " + line;
  }
  return line.substr(shape.size());
}

TEST(SysopLog, EachWritingCommandLogsWhatItChangedAndWho) {
  TempDir t, world;
  // The first init makes this directory itself. The other commands share the prepared world in
  // dir.
  const std::string fresh = t.path() + "/fresh";
  const std::string dir = world.path();
  // The installed program goes by the real date, so the players' visits are set from the system
  // clock: again needs a player who came today, and purge must find nobody but Dan away for 30
  // days.
  const Date today = SystemClock().Today();
  SmallWorld w;
  w.City(8).Defender = 2;  // a Defender with no force: repair clears him
  for (PlayerRecord& p : w.players) {
    p.LastYear = today.year;
    p.LastMonth = today.month;
    p.LastDay = today.day;
  }
  w.players[4].LastYear = 2000;  // Dan has been away for years
  w.players[4].LastMonth = 1;
  w.players[4].LastDay = 1;
  w.WriteTo(world);
  GameOptions o;
  // The stored 100 is what the set command must report as the old value, "(was 100)".
  o.TurnsPerDay = 100;
  WriteBytes(dir + "/" + kOptionsFileName, EncodeOptions(o));
  const std::vector<std::string> jane = {"USER=jane"};

  struct Case {
    std::vector<std::string> args;
    std::string where;
    std::vector<std::string> lines;  // after "sysop jane: "; empty: the start of the only line
  };
  // The cases run in this order on purpose. repair comes before delete and purge, since delete
  // refuses a world with a fault, and reset comes last because it removes all players. The second
  // init, given no --turns, goes to 100 and does not keep the 90 of the first.
  const Case cases[] = {
      {{"init", fresh, "--seed", "7", "--turns", "90"}, fresh, {"init: a new world, seed 7, 90 turns a day"}},
      {{"init", fresh, "--seed", "8", "--force"}, fresh, {"init --force: a new world, seed 8, 100 turns a day"}},
      {{"repair", dir}, dir, {}},
      {{"set", dir, "--turns", "150"}, dir, {"set: 150 turns a day (was 100)"}},
      {{"again", dir, "Ann"}, dir, {"again: Ann (player 0) may play again today"}},
      {{"rename", dir, "Bob", "Robert"}, dir, {"rename: Bob (player 1) to Robert"}},
      {{"delete", dir, "Cat", "--yes"}, dir, {"delete: Cat (player 3)"}},
      {{"purge", dir, "--days", "30", "--yes"}, dir, {"purge: Dan (player 4), last visit 2000-01-01"}},
      {{"reset", dir, "--seed", "5", "--yes"}, dir, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    // Counting first lets the test look at the new lines alone. It also requires the log to grow,
    // so init --force must keep the lines already in it.
    const size_t before = LogLines(c.where).size();
    CliResult r = RunSysopProgram(c.args, std::nullopt, jane);
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> lines = LogLines(c.where);
    ASSERT_GT(lines.size(), before);
    std::vector<std::string> added(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end());
    for (const std::string& line : added) EXPECT_EQ(AfterStamp(line).rfind("sysop jane: " + c.args[0], 0), 0u) << line;
    // For repair and reset just the number of lines and their start are checked here. More of
    // their text is checked after the loop.
    if (c.lines.empty()) {
      EXPECT_EQ(added.size(), 1u);
      continue;
    }
    ASSERT_EQ(added.size(), c.lines.size());
    for (size_t i = 0; i < added.size(); ++i) EXPECT_EQ(AfterStamp(added[i]), "sysop jane: " + c.lines[i]);
  }
  const std::vector<std::string> lines = LogLines(dir);
  // repair was the first command on this world, and its line is still first after reset, so a new
  // season keeps the old log.
  EXPECT_EQ(AfterStamp(lines[0]).rfind("sysop jane: repair: ", 0), 0u) << lines[0];
  EXPECT_EQ(AfterStamp(lines.back()).rfind("sysop jane: reset: a new season, seed 5; all players removed; the last "
                                           "scoreboard kept as GRAVLOK.SCR.",
                                           0),
            0u)
      << lines.back();

  // What changes nothing logs nothing.
  const size_t count = lines.size();
  // Three commands that write nothing end in three different ways: a bad value exits 2, an unknown
  // player exits 1 and a reading command exits 0. The log must not grow for any of them.
  EXPECT_EQ(RunSysopProgram({"set", dir, "--turns", "0"}, std::nullopt, jane).code, 2);
  EXPECT_EQ(RunSysopProgram({"again", dir, "Zed"}, std::nullopt, jane).code, 1);
  EXPECT_EQ(RunSysopProgram({"status", dir}, std::nullopt, jane).code, 0);
  EXPECT_EQ(LogLines(dir).size(), count);
}

TEST(SysopLog, TheUserIsTheLoginNameElseTheAccounts) {
  TempDir t;
  // The last name in the order comes from the account that runs the test, so it is looked up and
  // not written out.
  const passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  struct Case {
    std::vector<std::string> env;
    std::string who;
  };
  // USER goes before LOGNAME, and LOGNAME before the account's name. An empty variable counts as
  // not set, or the line would name nobody.
  const Case cases[] = {
      {{"USER=jane", "LOGNAME=joe"}, "sysop jane: "},
      {{"USER=", "LOGNAME=joe"}, "sysop joe: "},
      {{"USER=", "LOGNAME="}, std::string("sysop ") + pw->pw_name + ": "},
  };
  for (const Case& c : cases) {
    // --force is needed because each case writes a new world over the one before.
    CliResult r = RunSysopProgram({"init", t.path(), "--seed", "1", "--force"}, std::nullopt, c.env);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(AfterStamp(LogLines(t.path()).back()), c.who + "init --force: a new world, seed 1, 100 turns a day");
  }
}

TEST(SysopLog, ASysopLineKeepsTheLogsForm) {
  TempDir t;
  // The clock stands still at this moment, so the stamps can be compared exactly.
  testing::FakeClock clock{2026, 12, 23, 16, 20, 0};
  VisitLog log(t.path(), clock);
  // A line break in the text becomes "?", so one event stays one line and a player's name cannot
  // start a line of its own. Blanks in the text are kept.
  log.WriteSysop("jane", "delete: Joe\nCaller (player 4)");
  // In the user's name blanks are replaced as well as control characters, so the name stays a
  // single word before the colon.
  log.WriteSysop("two words\x1b", "x");
  log.Write(2, "visit start: Jane Caller (socket)");
  EXPECT_FALSE(log.Failed());
  EXPECT_EQ(LogLines(t.path()), (std::vector<std::string>{"2026-12-23T16:20:00 sysop jane: delete: Joe?Caller (player 4)",
                                                         "2026-12-23T16:20:00 sysop two?words?: x",
                                                         "2026-12-23T16:20:00 node 2 visit start: Jane Caller (socket)"}));
}

}  // namespace
}  // namespace gravlok
