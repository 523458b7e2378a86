#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "files/courier_file.h"
#include "support/rig.h"
#include "support/world_checks.h"

namespace gravlok {
namespace {

using testing::VisitRig;

CourierRecord Mission(int16_t level, int16_t destination) {
  CourierRecord m;
  m.Level = level;
  m.Distance = 3;
  m.Destination = destination;
  m.TurnsRemaining = 10;
  m.TurnsAllowed = 12;
  return m;
}

PlayerRecord Player(int16_t no, const std::string& name) {
  PlayerRecord p = testing::ReturningPlayer(no, name);
  p.EighteenWheelers = 3;
  return p;
}

void ExpectChainsDisjoint(const VisitRig& rig) {
  EXPECT_TRUE(testing::CourierChainsCover(testing::ReadWorld(rig.dir.path())));
}

TEST(CarriedMissionsAcrossVisits, ComeBackInTheSameOrder) {
  VisitRig first;
  first.WriteWorld();
  first.PutPlayer(Player(0, "Ann"));
  first.WriteDropFile("Ann");
  first.game.Commands['X'] = [](Game& g) {
    g.CarriedMissions = {Mission(1, 10), Mission(-2, 20), Mission(3, 30)};
    g.CurrentPlayer.MissionCount = 3;
  };
  first.console.keys.Type("x\rq\ry\r");
  EXPECT_EQ(first.Run(), 0);
  EXPECT_EQ(first.PlayerOnDisk(0).FirstMission, 3);
  ExpectChainsDisjoint(first);

  VisitRig second(first);
  second.clock.Set(2026, 12, 23, 10, 0, 0);
  second.WriteDropFile("Ann");
  MissionList seen;
  second.game.Commands['X'] = [&seen](Game& g) { seen = g.CarriedMissions; };
  second.console.keys.Type("x\rq\ry\r");
  EXPECT_EQ(second.Run(), 0);
  ASSERT_EQ(seen.size(), 3u);
  std::vector<int16_t> destinations;
  for (const CourierRecord& m : seen) destinations.push_back(m.Destination);
  EXPECT_EQ(destinations, (std::vector<int16_t>{10, 20, 30}));
  EXPECT_EQ(seen.front().Level, 1);
  // Saved again into the records loading freed: the file did not grow.
  EXPECT_EQ(second.Bytes("courrier.dat").size(), 4u * 12);
  ExpectChainsDisjoint(second);
}

// The door killed at the prompt (as a crash would) must not leave the
// player's record naming records that went on the free list, nor lose his
// missions.
TEST(CarriedMissionsAcrossVisits, KilledVisitLeavesNoCrossLinkedChains) {
  const char* door = GRAVLOK_DOOR_PATH;
  VisitRig setup;
  setup.WriteWorld();
  setup.PutPlayer(Player(0, "Ann"));
  setup.PutPlayer(Player(1, "Bob"));
  setup.WriteDropFile("Bob");
  setup.game.Commands['X'] = [](Game& g) { g.CarriedMissions = {Mission(1, 10), Mission(2, 20)}; };
  setup.console.keys.Type("x\rq\ry\r");
  ASSERT_EQ(setup.Run(), 0);
  ASSERT_EQ(setup.PlayerOnDisk(1).FirstMission, 2);

  setup.WriteDropFile("Bob");
  // Next day, as far as Bob's record is concerned.
  PlayerRecord bob = setup.PlayerOnDisk(1);
  bob.LastDay = 1;
  setup.PutPlayer(bob);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setsid();  // no controlling terminal: the door's console is headless
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (chdir(setup.dir.path().c_str()) != 0) _exit(126);
    execl(door, door, static_cast<char*>(nullptr));
    _exit(127);
  }
  // Wait until login has taken the missions into memory and the first
  // prompt has saved him (today's date on his record), then kill.
  bool loggedIn = false;
  for (int i = 0; i < 500 && !loggedIn; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    loggedIn = setup.PlayerOnDisk(1).LastDay != 1;
  }
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(loggedIn);
  ExpectChainsDisjoint(setup);

  // Ann saves missions afterwards; no chain shares a record with another.
  VisitRig ann(setup);
  ann.clock.Set(2026, 12, 23, 10, 0, 0);
  ann.WriteDropFile("Ann");
  ann.game.Commands['X'] = [](Game& g) { g.CarriedMissions = {Mission(4, 40), Mission(5, 50), Mission(6, 60)}; };
  ann.console.keys.Type("x\rq\ry\r");
  EXPECT_EQ(ann.Run(), 0);
  ExpectChainsDisjoint(ann);
  VisitRig bobAgain(ann);
  bobAgain.clock.Set(2026, 12, 24, 10, 0, 0);
  bobAgain.WriteDropFile("Bob");
  MissionList seen;
  bobAgain.game.Commands['X'] = [&seen](Game& g) { seen = g.CarriedMissions; };
  bobAgain.console.keys.Type("x\rq\ry\r");
  EXPECT_EQ(bobAgain.Run(), 0);
  std::vector<int16_t> destinations;
  for (const CourierRecord& m : seen) destinations.push_back(m.Destination);
  EXPECT_EQ(destinations, (std::vector<int16_t>{10, 20})) << "the killed visit's missions survive, not shared with Ann's";
  ExpectChainsDisjoint(bobAgain);
}

}  // namespace
}  // namespace gravlok
