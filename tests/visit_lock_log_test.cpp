// One visit at a time, and the sysop's log of every start, end and refusal.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "door/drop_file.h"
#include "platform/exit.h"
#include "platform/visit_lock.h"
#include "support/rig.h"

namespace gravlok {
namespace {

using testing::VisitRig;

// Every file of the game directory but the log, with its bytes.
std::map<std::string, std::vector<uint8_t>> DirectoryBytes(const VisitRig& rig) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& entry : std::filesystem::directory_iterator(rig.dir.path())) {
    std::string name = entry.path().filename().string();
    if (name != kVisitLogFile) files[name] = rig.Bytes(name);
  }
  return files;
}

TEST(VisitLock, ASecondCallerIsToldWhoPlaysAndNothingIsTouched) {
  VisitRig rig;
  rig.WriteWorld();
  rig.WriteDropFile("Second Caller", 1);
  VisitLockAttempt playing = TryLockVisit(rig.dir.path(), 3);
  ASSERT_TRUE(playing.Acquired());
  std::map<std::string, std::vector<uint8_t>> before = DirectoryBytes(rig);
  before.erase(kDropFileName);

  EXPECT_EQ(rig.Run(), 0);
  EXPECT_NE(rig.link.sent.find("Another caller is playing Gravlok right now. Please try again in a few minutes.\r\n"
                               "(Node 3 is in the game.)\r\n"),
            std::string::npos);
  EXPECT_GE(rig.clock.sleptMs, 3000) << "time to read it";
  EXPECT_EQ(rig.link.deinits, 1) << "the line is handed back";
  EXPECT_EQ(rig.link.sent.find("Gravlok Version"), std::string::npos) << "no banner";
  EXPECT_EQ(DirectoryBytes(rig), before) << "no game file touched; the drop file read is gone as after any read";
  EXPECT_EQ(rig.LogEvents(), std::vector<std::string>{"node 1 turned away: Second Caller (node 3 is playing)"});

  // Once the other visit is over the same caller plays.
  playing.lock.Release();
  VisitRig next(rig);
  next.WriteDropFile("Second Caller");
  next.Enrol();
  next.console.keys.Type("q\ry\r");
  EXPECT_EQ(next.Run(), 0);
  EXPECT_NE(next.console.transcript.find("Quit [N]? y"), std::string::npos);
  EXPECT_TRUE(TryLockVisit(rig.dir.path(), 1).Acquired()) << "the visit let the lock go at its end";
}

TEST(VisitLog, EveryWayAVisitEndsIsLogged) {
  struct Case {
    const char* name;
    bool remote;
    std::string keys;  // after enrolment
    int64_t pauseMs;   // before the keys
    int16_t minutes;
    bool dropCarrier;
    std::string end;
  };
  const Case cases[] = {
      {"quit", false, "q\ry\r", 0, 60, false, "visit end: quit"},
      {"inactivity", false, "", 0, 60, false, "visit end: inactivity"},
      {"time limit", false, "\r", 150 * 1000, 1, false, "visit end: time limit"},
      {"lost carrier", true, "", 0, 60, true, "visit end: lost carrier"},
  };
  for (const Case& c : cases) {
    VisitRig rig;
    rig.WriteWorld();
    rig.WriteDropFile("Log Tester", c.remote ? 1 : 0, c.minutes);
    rig.Enrol();
    if (c.pauseMs) rig.console.keys.Pause(c.pauseMs);
    rig.console.keys.Type(c.keys);
    if (c.dropCarrier) rig.link.carrier = false;
    EXPECT_EQ(rig.Run(), 0) << c.name;
    std::vector<std::string> log = rig.LogEvents();
    ASSERT_EQ(log.size(), 2u) << c.name;
    EXPECT_EQ(log[0], std::string("node 1 visit start: Log Tester (") + (c.remote ? "line" : "local") + ")") << c.name;
    EXPECT_EQ(log[1], "node 1 " + c.end) << c.name;
  }
}

TEST(VisitLog, ARunTimeErrorIsLoggedAndAVisitThatNeverStartedToo) {
  VisitRig rig;
  rig.WriteWorld();
  rig.WriteDropFile("Log Tester");
  std::filesystem::remove(rig.dir.File("courrier.dat"));
  EXPECT_EQ(rig.Run(), kFileNotFound);
  EXPECT_EQ(rig.LogEvents(), (std::vector<std::string>{"node 1 visit start: Log Tester (local)",
                                                       "node 1 visit end: Runtime error 2 (open courrier.dat)"}));

  VisitRig noDrop;
  noDrop.WriteWorld();
  EXPECT_EQ(noDrop.Run(), kFileNotFound);
  EXPECT_EQ(noDrop.LogEvents(), std::vector<std::string>{"node 1 visit not started: Runtime error 2 (open Tmpfile.Tmp)"});
}

}  // namespace
}  // namespace gravlok
