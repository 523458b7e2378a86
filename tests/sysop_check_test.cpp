// The sysop's check and repair commands: their lines, exit codes and the
// world's lock.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "files/file_names.h"
#include "platform/visit_lock.h"
#include "support/rig.h"
#include "support/small_world.h"
#include "sysop/cli.h"
#include "support/sysop_cli.h"

namespace gravlok {
namespace {

using testing::ReadBytes;
using testing::SmallWorld;
using testing::TempDir;

using testing::Cli;
using testing::CliResult;

TEST(SysopCheck, LinesAndExitCodes) {
  TempDir dir;
  SmallWorld w;
  w.joinHeader.FreeHead = 0;       // a leak: mended
  w.City(11).DefenseHenchmen = 2;  // a force nobody left: not mended
  w.WriteTo(dir);

  CliResult check = Cli({"check", dir.path()});
  EXPECT_EQ(check.code, kSysopExitFailure);
  EXPECT_EQ(check.out,
            "fault: map.dat record 10 (city 11): a defence force of 2 henchmen, 0 motorcycles, 0 cars but Defender -1\n"
            "leak: joinfile.dat record 4: in no city's list and not on the free list\n"
            "1 fault and 1 leak in " + dir.path() + ".\n");

  CliResult repair = Cli({"repair", dir.path()});
  EXPECT_EQ(repair.code, kSysopExitFailure);
  EXPECT_EQ(repair.out,
            "joinfile.dat: records 4 put on the free list\n"
            "not mended: fault: map.dat record 10 (city 11): a defence force of 2 henchmen, 0 motorcycles, 0 cars "
            "but Defender -1\n"
            "1 change; 1 fault and 0 leaks not mended in " + dir.path() + ".\n");

  w = SmallWorld();
  w.joinHeader.FreeHead = 0;
  w.courierHeader.FreeHead = 0;
  w.WriteTo(dir);
  CliResult mended = Cli({"repair", dir.path()});
  EXPECT_EQ(mended.code, kSysopExitSuccess);
  EXPECT_EQ(mended.out,
            "joinfile.dat: records 4 put on the free list\n"
            "courrier.dat: records 4 put on the free list\n"
            "2 changes; the world in " + dir.path() + " is sound.\n");
  CliResult sound = Cli({"check", dir.path()});
  EXPECT_EQ(sound.code, kSysopExitSuccess);
  EXPECT_EQ(sound.out, "The world in " + dir.path() + " is sound: no faults and no leaks.\n");
  EXPECT_EQ(Cli({"repair", dir.path()}).out, "0 changes; the world in " + dir.path() + " is sound.\n");
  EXPECT_TRUE(TryLockVisit(dir.path(), 1).Acquired()) << "both let the lock go";

  struct Bad {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  const Bad bad[] = {
      {{"check"}, kSysopExitUsage, "check needs a directory"},
      {{"repair"}, kSysopExitUsage, "repair needs a directory"},
      {{"check", dir.path(), "more"}, kSysopExitUsage, "unexpected argument 'more'"},
      {{"repair", dir.path(), "--force"}, kSysopExitUsage, "unknown option '--force' for repair"},
      {{"check", dir.File("none")}, kSysopExitUsage, "cannot open"},
  };
  for (const Bad& b : bad) {
    CliResult r = Cli(b.args);
    EXPECT_EQ(r.code, b.code) << b.args[0];
    EXPECT_NE(r.err.find(b.err), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }

  std::filesystem::remove(dir.File(kGangFileName));
  CliResult missing = Cli({"check", dir.path()});
  EXPECT_EQ(missing.code, kSysopExitUsage);
  EXPECT_NE(missing.err.find("cannot read the world in " + dir.path() + ": Runtime error 2 (open npc.dat)"),
            std::string::npos)
      << missing.err;
  CliResult unrepaired = Cli({"repair", dir.path()});
  EXPECT_EQ(unrepaired.code, kSysopExitFailure);
  EXPECT_NE(unrepaired.err.find("Runtime error 2 (open npc.dat)"), std::string::npos) << unrepaired.err;
}

TEST(SysopCheck, BothRefuseWhileAVisitIsInProgress) {
  TempDir dir;
  SmallWorld w;
  w.joinHeader.FreeHead = 0;
  w.WriteTo(dir);
  const std::vector<uint8_t> join = ReadBytes(dir.File(kJoinFileName));
  VisitLockAttempt visit = TryLockVisit(dir.path(), 3);
  ASSERT_TRUE(visit.Acquired());

  CliResult check = Cli({"check", dir.path()});
  EXPECT_EQ(check.code, kSysopExitUsage);
  EXPECT_EQ(check.out, "");
  EXPECT_NE(check.err.find("a visit is in progress in " + dir.path() + " (node 3)"), std::string::npos) << check.err;
  CliResult repair = Cli({"repair", dir.path()});
  EXPECT_EQ(repair.code, kSysopExitFailure);
  EXPECT_EQ(repair.out, "");
  EXPECT_NE(repair.err.find("a visit is in progress in " + dir.path() + " (node 3)"), std::string::npos)
      << repair.err;
  EXPECT_EQ(ReadBytes(dir.File(kJoinFileName)), join) << "nothing written beside a visit";

  visit.lock.Release();
  EXPECT_EQ(Cli({"repair", dir.path()}).code, kSysopExitSuccess);
  EXPECT_NE(ReadBytes(dir.File(kJoinFileName)), join);
}

TEST(SysopCheck, HelpListsBothCommands) {
  CliResult r = Cli({"--help"});
  EXPECT_EQ(r.code, kSysopExitSuccess);
  for (const char* part : {"gravlok-sysop check DIR", "gravlok-sysop repair DIR", "Exit 0 when sound",
                           "1 when it found anything", "a visit in progress", "Exit 0 when the world is sound"})
    EXPECT_NE(r.out.find(part), std::string::npos) << part;
}

// The installed program: the exit codes reach the shell.
TEST(SysopCheck, ProgramExitCodes) {
  TempDir dir;
  SmallWorld w;
  w.City(8).Defender = 2;
  w.WriteTo(dir);
  auto run = [&](const std::string& args) {
    std::string cmd = std::string("'") + GRAVLOK_SYSOP_PATH + "' " + args + " >/dev/null 2>&1";
    int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  const std::string d = " '" + dir.path() + "'";
  EXPECT_EQ(run("check" + d), kSysopExitFailure);
  EXPECT_EQ(run("repair" + d), kSysopExitSuccess);
  EXPECT_EQ(run("check" + d), kSysopExitSuccess);
  EXPECT_EQ(run("check"), kSysopExitUsage);
}

}  // namespace
}  // namespace gravlok
