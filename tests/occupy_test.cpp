#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/map_file.h"
#include "game/occupy.h"
#include "support/combat_support.h"

namespace gravlok {
namespace {

using testing::DeployedTotalsMatchMap;
using testing::MakePlayer;

// Holder (player 2) stands in city 50.
class OccupyTest : public testing::GameFilesTest {
 protected:
  OccupyTest() { holder = MakePlayer(2, "Holder", 10, 50); }
  void Force(int16_t city, int16_t defender, int16_t h, int16_t m, int16_t c) {
    CityRecord r = rig.CityOnDisk(city);
    r.Defender = defender;
    r.DefenseHenchmen = h;
    r.DefenseMotorcycles = m;
    r.DefenseCars = c;
    rig.PutCity(r);
  }
  void Start() {
    rig.PutPlayer(holder);
    OpenFiles();
    Play(holder);
    ASSERT_TRUE(DeployedTotalsMatchMap(rig, &g.CurrentPlayer));
  }
  CityRecord Here() const { return rig.CityOnDisk(50); }
  PlayerRecord holder;
};

TEST_F(OccupyTest, ACityHeldByAnotherPlayerIsLeftAlone) {
  for (int16_t other : std::initializer_list<int16_t>{0, 7}) {
    PlayerRecord owner = MakePlayer(other, "Other", -3, 1);
    owner.DeployedHenchmen = 1;
    rig.PutPlayer(owner);
    Force(50, other, 1, 0, 0);
    holder.Henchmen = 5;
    Start();
    rig.console.transcript.clear();
    CityRecord before = Here();
    OccupyCommand(g);
    EXPECT_EQ(Out(), "\nCity already occupied by another player\n") << "held by player " << other;
    EXPECT_EQ(Here(), before);
    EXPECT_EQ(g.CurrentPlayer, holder);
    rig.PutPlayer(PlayerRecord{}, other);  // a free record again
  }
}

TEST_F(OccupyTest, AnEmptyFleetInAnEmptyCityAsksNothing) {
  Start();
  OccupyCommand(g);
  EXPECT_EQ(Out(),
            "\nMerging city defense forces with your fleet...\n"
            "You have:\n    Henchmen          0\n    Motorcycles       0\n    Cars              0\n\n");
  EXPECT_EQ(Here().Defender, -1);
}

TEST_F(OccupyTest, LeavingAForceAndTakingItUpAgain) {
  holder.Henchmen = 10;
  holder.Motorcycles = 5;
  holder.Cars = 2;
  Start();
  rig.console.keys.Type("4\r0\r2\r");
  OccupyCommand(g);
  EXPECT_TRUE(rig.console.keys.Empty());
  EXPECT_EQ(Out(),
            "\nMerging city defense forces with your fleet...\n"
            "You have:\n    Henchmen          10\n    Motorcycles       5\n    Cars              2\n\n"
            "0 henchman currently defending this city.\nYou have 10, add how many? 4\n\n"
            "0 motorcycles currently defending the city.\nYou have 5, add how many? 0\n\n"
            "0 cars currently defending the city.\nYou have 2, add how many? 2\n\n");
  const PlayerRecord& p = g.CurrentPlayer;
  EXPECT_EQ(p.Henchmen, 6);
  EXPECT_EQ(p.Motorcycles, 5);
  EXPECT_EQ(p.Cars, 0) << "the whole fleet of a type can be left";
  EXPECT_EQ(Here().Defender, 2);
  EXPECT_EQ(Here().DefenseHenchmen, 4);
  EXPECT_EQ(Here().DefenseCars, 2);
  EXPECT_EQ(g.CurrentCity, Here());
  EXPECT_TRUE(DeployedTotalsMatchMap(rig, &g.CurrentPlayer));

  // Wrong answers add nothing; with empty answers the force goes back into
  // the fleet and the city is free again.
  rig.console.transcript.clear();
  rig.console.keys.Type("-3\rx\r11\r");
  OccupyCommand(g);
  EXPECT_EQ(p.Henchmen, 10);
  EXPECT_EQ(p.Motorcycles, 5);
  EXPECT_EQ(p.Cars, 2);
  EXPECT_EQ(Here(), (CityRecord{Here().Spare, 50, Here().RoadA, -1, -1, -1, 0, 0, 0, 0, -1}));
  EXPECT_TRUE(DeployedTotalsMatchMap(rig, &g.CurrentPlayer));
}

TEST_F(OccupyTest, TheFleetLimitLeavesOverflowInTheCity) {
  holder.Henchmen = 31900;
  holder.DeployedHenchmen = 500;
  Force(50, 2, 500, 0, 0);
  Start();
  rig.console.keys.Type("\r");
  OccupyCommand(g);
  EXPECT_EQ(Out(),
            "\nMerging city defense forces with your fleet...\n"
            "You may have a maximum of 32000 of each item in your fleet.\n"
            "Overflow is left in the city defense forces, but it may be moved later.\n\n"
            "You have:\n    Henchmen          32000\n    Motorcycles       0\n    Cars              0\n\n"
            "400 henchman currently defending this city.\nYou have 32000, add how many? \n\n");
  EXPECT_EQ(g.CurrentPlayer.Henchmen, 32000);
  EXPECT_EQ(g.CurrentPlayer.DeployedHenchmen, 400);
  EXPECT_EQ(Here().DefenseHenchmen, 400);
  EXPECT_EQ(Here().Defender, 2);
  EXPECT_TRUE(DeployedTotalsMatchMap(rig, &g.CurrentPlayer));
}

TEST_F(OccupyTest, TheOverallLimitReturnsTheExcessToTheFleet) {
  holder.Motorcycles = 50;
  holder.DeployedMotorcycles = 31990;
  holder.DeployedCars = 32000;
  holder.Cars = 7;
  Force(3, 2, 0, 31990, 32000);
  Start();
  rig.console.keys.Type("50\r7\r");
  OccupyCommand(g);
  EXPECT_TRUE(Out().ends_with(
      "0 motorcycles currently defending the city.\nYou have 50, add how many? 50\n\n"
      "You may have a maximum of 32000 Motorcycles OVERALL acting in defense forces.\n"
      "Excess of Motorcycles is being returned to your fleet.\n"
      "Motorcycles to ADD to defense forces now becomes 10\n"
      "0 cars currently defending the city.\nYou have 7, add how many? 7\n\n"
      "You may have a maximum of 32000 Cars OVERALL acting in defense forces.\n"
      "Excess of Cars is being returned to your fleet.\n"
      "Cars to ADD to defense forces now becomes 0\n"))
      << Out();
  const PlayerRecord& p = g.CurrentPlayer;
  EXPECT_EQ(p.Motorcycles, 40);
  EXPECT_EQ(p.DeployedMotorcycles, 32000);
  EXPECT_EQ(p.Cars, 7);
  EXPECT_EQ(Here().DefenseMotorcycles, 10);
  EXPECT_EQ(Here().DefenseCars, 0);
  EXPECT_EQ(Here().Defender, 2);
  EXPECT_TRUE(DeployedTotalsMatchMap(rig, &g.CurrentPlayer));
}

TEST_F(OccupyTest, TheForceIsWrittenToTheCityHeStandsIn) {
  // City 50's record carries a damaged CityNo; the record of city 51 is not
  // the one he changes.
  holder.Henchmen = 10;
  Start();
  CityRecord damaged = Here();
  damaged.CityNo = 51;
  g.MapFile->Write(49, EncodeCity(damaged));
  CityRecord next = rig.CityOnDisk(51);
  Play(holder);
  rig.console.keys.Type("4\r");
  OccupyCommand(g);
  EXPECT_EQ(Here().DefenseHenchmen, 4);
  EXPECT_EQ(Here().Defender, 2);
  EXPECT_EQ(rig.CityOnDisk(51), next);
}

TEST_F(OccupyTest, ACutShortAnswerEndsTheQuestionsAndKeepsWhatWasDone) {
  holder.Henchmen = 10;
  holder.Motorcycles = 5;
  holder.Cars = 2;
  Start();
  rig.console.keys.Type("4\r");
  rig.console.keys.Pause(5 * 60 * 1000);
  rig.console.keys.Type("3\r");
  OccupyCommand(g);
  EXPECT_TRUE(Out().ends_with("You have 5, add how many? Timing you out\n\n")) << Out();
  EXPECT_EQ(Out().find("cars currently defending"), std::string::npos) << "nothing more is asked";
  EXPECT_FALSE(rig.console.keys.Empty());
  EXPECT_EQ(Here().DefenseHenchmen, 4);
  EXPECT_EQ(Here().Defender, 2);
  EXPECT_EQ(g.CurrentPlayer.Motorcycles, 5);
  EXPECT_TRUE(DeployedTotalsMatchMap(rig, &g.CurrentPlayer));
}

}  // namespace
}  // namespace gravlok
