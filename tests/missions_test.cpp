#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/courier_file.h"
#include "game/missions.h"
#include "support/rig.h"
#include "support/world_checks.h"

namespace gravlok {
namespace {

using testing::VisitRig;

CourierRecord Mission(int16_t level, int16_t destination, int16_t distance, int16_t allowed, int16_t remaining) {
  CourierRecord m;
  m.Level = level;
  m.Distance = distance;
  m.Destination = destination;
  m.TurnsAllowed = allowed;
  m.TurnsRemaining = remaining;
  return m;
}

class MissionsTest : public ::testing::Test {
 protected:
  MissionsTest() {
    g.StartTime = rig.clock.Now();
    g.TimeLimit = 60;
    g.CurrentPlayer.PlayerNo = 0;
    g.CurrentPlayer.City = 100;
    g.CurrentPlayer.EighteenWheelers = 5;
  }
  void Carry(const std::vector<CourierRecord>& missions) {
    g.CarriedMissions.assign(missions.begin(), missions.end());
    g.CurrentPlayer.MissionCount = static_cast<int16_t>(missions.size());
  }
  std::vector<CourierRecord> Carried() const { return {g.CarriedMissions.begin(), g.CarriedMissions.end()}; }
  const std::string& Out() const { return rig.console.transcript; }
  VisitRig rig{testing::Storage::kMemory};
  Game& g = rig.game;
};

TEST_F(MissionsTest, ListWithNothingCarried) {
  ListCarriedMissions(g);
  EXPECT_EQ(Out(), "You are not carrying any courier missions.\n");
}

TEST_F(MissionsTest, ListShowsTheLastPickedUpFirstWithoutNumbers) {
  g.CurrentPlayer.City = 633;  // 7 from 640, 39 from 87
  Carry({Mission(-6, 87, 25, 31, 31), Mission(2, 640, 9, 18, -3)});
  ListCarriedMissions(g);
  EXPECT_EQ(Out(),
            " [Level]  [Dest] [Turns] [Range] [Value]\n"
            "<<<<<<....   87     31    ****.  $  475\n"
            ">>........  640     -3    .....  $  -45\n");
}

// One mission step with the player standing in the mission's destination,
// settling it with what it was at the test.
TEST_F(MissionsTest, DeliveryOnTimeAndLate) {
  struct Case {
    const char* name;
    int32_t money;
    int16_t alignment;
    CourierRecord mission;  // destination is the player's city
    std::string said;
    int32_t moneyAfter;
    int16_t alignmentAfter;
  };
  const Case cases[] = {
      {"on time, full pay", 1000, 10, Mission(3, 100, 13, 20, 5), "You gain 400 for completing the mission", 1400, 13},
      {"last turn still on time", 1000, 10, Mission(3, 100, 13, 20, 0), "You gain 400 for completing the mission", 1400,
       13},
      {"one turn late", 1000, 10, Mission(3, 100, 13, 20, -1), "You lose 20 for not completing a mission on time", 980,
       7},
      {"five turns late", 1000, 10, Mission(3, 100, 13, 20, -5), "You lose 100 for not completing a mission on time",
       900, 7},
      {"negative side on time moves toward it", 1000, 10, Mission(-4, 100, 20, 30, 2),
       "You gain 400 for completing the mission", 1400, 6},
      {"negative side late moves away", 1000, -10, Mission(-4, 100, 20, 30, -2),
       "You lose 26 for not completing a mission on time", 974, -6},
      {"worth nothing, still lowers alignment", 1000, 0, Mission(-1, 100, 1, 3, 0),
       "You gain 0 for completing the mission", 1000, -1},
      {"value below turns allowed: late charge 0", 1000, 0, Mission(-1, 100, 2, 30, -1),
       "You lose 0 for not completing a mission on time", 1000, 1},
      {"pay stops at the ceiling", 999900, 0, Mission(3, 100, 13, 20, 0), "You gain 100 for completing the mission",
       1000000, 3},
      {"at the ceiling already", 1000000, 0, Mission(3, 100, 13, 20, 0), "You gain 0 for completing the mission",
       1000000, 3},
      {"charge stops at nothing", 30, 0, Mission(2, 100, 9, 18, -3), "You lose 30 for not completing a mission on time",
       0, -2},
      {"charge exactly the money", 45, 0, Mission(2, 100, 9, 18, -3),
       "You lose 45 for not completing a mission on time", 0, -2},
      {"money above 32767 kept whole", 700000, 0, Mission(10, 100, 41, 46, 0),
       "You gain 1275 for completing the mission", 701275, 10},
      {"alignment held at the top of its field", 0, 32760, Mission(10, 100, 41, 46, 0),
       "You gain 1275 for completing the mission", 1275, 32767},
  };
  for (const Case& c : cases) {
    rig.console.transcript.clear();
    g.CurrentPlayer.Money = c.money;
    g.CurrentPlayer.Alignment = c.alignment;
    Carry({c.mission});
    MissionStep(g);
    EXPECT_EQ(Out(), "\n" + c.said + "\n") << c.name;
    EXPECT_EQ(g.CurrentPlayer.Money, c.moneyAfter) << c.name;
    EXPECT_EQ(g.CurrentPlayer.Alignment, c.alignmentAfter) << c.name;
    EXPECT_EQ(g.CurrentPlayer.MissionCount, 0) << c.name;
    EXPECT_TRUE(g.CarriedMissions.empty()) << c.name;
  }
}

// Away from the destination a mission counts down until the step that finds
// TurnsRemaining at -(TurnsAllowed div 3) or below, which fails it.
TEST_F(MissionsTest, TooLateFailsWherever) {
  struct Case {
    int16_t allowed, remaining;
    bool fails;
  };
  const Case cases[] = {{20, 1, false},  {20, 0, false},  {20, -5, false}, {20, -6, true}, {20, -9, true},
                        {3, 0, false},   {3, -1, true},   {5, -1, true},   {6, -1, false}, {6, -2, true},
                        {30, -9, false}, {30, -10, true}};
  for (const Case& c : cases) {
    rig.console.transcript.clear();
    g.CurrentPlayer.Money = 5000;
    g.CurrentPlayer.Alignment = 0;
    CourierRecord m = Mission(1, 1600, 20, c.allowed, c.remaining);  // value 525
    Carry({m});
    MissionStep(g);
    std::string at = "allowed " + std::to_string(c.allowed) + ", remaining " + std::to_string(c.remaining);
    if (c.fails) {
      EXPECT_TRUE(g.CarriedMissions.empty()) << at;
      int16_t charge = static_cast<int16_t>(c.remaining < 0 ? 525 / c.allowed * c.remaining : 0);
      std::string said = c.remaining < 0 ? "You lose " + std::to_string(-charge) + " for not completing a mission on time"
                                         : "You gain 525 for completing the mission";
      EXPECT_EQ(Out(), "\n" + said + "\n") << at;
      EXPECT_EQ(g.CurrentPlayer.MissionCount, 0) << at;
    } else {
      m.TurnsRemaining = static_cast<int16_t>(c.remaining - 1);
      EXPECT_EQ(Carried(), std::vector<CourierRecord>{m}) << at;
      EXPECT_EQ(Out(), "") << at;
      EXPECT_EQ(g.CurrentPlayer.MissionCount, 1) << at;
      EXPECT_EQ(g.CurrentPlayer.Money, 5000) << at;
    }
  }
}

TEST_F(MissionsTest, FailedTwentyTurnMissionCosts120AndAlignment) {
  g.CurrentPlayer.Money = 1000;
  g.CurrentPlayer.Alignment = 50;
  Carry({Mission(3, 1600, 13, 20, -6)});
  MissionStep(g);
  EXPECT_EQ(Out(), "\nYou lose 120 for not completing a mission on time\n");  // 400 div 20 x -6
  EXPECT_EQ(g.CurrentPlayer.Money, 880);
  EXPECT_EQ(g.CurrentPlayer.Alignment, 47);
}

TEST_F(MissionsTest, OneStepSettlesInListOrderAndKeepsTheRestInOrder) {
  g.CurrentPlayer.Money = 1000;
  g.CurrentPlayer.Alignment = 0;
  CourierRecord early = Mission(1, 100, 4, 9, 3);     // here, on time: 125
  CourierRecord away = Mission(2, 200, 10, 15, 7);    // elsewhere
  CourierRecord late = Mission(-2, 100, 10, 15, -2);  // here, late: 200 div 15 = 13, x -2
  CourierRecord away2 = Mission(5, 300, 20, 30, -9);  // elsewhere, late but not yet failed
  Carry({early, away, late, away2});
  MissionStep(g);
  EXPECT_EQ(Out(),
            "\nYou gain 125 for completing the mission\n"
            "\nYou lose 26 for not completing a mission on time\n");
  away.TurnsRemaining = 6;
  away2.TurnsRemaining = -10;
  EXPECT_EQ(Carried(), (std::vector<CourierRecord>{away, away2}));
  EXPECT_EQ(g.CurrentPlayer.MissionCount, 2);
  EXPECT_EQ(g.CurrentPlayer.Money, 1000 + 125 - 26);
  EXPECT_EQ(g.CurrentPlayer.Alignment, 1 + 2);
}

TEST_F(MissionsTest, NothingCarriedNothingHappens) {
  g.CurrentPlayer.Money = 10;
  MissionStep(g);
  EXPECT_EQ(Out(), "");
  EXPECT_EQ(g.CurrentPlayer.Money, 10);
  EXPECT_EQ(g.CurrentPlayer.MissionCount, 0);
}

PlayerRecord Returning(int16_t no, const std::string& name) {
  PlayerRecord p = testing::ReturningPlayer(no, name);
  p.EighteenWheelers = 0;
  p.Money = 1000;
  return p;
}

// A command that uses 10 turns in one city runs 10 mission steps there.
TEST(MissionsInTheLoop, TenTurnsAreTenStepsInTheSameCity) {
  VisitRig rig{testing::Storage::kMemory};
  rig.WriteWorld();
  PlayerRecord p = Returning(0, "Ann");
  p.EighteenWheelers = 2;
  rig.PutPlayer(p);
  rig.WriteDropFile("Ann");
  MissionList seen;
  rig.game.Commands['X'] = [](Game& g) {
    g.CarriedMissions = {Mission(1, 900, 20, 30, 12), Mission(1, 901, 20, 12, 5)};  // the second fails at -4
    g.CurrentPlayer.MissionCount = 2;
    g.CurrentPlayer.TurnsLeft = static_cast<int16_t>(g.CurrentPlayer.TurnsLeft - 10);
  };
  rig.game.Commands['Y'] = [&seen](Game& g) { seen = g.CarriedMissions; };
  rig.console.keys.Type("x\ry\rq\ry\r");
  EXPECT_EQ(rig.Run(), 0);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen.front().TurnsRemaining, 2);
  // 525 div 12 = 43, times -4, at the tenth step.
  EXPECT_NE(rig.console.transcript.find("\nYou lose 172 for not completing a mission on time\n"), std::string::npos);
  EXPECT_EQ(rig.PlayerOnDisk(0).Money, 1000 - 172);
  EXPECT_EQ(rig.PlayerOnDisk(0).MissionCount, 1);
}

// The whole trade in one visit: pick up a mission with I, see it with T,
// walk to its destination with G and be paid on arrival. Another mission
// he brought along stays carried and goes back to courrier.dat, alone.
TEST(MissionsInTheLoop, PickUpWalkThereAndGetPaid) {
  VisitRig rig{testing::Storage::kMemory};
  rig.WriteWorld();
  CourierRecord brought = Mission(-2, 1600, 40, 60, 50);
  CourierHeader header;
  header.LastRecord = 1;
  std::vector<uint8_t> courier = EncodeCourierHeader(header);
  std::vector<uint8_t> record = EncodeCourier(brought);
  courier.insert(courier.end(), record.begin(), record.end());
  rig.PutBytes("courrier.dat", courier);
  PlayerRecord p = Returning(0, "Ann");
  p.EighteenWheelers = 2;
  p.FirstMission = 1;
  p.MissionCount = 1;
  rig.PutPlayer(p);
  rig.WriteDropFile("Ann");

  // Five offers in city 1, all level 1 of the good side, to cities 5, 6, 7,
  // 8 and 9 (distances 4 to 8), each with 2 extra turns.
  rig.random.Expect(6, 0);
  for (int i = 0; i < 5; ++i) {
    rig.random.Expect(1200, 0);
    rig.random.Expect(1013, 0);
    rig.random.Expect(6, 0);
    rig.random.Expect(1600, 4 + i);
  }
  // Goto city 5: four column steps along row 0.
  for (int i = 0; i < 4; ++i) rig.random.Expect(17, 1);
  rig.console.keys.Type("i\r1\rt\rg\r5\rq\ry\r");

  EXPECT_EQ(rig.Run(), 0);
  EXPECT_TRUE(rig.random.Done());
  const std::string& t = rig.console.transcript;
  EXPECT_NE(t.find("  1 >.........    5      6    .....  $  125\n"
                   "  2 >.........    6      7    .....  $  150\n"),
            std::string::npos);
  EXPECT_NE(t.find("Enter mission number to pickup [none] 1\n"), std::string::npos);
  EXPECT_NE(t.find("Command [Help] t\n"
                   " [Level]  [Dest] [Turns] [Range] [Value]\n"
                   ">.........    5      6    .....  $  125\n"
                   "<<........ 1600     50    *****  $  950\n"),
            std::string::npos);
  size_t paid = t.find("\nYou gain 125 for completing the mission\n");
  ASSERT_NE(paid, std::string::npos);
  EXPECT_NE(t.rfind("Entering city [   5] ...", paid), std::string::npos) << "paid on arrival in city 5";

  PlayerRecord after = rig.PlayerOnDisk(0);
  EXPECT_EQ(after.City, 5);
  EXPECT_EQ(after.Money, 1125);
  EXPECT_EQ(after.Alignment, 1);
  EXPECT_EQ(after.MissionCount, 1);
  EXPECT_EQ(after.TurnsLeft, 96);
  // Only the mission he brought is in his chain, aged by the four turns; the
  // records the visit's saves went through are all on the free list.
  testing::WorldOnDisk w = testing::ReadWorld(rig);
  EXPECT_TRUE(testing::CourierChainsCover(w));
  ASSERT_GT(after.FirstMission, 0);
  ASSERT_LT(static_cast<size_t>(after.FirstMission), w.couriers.size());
  CourierRecord aged = brought;
  aged.TurnsRemaining = 46;
  EXPECT_EQ(w.couriers[static_cast<size_t>(after.FirstMission)], aged);
}

}  // namespace
}  // namespace gravlok
