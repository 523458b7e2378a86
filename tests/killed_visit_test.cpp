// A visit that dies before its shutdown is through, however it dies: the
// next start mends what it left, and nothing of the player's is lost but
// the command he was in.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "door/drop_file.h"
#include "files/courier_file.h"
#include "files/file_names.h"
#include "files/join_file.h"
#include "files/options_file.h"
#include "files/world_check.h"
#include "platform/exit.h"
#include "platform/random.h"
#include "support/gang_support.h"
#include "support/rig.h"
#include "support/robot_caller.h"
#include "support/small_world.h"
#include "support/world_checks.h"
#include "visit/startup.h"

namespace gravlok {
namespace {

using testing::VisitRig;
using Kind = testing::FailingCalls::Kind;

CourierRecord Far(int16_t level) {
  CourierRecord m;
  m.Level = level;
  m.Distance = 30;
  m.Destination = 1600;
  m.TurnsRemaining = 50;
  m.TurnsAllowed = 50;
  return m;
}

// Ann, parked in city 1, carries two missions stored as a chain 2 -> 1.
void ReadyAnn(VisitRig& r) {
  r.WriteWorld();
  PlayerRecord ann = testing::ReturningPlayer(0, "Ann", 1);
  ann.FirstMission = 2;
  ann.MissionCount = 2;
  r.PutPlayer(ann);
  CityRecord c1 = r.CityOnDisk(1);
  c1.OccupantHead = 1;
  r.PutCity(c1);
  std::vector<uint8_t> join = EncodeJoinHeader(JoinHeader{1, 0});
  std::vector<uint8_t> link = EncodeLink(OccupantLink{0, 0});
  join.insert(join.end(), link.begin(), link.end());
  testing::WriteBytes(r.dir.File(kJoinFileName), join);
  CourierHeader h;
  h.LastRecord = 2;
  std::vector<uint8_t> courier = EncodeCourierHeader(h);
  CourierRecord first = Far(3), second = Far(4);
  second.NextRecord = 1;
  for (const CourierRecord& c : {first, second}) {
    std::vector<uint8_t> bytes = EncodeCourier(c);
    courier.insert(courier.end(), bytes.begin(), bytes.end());
  }
  testing::WriteBytes(r.dir.File(kCourierFileName), courier);
  r.WriteDropFile("Ann");
}

// What the sysop's check finds in the directory now.
std::vector<std::string> Findings(VisitRig& r) {
  PosixFileSystem fs(r.dir.path());
  auto players = fs.OpenRecords(kPlayerFileName, kPlayerRecordSize);
  auto map = fs.OpenRecords(kMapFileName, kCityRecordSize);
  auto join = fs.OpenRecords(kJoinFileName, kJoinRecordSize);
  auto courier = fs.OpenRecords(kCourierFileName, kCourierRecordSize);
  std::vector<std::string> lines;
  for (const Finding& f : CheckWorld(WorldFiles{*players, *map, *join, *courier})) lines.push_back(FindingLine(f));
  return lines;
}

// The next day's visit of Ann, who quits at once; what she carries is noted.
struct NextDay {
  explicit NextDay(const VisitRig& earlier) : rig(earlier) {
    rig.clock.Set(2026, 12, 23, 10, 0, 0);
    rig.WriteDropFile("Ann");
    rig.game.Commands['X'] = [this](Game& g) { carried = g.CarriedMissions; };
    rig.console.keys.Type("x\rq\ry\r");
  }
  VisitRig rig;
  MissionList carried;
};

TEST(KilledVisit, ThePlayerIsFoundNextDayWhereHeWasWithHisMissions) {
  VisitRig rig;
  ReadyAnn(rig);
  // She walks to city 2 and dies there in the middle of her next command.
  rig.game.Commands['X'] = [](Game&) { throw ProgramExit(137, "killed"); };
  rig.random.Expect(17, 0);
  rig.console.keys.Type("g\r2\rx\r");
  EXPECT_EQ(rig.Run(), 137);
  EXPECT_TRUE(std::filesystem::exists(rig.dir.File(kVisitNoteFileName))) << "the note names the visit that died";
  std::vector<std::string> before = Findings(rig);
  ASSERT_EQ(before.size(), 1u) << "only what the note names for mending";
  EXPECT_NE(before[0].find("fault:"), std::string::npos) << before[0];

  NextDay next(rig);
  EXPECT_EQ(next.rig.Run(), 0);
  EXPECT_EQ(next.rig.PlayerOnDisk(0).City, 2) << "not moved to city 1";
  // Both missions, in their order, aged by the one turn she had used.
  ASSERT_EQ(next.carried.size(), 2u);
  EXPECT_EQ(next.carried.front().Level, 3);
  EXPECT_EQ(next.carried.back().Level, 4);
  for (const CourierRecord& m : next.carried) EXPECT_EQ(m.TurnsRemaining, 49);
  EXPECT_EQ(Findings(next.rig), std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(next.rig.dir.File(kVisitNoteFileName)));
  std::vector<std::string> log = next.rig.LogEvents();
  ASSERT_EQ(log.size(), 7u);
  EXPECT_EQ(log[1], "node 1 visit end: killed");
  EXPECT_EQ(log[2], "node 1 visit start: Ann (local)");
  // Her walk's changes were journalled and written; written again, they
  // change nothing.
  EXPECT_EQ(log[3].rfind("node 1 recovery: gravlok.jnl: ", 0), 0u) << log[3];
  EXPECT_EQ(log[4].rfind("node 1 mended after a visit that did not end (player 0): ", 0), 0u) << log[4];
}

// The mend is on the disk before the note that asks for it goes: a start
// whose mend cannot be synced stops before the banner and leaves the note,
// so the start after it mends again.
TEST(KilledVisit, TheNoteStaysUntilTheMendIsOnTheDisk) {
  VisitRig rig;
  ReadyAnn(rig);
  rig.game.Commands['X'] = [](Game&) { throw ProgramExit(137, "killed"); };
  rig.random.Expect(17, 0);
  rig.console.keys.Type("g\r2\rx\r");
  ASSERT_EQ(rig.Run(), 137);

  NextDay failing(rig);
  failing.rig.calls.Arm(Kind::kSync, 1, EIO);
  EXPECT_NE(failing.rig.Run(), 0);
  EXPECT_TRUE(failing.rig.calls.Fired());
  EXPECT_EQ(failing.rig.console.transcript.find("Gravlok Version"), std::string::npos)
      << "the mend's sync is the first of the start, ahead of the banner";
  EXPECT_TRUE(std::filesystem::exists(failing.rig.dir.File(kVisitNoteFileName)));

  NextDay next(failing.rig);
  EXPECT_EQ(next.rig.Run(), 0);
  EXPECT_EQ(Findings(next.rig), std::vector<std::string>{});
  EXPECT_EQ(next.rig.PlayerOnDisk(0).City, 2);
  EXPECT_FALSE(std::filesystem::exists(next.rig.dir.File(kVisitNoteFileName)));
}

// The k-th read, write or sync of a visit fails, for every k (a full disk
// fails every write from there on): the visit stops with its run-time
// error, and once the next start has mended the world there is nothing for
// the check to find and no mission is lost.
TEST(KilledVisit, AFailingCallAtAnyPointIsMendedByTheNextStart) {
  struct Case {
    const char* name;
    Kind kind;
    int err;
    bool andAfter;
    int code;
  };
  const Case cases[] = {
      {"disk full", Kind::kWrite, ENOSPC, true, kWriteFailure},
      {"write error", Kind::kWrite, EIO, false, kWriteFailure},
      {"read error", Kind::kRead, EIO, false, kReadFailure},
      {"sync error", Kind::kSync, EIO, false, kWriteFailure},
  };
  for (const Case& c : cases) {
    int k = 1;
    for (;; ++k) {
      SCOPED_TRACE(std::string(c.name) + " at call " + std::to_string(k));
      VisitRig rig;
      ReadyAnn(rig);
      rig.calls.Arm(c.kind, k, c.err, c.andAfter);
      rig.random.Expect(17, 0);
      rig.console.keys.Type("o\r4\r" "g\r2\r" "o\r3\r" "q\ry\r");
      int code = rig.Run();
      if (!rig.calls.Fired()) {
        EXPECT_EQ(code, 0);
        break;
      }
      EXPECT_EQ(code, c.code);
      rig.calls.Disarm();

      NextDay next(rig);
      EXPECT_EQ(next.rig.Run(), 0);
      EXPECT_EQ(Findings(next.rig), std::vector<std::string>{});
      EXPECT_EQ(next.carried.size(), 2u);
      testing::WorldOnDisk w = testing::ReadWorld(next.rig.dir.path());
      EXPECT_TRUE(testing::DeployedTotalsMatchMap(w));
      if (::testing::Test::HasFailure()) return;
    }
    EXPECT_GT(k, 2) << c.name << ": the visit makes more calls than this";
  }
}

// Sam, parked in city 5 and holding city 9 with 4 henchmen, moves to city
// 6 where the Nomads wipe him out, and his visit dies while his scoreboard
// is being written. His cities were released as he was destroyed, so his
// record must say so by then: else the next start mends him back to life
// in city 5 with his city's force gone from the map and from his totals.
TEST(KilledVisit, APlayerWipedOutIsStoredDestroyedBeforeHisScoreboard) {
  VisitRig rig;
  rig.WriteWorld();
  PlayerRecord sam = testing::MakePlayer(0, "Sam", 5, 5);
  sam.Name = "Sam";
  sam.Henchmen = 1;
  sam.EighteenWheelers = 1;
  sam.DeployedHenchmen = 4;
  rig.PutPlayer(sam);
  std::vector<uint8_t> join = EncodeJoinHeader(JoinHeader{1, 0});
  std::vector<uint8_t> link = EncodeLink(OccupantLink{0, 0});
  join.insert(join.end(), link.begin(), link.end());
  testing::WriteBytes(rig.dir.File(kJoinFileName), join);
  CityRecord parked = rig.CityOnDisk(5);
  parked.OccupantHead = 1;
  rig.PutCity(parked);
  CityRecord held = rig.CityOnDisk(9);
  held.Defender = 0;
  held.DefenseHenchmen = 4;
  rig.PutCity(held);
  testing::WriteGangFile(rig, {testing::MakeGang(0, "Nomads", 3, 6, 0)});
  rig.WriteDropFile("Sam");
  // X arms the fault after the login's own note: the next rename is the
  // scoreboard's.
  rig.game.Commands['X'] = [&rig](Game&) { rig.calls.Arm(Kind::kRename, 1, EIO); };
  rig.console.keys.Type("x\rm\r6\r");
  for (auto [type, roll] : {std::pair{0, 60}, std::pair{3, 99}}) {
    rig.random.Expect(17, 1);
    rig.random.Expect(4, type);
    rig.random.Expect(100, roll);
  }
  EXPECT_EQ(rig.Run(), kWriteFailure);
  ASSERT_TRUE(rig.calls.Fired());
  EXPECT_NE(rig.console.transcript.find("The scum anhilated you"), std::string::npos) << rig.console.transcript;
  EXPECT_EQ(rig.CityOnDisk(9).Defender, -1) << "his cities are released";
  EXPECT_EQ(Findings(rig), std::vector<std::string>{}) << "nothing for the next start to mend";
  PlayerRecord saved = rig.PlayerOnDisk(0);
  EXPECT_EQ(saved.Destroyed, 'Y');
  EXPECT_EQ(saved.DeployedHenchmen, 0);
}

// A visit of Ann in the small world (support/small_world.h) on the game's
// own generator, seeded from the fake clock and so the same every run,
// through file calls that can fail.
struct DrawnVisit {
  DrawnVisit(const testing::TempDir& dir, int day) : files(dir.path(), calls), log(dir.path(), clock) {
    game.GameDir = dir.path();
    game.Log = &log;
    clock.Set(2026, 12, day, 10, 0, 0);
    DropRecord d;
    d.UserName = "Ann";
    d.TimeLeft = 60;
    testing::WriteBytes(dir.File(kDropFileName), EncodeDropRecord(d));
  }
  testing::FakeClock clock;
  testing::ScriptedConsole console{clock};
  testing::FakeLink link{clock};
  FixedRandom random;
  testing::FailingCalls calls;
  PosixFileSystem files;
  testing::FakeEventWait events{clock};
  VisitLog log;
  Game game{Platform{console, link, clock, random, files, events}};
};

// Each player's missions, told apart from the turns they have left.
using MissionKeys = std::multiset<std::tuple<int16_t, int16_t, int16_t, int16_t>>;
std::vector<MissionKeys> MissionsOnDisk(const std::string& dir) {
  testing::WorldOnDisk w = testing::ReadWorld(dir);
  std::vector<MissionKeys> all(w.players.size());
  for (size_t i = 0; i < w.players.size(); ++i) {
    int16_t n = w.players[i].PlayerNo == -1 ? int16_t{0} : w.players[i].FirstMission;
    for (size_t steps = 0; n > 0 && static_cast<size_t>(n) < w.couriers.size() && steps < w.couriers.size(); ++steps) {
      const CourierRecord& m = w.couriers[static_cast<size_t>(n)];
      all[i].insert({m.Level, m.Distance, m.Destination, m.TurnsAllowed});
      n = m.NextRecord;
    }
  }
  return all;
}

struct Fight {
  const char* name;
  std::function<void(testing::SmallWorld&)> edit;
  const char* keys;
};

// Bob (player 1) is parked with Ann in city 3; here he also holds a city
// and carries a mission in courier record 4.
void BobHolds(testing::SmallWorld& w, int city) {
  w.City(city).Defender = 1;
  w.City(city).DefenseHenchmen = 3;
  w.players[1].DeployedHenchmen = 3;
  w.players[1].FirstMission = 4;
  w.players[1].MissionCount = 1;
  w.couriers[4] = CourierRecord{4, 20, 60, 30, 30, 0};
  w.courierHeader.FreeHead = 0;
  w.players[0].Henchmen = 900;
}

// Fights between players, killed before each of their writes in turn: a
// failed write stops the visit where it stands and skips its shutdown, as a
// kill there would. Whatever the write, the next start mends the world
// whole, and no one loses a mission but Bob, whose wheelers the fight may
// take with his missions.
TEST(KilledVisit, AFightKilledBeforeAnyOfItsWritesIsMendedByTheNextStart) {
  const Fight fights[] = {
      {"an attack that destroys Bob",
       [](testing::SmallWorld& w) {
         BobHolds(w, 8);
         w.players[1].Henchmen = 1;
       },
       "a\ry\r1\r800\rk\r\r\rq\ry\r"},
      {"an attack that costs Bob his wheeler",
       [](testing::SmallWorld& w) {
         BobHolds(w, 8);
         w.players[1].Henchmen = 200;
       },
       "a\ry\r1\r300\rc\r\r\r\rq\ry\r"},
      {"an assault on Bob's city", [](testing::SmallWorld& w) { BobHolds(w, 4); }, "m\r4\ra\r1\r800\rk\r\rq\ry\r"},
      {"Ann leaving a force in city 4", nullptr, "m\r4\ro\r6\rq\ry\r"},
  };
  for (const Fight& fight : fights) {
    int k = 1;
    for (;; ++k) {
      SCOPED_TRACE(std::string(fight.name) + ", killed before write " + std::to_string(k));
      testing::TempDir dir;
      testing::SmallWorld world;
      if (fight.edit) fight.edit(world);
      world.WriteTo(dir);
      testing::WriteBytes(dir.File(kOptionsFileName), EncodeOptions(GameOptions{0, 0, 40}));
      const std::vector<MissionKeys> before = MissionsOnDisk(dir.path());

      DrawnVisit killed(dir, 23);
      killed.console.keys.Type(fight.keys);
      killed.calls.Arm(Kind::kWrite, k, EIO);
      int code = RunVisit(killed.game);
      if (!killed.calls.Fired()) {
        EXPECT_EQ(code, 0) << killed.console.transcript;
        break;
      }
      EXPECT_EQ(code, kWriteFailure);

      DrawnVisit next(dir, 24);
      next.console.keys.Type("q\ry\r");
      ASSERT_EQ(RunVisit(next.game), 0) << next.console.transcript;
      std::vector<Finding> left = testing::CheckDir(dir.path());
      EXPECT_TRUE(left.empty()) << testing::Lines(left);
      const std::vector<MissionKeys> after = MissionsOnDisk(dir.path());
      ASSERT_EQ(after.size(), before.size());
      EXPECT_EQ(after[0], before[0]) << "Ann's missions";
      EXPECT_EQ(after[4], before[4]) << "Dan's missions";
      EXPECT_TRUE(std::includes(before[1].begin(), before[1].end(), after[1].begin(), after[1].end()))
          << "Bob's missions come from nowhere";
      if (::testing::Test::HasFailure()) return;
    }
    EXPECT_GT(k, 6) << fight.name << " writes more than this";
  }
}

}  // namespace
}  // namespace gravlok
