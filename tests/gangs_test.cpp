#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/gang_file.h"
#include "game/gangs.h"
#include "game/turn_steps.h"
#include "support/gang_support.h"

namespace gravlok {
namespace {

using testing::ExitCodeOf;
using testing::GangsOnDisk;
using testing::GangTest;
using testing::MakeGang;
using testing::VisitRig;
using testing::WriteGangFile;

using Records = std::vector<int16_t>;

// City of a row and column of the grid.
int16_t At(int row, int column) { return static_cast<int16_t>(row * 40 + column + 1); }

// ---------------------------------------------------------------------------
// Loading and saving

TEST_F(GangTest, LivingGangsStandInBucketRecordNoDiv10InReverseFileOrder) {
  std::vector<NpcRecord> gangs;
  for (int16_t n = 0; n <= 20; ++n)
    gangs.push_back(MakeGang(n, "Gang " + std::to_string(n), 5, static_cast<int16_t>(70 * n + 30), 1));
  Enter();
  Load(gangs);  // no draw: nobody is dead

  EXPECT_EQ(Bucket(0), (Records{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
  EXPECT_EQ(Bucket(1), (Records{19, 18, 17, 16, 15, 14, 13, 12, 11, 10}));
  EXPECT_EQ(Bucket(2), Records{20});
  EXPECT_TRUE(Bucket(3).empty());
  EXPECT_TRUE(Bucket(4).empty());
  EXPECT_EQ(InMemory(12).City, 870);
  EXPECT_FALSE(g.GangsChanged);
}

TEST_F(GangTest, DeadGangsComeBackOnEvenDrawsInCitiesNoLivingGangHeld) {
  const std::vector<NpcRecord> file = {
      MakeGang(0, "Rangers", 7, 5, 1),  MakeGang(1, "Nomads", 0, 300, 0), MakeGang(2, "Riders", 9, 100, 1),
      MakeGang(3, "Wolves", -4, 5, 0), MakeGang(4, "Ghosts", 0, 77, 1),
  };
  Enter();
  // Taken from the head of the dead list, the reverse of file order: 4, 3, 1.
  rig.random.Expect(17, 1);     // 4 stays dead
  rig.random.Expect(17, 4);     // 3 comes back
  rig.random.Expect(1600, 4);   // city 5: Rangers
  rig.random.Expect(1600, 99);  // city 100: Riders
  rig.random.Expect(1600, 40);  // city 41 is free
  rig.random.Expect(17, 16);    // 1 comes back
  rig.random.Expect(1600, 40);  // city 41 again: a gang brought back does not block it
  Load(file);
  EXPECT_TRUE(rig.random.Done());

  EXPECT_EQ(Bucket(0), (Records{1, 3, 2, 0}));
  EXPECT_EQ(InMemory(3).Strength, 20);
  EXPECT_EQ(InMemory(3).City, 41);
  EXPECT_EQ(InMemory(1).City, 41);
  EXPECT_EQ(InMemory(1).Name, "Nomads");
  EXPECT_EQ(InMemory(1).Side, 0);
  EXPECT_TRUE(g.GangsChanged);
  EXPECT_EQ(GangsOnDisk(rig), file) << "nothing is written at login";

  SaveGangs(g);
  std::vector<NpcRecord> saved = file;
  saved[1] = MakeGang(1, "Nomads", 20, 41, 0);
  saved[3] = MakeGang(3, "Wolves", 20, 41, 0);
  EXPECT_EQ(GangsOnDisk(rig), saved) << "every gang in memory, and the one that stayed dead untouched";
  EXPECT_FALSE(g.GangFile) << "closed";
}

TEST_F(GangTest, MovedGangsAreNotWrittenWhenNoneCameBack) {
  const std::vector<NpcRecord> file = {MakeGang(10, "Rangers", 7, At(20, 30), 1)};
  Enter();
  Load(file);
  Moves(3);
  g.Steps.GangStep(g);
  EXPECT_EQ(InMemory(10).City, At(20, 29));
  SaveGangs(g);
  EXPECT_EQ(OnDisk(10), file[0]);
}

TEST_F(GangTest, TooManyRecordsOrARecordNoOutsideTheTableIsADamagedFile) {
  std::vector<NpcRecord> fiftyOne;
  for (int16_t n = 0; n <= 50; ++n) fiftyOne.push_back(MakeGang(static_cast<int16_t>(n % 50), "G", 5, 9, 1));
  const std::vector<std::vector<NpcRecord>> damaged = {
      fiftyOne,
      {MakeGang(0, "G", 5, 9, 1), MakeGang(50, "G", 5, 10, 1)},
      {MakeGang(-1, "G", 0, 9, 1)},
  };
  Enter();
  for (const auto& file : damaged) {
    WriteGangFile(rig, file);
    EXPECT_EQ(ExitCodeOf(g, [&] { LoadGangs(g); }), 100) << file.size() << " records";
  }
  std::vector<NpcRecord> fifty(fiftyOne.begin(), fiftyOne.end() - 1);
  WriteGangFile(rig, fifty);
  EXPECT_EQ(ExitCodeOf(g, [&] { LoadGangs(g); }), -1) << "50 records are a full table";
  EXPECT_EQ(Bucket(4).size(), 10u);
}

// A gang is written back at its RecordNo, so one that names another place
// than its own would leave a copy there and its own place as it was.
TEST_F(GangTest, ARecordNoThatIsNotItsOwnPlaceIsADamagedFile) {
  Enter();
  for (int16_t wrong : {int16_t{0}, int16_t{2}, int16_t{40}}) {
    WriteGangFile(rig, {MakeGang(0, "Rangers", 5, 9, 1), MakeGang(wrong, "Nomads", 5, 10, 0)});
    EXPECT_EQ(ExitCodeOf(g, [&] { LoadGangs(g); }), 100) << "RecordNo " << wrong << " in record 1";
  }
  WriteGangFile(rig, {MakeGang(0, "Rangers", 5, 9, 1), MakeGang(1, "Nomads", 5, 10, 0)});
  EXPECT_EQ(ExitCodeOf(g, [&] { LoadGangs(g); }), -1);
}

TEST_F(GangTest, WithoutGangsAStepOnlyCounts) {
  Enter();
  Load({});
  g.Steps.GangStep(g);
  g.Steps.GangStep(g);
  EXPECT_EQ(g.GangTurnCounter, 2);
  EXPECT_EQ(FindGangInCity(g, kHere), nullptr);
  ShowGangInCity(g);
  EXPECT_EQ(Out(), "");
}

// ---------------------------------------------------------------------------
// The step and the moves

TEST_F(GangTest, BucketsTakeTurnsOneTwoThreeFourNought) {
  std::vector<NpcRecord> gangs;
  for (int b = 0; b < 5; ++b)
    gangs.push_back(MakeGang(static_cast<int16_t>(10 * b), "Gang", 5, At(10 + 5 * b, 11), 1));
  Enter();
  Load(gangs);
  std::vector<int> rows = {10, 15, 20, 25, 30};
  for (int step = 1; step <= 6; ++step) {
    Moves(2);  // only the acting gang draws; it moves up toward the caller
    g.Steps.GangStep(g);
    rows[static_cast<size_t>(step % 5)] -= 1;
    for (int b = 0; b < 5; ++b)
      EXPECT_EQ(InMemory(static_cast<int16_t>(10 * b)).City, At(rows[static_cast<size_t>(b)], 11))
          << "bucket " << b << " after step " << step;
  }
  EXPECT_TRUE(rig.random.Done());
}

TEST_F(GangTest, AGangDriftsOneCityTowardTheCallerAlongOneAxis) {
  // The caller is in row 1, column 11.
  struct Case {
    int16_t from;
    int draw;  // mod 6: 0 and 1 stay, 3 and 5 sideways, 2 and 4 up or down
    int16_t to;
  };
  const Case cases[] = {
      {At(30, 29), 3, At(30, 28)}, {At(30, 29), 5, At(30, 28)}, {At(30, 29), 15, At(30, 28)},
      {At(30, 29), 2, At(29, 29)}, {At(30, 29), 4, At(29, 29)}, {At(30, 29), 16, At(29, 29)},
      {At(30, 29), 0, At(30, 29)}, {At(30, 29), 1, At(30, 29)}, {At(30, 29), 6, At(30, 29)},
      {At(30, 29), 7, At(30, 29)}, {At(30, 11), 3, At(30, 11)}, {At(30, 11), 9, At(30, 11)},
      {At(30, 11), 8, At(29, 11)}, {At(1, 2), 3, At(1, 3)},     {At(1, 2), 2, At(1, 2)},
      {At(0, 39), 2, At(1, 39)},   {At(0, 39), 5, At(0, 38)},
  };
  Enter();
  for (const Case& c : cases) {
    Load({MakeGang(10, "Rangers", 5, c.from, 1)});
    Moves(c.draw);
    g.Steps.GangStep(g);
    EXPECT_EQ(InMemory(10).City, c.to) << "from " << c.from << ", draw " << c.draw;
    EXPECT_TRUE(rig.random.Done());
  }
  // In the caller's city a gang of his side draws nothing and stays.
  Load({MakeGang(10, "Rangers", 5, kHere, 1)});
  g.Steps.GangStep(g);
  EXPECT_EQ(InMemory(10).City, kHere);
  EXPECT_EQ(Out(), "");
}

TEST_F(GangTest, AGangOfItsOwnSideBlocksTheWay) {
  Enter();
  Load({MakeGang(0, "Riders", 5, At(30, 28), 1), MakeGang(10, "Rangers", 5, At(30, 29), 1)});
  Moves(3);  // into the Riders' city: no fight
  g.Steps.GangStep(g);
  EXPECT_EQ(InMemory(10).City, At(30, 29));
  EXPECT_EQ(InMemory(10).Strength, 5);
  EXPECT_EQ(InMemory(0).Strength, 5);
}

TEST_F(GangTest, GangsOfTheTwoSidesFightWithoutMoving) {
  Enter();
  // Rangers move toward the Nomads' city and fight as many exchanges as
  // the Nomads have fighters: even draws hurt the Nomads, odd the Rangers.
  Load({MakeGang(0, "Nomads", 3, At(30, 28), 0), MakeGang(10, "Rangers", 5, At(30, 29), 1)});
  Moves(3);
  for (int d : {0, 19, 20}) rig.random.Expect(21, d);
  g.Steps.GangStep(g);
  EXPECT_TRUE(rig.random.Done());
  EXPECT_EQ(InMemory(0).Strength, 1);
  EXPECT_EQ(InMemory(10).Strength, 4);
  EXPECT_EQ(InMemory(0).City, At(30, 28));
  EXPECT_EQ(InMemory(10).City, At(30, 29));

  // A mover driven below nought is dead and removed, and written, at the end of the step.
  Load({MakeGang(0, "Nomads", 3, At(30, 28), 0), MakeGang(10, "Rangers", 2, At(30, 29), 1),
        MakeGang(11, "Riders", 4, At(35, 11), 1)});
  Moves(3);  // Riders stand first in bucket 1
  Moves(3);
  for (int i = 0; i < 3; ++i) rig.random.Expect(21, 1);
  g.Steps.GangStep(g);
  EXPECT_EQ(Bucket(1), Records{11});
  EXPECT_EQ(OnDisk(10), MakeGang(10, "Rangers", -1, At(30, 29), 1));
  EXPECT_EQ(InMemory(0).Strength, 3);

  // An enemy killed in the fight waits in its bucket until that bucket's own step.
  Load({MakeGang(0, "Nomads", 2, At(30, 28), 0), MakeGang(10, "Rangers", 5, At(30, 29), 1)});
  Moves(3);
  rig.random.Expect(21, 0);
  rig.random.Expect(21, 2);
  g.Steps.GangStep(g);
  EXPECT_EQ(InMemory(0).Strength, 0);
  EXPECT_EQ(FindGangInCity(g, At(30, 28)), nullptr);
  for (int step = 2; step <= 4; ++step) g.Steps.GangStep(g);  // buckets 2 to 4 are empty
  EXPECT_EQ(Bucket(0), Records{0});
  EXPECT_EQ(OnDisk(0).Strength, 2);
  g.Steps.GangStep(g);  // bucket 0 acts
  EXPECT_TRUE(Bucket(0).empty());
  EXPECT_EQ(OnDisk(0), MakeGang(0, "Nomads", 0, At(30, 28), 0));
  EXPECT_TRUE(rig.random.Done());
}

TEST_F(GangTest, AnEnemyInTheCallersCityAmbushesHimBeforeTheWalk) {
  Enter();
  // Bucket 3, which does not act at the first step, holds 32, 31, 30.
  Load({MakeGang(30, "Riders", 4, At(20, 5), 1), MakeGang(31, "Nomads", 1, kHere, 0),
        MakeGang(32, "Ghosts", 4, At(25, 5), 0)});
  GangTest::GangFalls(0);
  g.Steps.GangStep(g);
  EXPECT_TRUE(rig.random.Done());
  EXPECT_EQ(Out(),
            "\nNomads attack you\n\n"
            "You destroyed\nMotorcycles 1\nYou collected $17 bounty\n"
            "\nYou lost\nNothing\n");
  EXPECT_EQ(g.CurrentPlayer.Alignment, 5);
  EXPECT_EQ(g.CurrentPlayer.Money, 17);
  EXPECT_EQ(OnDisk(31), MakeGang(31, "Nomads", 0, kHere, 0));
  // The fight purged the bucket (30, 32) and the ambush once more (32, 30).
  EXPECT_EQ(Bucket(3), (Records{32, 30}));
}

// An attack fights the first living gang in the caller's city, whichever
// gang started it; killed during the walk of another bucket, that gang's
// own bucket is purged at once.
TEST_F(GangTest, AnAttackDuringTheWalkFightsTheFirstGangInTheCity) {
  Enter();
  // Riders of his side (bucket 0) stand first; the ambush leaves them be.
  Load({MakeGang(0, "Riders", 1, kHere, 1), MakeGang(10, "Nomads", 1, kHere, 0)});
  GangFalls(0);  // the Nomads' turn: the fight is with the Riders
  GangFalls(0);  // the second ambush: now the Nomads are first
  g.Steps.GangStep(g);
  EXPECT_TRUE(rig.random.Done());
  EXPECT_EQ(Out(),
            "\nNomads attack you\n\nYou destroyed\nMotorcycles 1\n\nYou lost\nNothing\n"
            "\nNomads attack you\n\nYou destroyed\nMotorcycles 1\nYou collected $17 bounty\n"
            "\nYou lost\nNothing\n");
  EXPECT_EQ(g.CurrentPlayer.Alignment, 2) << "halved for the Riders, 1 div 3 for the Nomads";
  EXPECT_EQ(g.CurrentPlayer.Money, 17);
  EXPECT_TRUE(Bucket(0).empty());
  EXPECT_TRUE(Bucket(1).empty());
  EXPECT_EQ(OnDisk(0), MakeGang(0, "Riders", 0, kHere, 1));
  EXPECT_EQ(OnDisk(10), MakeGang(10, "Nomads", 0, kHere, 0));
}

TEST_F(GangTest, AGangReachingTheOpenCityOfTheCallerAttacksAndStaysUntilTheWalkIsOver) {
  Enter();
  // Bucket 1 walks 11 (one city left of the caller), then 10.
  Load({MakeGang(10, "Rangers", 5, At(20, 30), 1), MakeGang(11, "Nomads", 1, kHere - 1, 0)});
  Moves(3);
  GangFalls(0);
  Moves(3);  // the walk goes on to the Rangers
  g.Steps.GangStep(g);
  EXPECT_TRUE(rig.random.Done());
  EXPECT_NE(Out().find("\nNomads attack you\n\nYou destroyed\nMotorcycles 1\n"), std::string::npos) << Out();
  EXPECT_EQ(InMemory(10).City, At(20, 29));
  EXPECT_EQ(Bucket(1), Records{10});
  EXPECT_EQ(OnDisk(11), MakeGang(11, "Nomads", 0, kHere, 0)) << "it had walked in";
}

// ---------------------------------------------------------------------------
// Whole visits

class GangVisitTest : public ::testing::Test {
 protected:
  GangVisitTest() {
    rig.WriteWorld();
    rig.WriteDropFile("Sam");
  }
  VisitRig rig{testing::Storage::kMemory};
};

TEST_F(GangVisitTest, GangsThatAllLiveAreNotWrittenAtShutdown) {
  // Rangers of the caller's side wait in city 1; Nomads in bucket 1 move
  // on the first turn; bucket 0 does not act on it.
  std::vector<NpcRecord> file = {MakeGang(0, "Rangers", 7, 1, 1)};
  for (int16_t n = 1; n < 10; ++n) file.push_back(MakeGang(n, "Riders", 4, static_cast<int16_t>(800 + n), 1));
  file.push_back(MakeGang(10, "Nomads", 9, 1600, 0));
  WriteGangFile(rig, file);
  rig.Enrol("Sam", 1);
  rig.console.keys.Type("m\r2\rq\ry\r");
  rig.random.Expect(17, 3);  // Nomads step left, into the open city 1599
  EXPECT_EQ(rig.Run(), 0);
  EXPECT_TRUE(rig.random.Done());
  EXPECT_EQ(GangsOnDisk(rig), file);
  const std::string& t = rig.console.transcript;
  EXPECT_NE(t.find("City Number    : 1\nRoads Lead To  : 2\n\nRangers of strength 7\n"), std::string::npos) << t;
  EXPECT_NE(t.find("City Number    : 2\nRoads Lead To  : 3\n\n\nCommand"), std::string::npos) << t;
}

TEST_F(GangVisitTest, AGangThatCameBackIsWrittenAtShutdownWithTheOthers) {
  WriteGangFile(rig, {MakeGang(0, "Rangers", 0, 1, 1), MakeGang(1, "Nomads", 9, 1600, 0)});
  rig.Enrol("Sam", 1);
  rig.random.Expect(17, 0);
  rig.random.Expect(1600, 41);
  rig.console.keys.Type("q\ry\r");
  EXPECT_EQ(rig.Run(), 0);
  EXPECT_EQ(GangsOnDisk(rig), (std::vector<NpcRecord>{MakeGang(0, "Rangers", 20, 42, 1),
                                                       MakeGang(1, "Nomads", 9, 1600, 0)}));
}

}  // namespace
}  // namespace gravlok
