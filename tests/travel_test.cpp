#include <gtest/gtest.h>

#include <string>

#include "files/join_file.h"
#include "game/travel.h"
#include "support/rig.h"

namespace gravlok {
namespace {

using testing::VisitRig;

PlayerRecord Player(int16_t no, const std::string& alias, int16_t alignment = 0) {
  PlayerRecord p;
  p.PlayerNo = no;
  p.Name = "Name of " + alias;
  p.Alias = alias;
  p.Alignment = alignment;
  return p;
}

CityRecord Defended(int16_t city, int16_t defender, int16_t henchmen, int16_t motorcycles, int16_t cars) {
  CityRecord c;
  c.CityNo = city;
  c.RoadA = static_cast<int16_t>(city % kCityCount + 1);
  c.Defender = defender;
  c.DefenseHenchmen = henchmen;
  c.DefenseMotorcycles = motorcycles;
  c.DefenseCars = cars;
  return c;
}

// The commands on the game files alone, opened by the test. The per-turn
// steps note the city the player stands in when they run.
class TravelTest : public ::testing::Test {
 protected:
  TravelTest() {
    rig.WriteWorld();
    g.CurrentPlayer = Player(3, "Walker");
    g.CurrentPlayer.City = 1;
    g.CurrentPlayer.TurnsLeft = 100;
    g.StartTime = rig.clock.Now();
    g.TimeLimit = 60;
    g.Steps.MissionStep = [this](Game& game) { steps.append("m").append(std::to_string(game.CurrentPlayer.City)); };
    g.Steps.GangStep = [this](Game& game) { steps.append("g").append(std::to_string(game.CurrentPlayer.City)).append(" "); };
  }
  void Open() {
    g.MapFile = rig.files.OpenRecords("map.dat", kCityRecordSize);
    g.PlayerFile = rig.files.OpenRecords("player.dat", kPlayerRecordSize);
    g.JoinFile = rig.files.OpenRecords("joinfile.dat", kJoinRecordSize);
    g.CurrentCity = rig.CityOnDisk(g.CurrentPlayer.City);
  }
  void Draws(std::initializer_list<int> values) {
    for (int v : values) rig.random.Expect(17, v);
  }
  const std::string& Out() const { return rig.console.transcript; }
  VisitRig rig{testing::Storage::kMemory};
  Game& g = rig.game;
  std::string steps;
};

TEST_F(TravelTest, GotoWalksStepByStepAndStopsInFrontOfAnOccupiedCity) {
  rig.PutPlayer(Player(1, "Holder"));
  rig.PutCity(Defended(122, 1, 0, 0, 1));
  Open();
  // Row, column, row, then the row step into 122 is barred.
  Draws({0, 1, 16, 4});
  rig.console.keys.Type("124\r");
  GotoCommand(g);
  EXPECT_EQ(Out(),
            "\n[ Goto City ]\n"
            "Enter destination [None] 124\n\n"
            "Entering city [  41] ...\r"
            "Entering city [  42] ...\r"
            "Entering city [  82] ...\r"
            "\nCity 122 is occupied");
  EXPECT_EQ(steps, "m41g41 m42g42 m82g82 ") << "one mission step then one gang step after each city entered";
  EXPECT_EQ(g.CurrentPlayer.City, 82);
  EXPECT_EQ(g.CurrentPlayer.TurnsLeft, 97);
  EXPECT_EQ(g.CurrentCity, rig.CityOnDisk(82));
  EXPECT_TRUE(rig.random.Done());
}

TEST_F(TravelTest, WhoseForceBarsTheWay) {
  struct Case {
    int16_t defender;
    bool stops;
    const char* why;
  };
  const Case cases[] = {
      {-1, false, "nobody's"},
      {3, false, "the walker's own force"},
      {0, true, "player number 0 is a player"},
      {7, true, "another player"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    rig.PutCity(Defended(2, c.defender, 50, 5, 5));
    g.CurrentPlayer.City = 1;
    g.CurrentPlayer.TurnsLeft = 10;
    Open();
    rig.console.transcript.clear();
    rig.random.Expect(17, 5);
    if (!c.stops) rig.random.Expect(17, 5);
    GotoWalk(g, 3);
    EXPECT_EQ(g.CurrentPlayer.City, c.stops ? 1 : 3);
    EXPECT_EQ(g.CurrentPlayer.TurnsLeft, c.stops ? 10 : 8);
    EXPECT_EQ(Out(), c.stops ? "\nCity 2 is occupied" : "Entering city [   2] ...\rEntering city [   3] ...\r");
    EXPECT_TRUE(rig.random.Done());
  }
}

TEST_F(TravelTest, OddDrawWithOnlyRowsLeftTakesNoStep) {
  Open();
  // 1 to 81 is two rows straight down: odd draws pass without a step.
  Draws({1, 0, 3, 15, 16});
  GotoWalk(g, 81);
  EXPECT_EQ(Out(), "Entering city [  41] ...\rEntering city [  81] ...\r");
  EXPECT_EQ(g.CurrentPlayer.TurnsLeft, 98);
  EXPECT_TRUE(rig.random.Done());
}

TEST_F(TravelTest, ColumnsOnlyStepWhateverTheDraw) {
  g.CurrentPlayer.City = 5;
  Open();
  Draws({0, 16});
  GotoWalk(g, 3);
  EXPECT_EQ(Out(), "Entering city [   4] ...\rEntering city [   3] ...\r");
  EXPECT_EQ(g.CurrentCity, rig.CityOnDisk(3));
}

TEST_F(TravelTest, GridDoesNotWrapAround) {
  g.CurrentPlayer.City = 40;
  Open();
  // One row down and 39 columns to the left: 40 steps.
  rig.random.Expect(17, 0);
  for (int i = 0; i < 39; ++i) rig.random.Expect(17, 0);
  GotoWalk(g, 41);
  EXPECT_EQ(g.CurrentPlayer.City, 41);
  EXPECT_EQ(g.CurrentPlayer.TurnsLeft, 60);
  EXPECT_EQ(Out().rfind("Entering city [  80] ...\rEntering city [  79] ...\r", 0), 0u) << Out();
  EXPECT_TRUE(rig.random.Done());
}

TEST_F(TravelTest, CornerToCornerTakesSeventyEightTurns) {
  Open();
  for (int i = 0; i < 78; ++i) rig.random.Expect(17, i % 2 == 0 ? 2 : 7);
  GotoWalk(g, 1600);
  EXPECT_EQ(g.CurrentPlayer.City, 1600);
  EXPECT_EQ(g.CurrentPlayer.TurnsLeft, 22);
  EXPECT_TRUE(rig.random.Done());
}

TEST_F(TravelTest, WalkEndsWhenTurnsRunOut) {
  g.CurrentPlayer.TurnsLeft = 3;
  Open();
  Draws({1, 1, 1});  // a fourth draw would leave the script and fail
  GotoWalk(g, 11);
  EXPECT_EQ(Out(), "Entering city [   2] ...\rEntering city [   3] ...\rEntering city [   4] ...\r");
  EXPECT_EQ(g.CurrentPlayer.TurnsLeft, 0);
  EXPECT_EQ(g.CurrentPlayer.City, 4);
  EXPECT_EQ(steps, "m2g2 m3g3 m4g4 ");
}

TEST_F(TravelTest, UnusableDestinationsEndSilently) {
  const char* answers[] = {"", "abc", "0", "-5", "1601", "70000", "12x", "1"};
  for (const char* answer : answers) {
    rig.console.transcript.clear();
    Open();
    rig.console.keys.Type(std::string(answer) + "\r");
    GotoCommand(g);
    EXPECT_EQ(Out(), "\n[ Goto City ]\nEnter destination [None] " + std::string(answer) + "\n\n") << answer;
    EXPECT_EQ(g.CurrentPlayer.TurnsLeft, 100) << answer;
    EXPECT_EQ(g.CurrentPlayer.City, 1) << answer;
  }
  EXPECT_EQ(steps, "");
}

TEST_F(TravelTest, GotoRefusedWithoutTurns) {
  g.CurrentPlayer.TurnsLeft = 0;
  Open();
  GotoCommand(g);
  EXPECT_EQ(Out(), "\n[ Goto City ]\nNot enough turns left\n");
}

// ---------------------------------------------------------------------------
// City information

class CityInfoTest : public TravelTest {
 protected:
  CityInfoTest() {
    rig.PutPlayer(Player(1, "Holder", -40));
    rig.PutPlayer(g.CurrentPlayer);
  }
};

TEST_F(CityInfoTest, CityHeldByAnotherPlayerCostsMoneyAndShowsNothing) {
  rig.PutCity(Defended(500, 1, 20, 0, 0));
  Open();
  g.CurrentPlayer.Money = 250;
  rig.console.keys.Type("500\ry\r\r");
  CityInfoCommand(g);
  EXPECT_EQ(Out(),
            "\nWhich city? 500\n\n"
            "Info costs $100. Do you want info? y\n"
            "Attempt failed\n"
            "\nWhich city? \n\n");
  EXPECT_EQ(g.CurrentPlayer.Money, 150);
}

TEST_F(CityInfoTest, OwnForceIsShownAndLastHundredEndsTheCommand) {
  rig.PutCity(Defended(600, 3, 20, 4, 2));
  Open();
  g.CurrentPlayer.Money = 100;
  rig.console.keys.Type("600\rYes\r");
  CityInfoCommand(g);
  EXPECT_EQ(Out(),
            "\nWhich city? 600\n\n"
            "Info costs $100. Do you want info? Yes\n"
            "\nCity Number    : 600\nRoads Lead To  : 601\n"
            "Defense Forces Left By : > Walker\n"
            "    Henchmen          20\n"
            "    Motorcycles       4\n"
            "    Cars              2\n"
            "\n")
      << "no second question once less than $100 is left";
  EXPECT_EQ(g.CurrentPlayer.Money, 0);
}

TEST_F(CityInfoTest, TwoPurchasesAndOwnCityRefreshed) {
  CityRecord home = rig.CityOnDisk(1);
  home.RoadB = 77;
  rig.PutCity(home);
  Open();
  g.CurrentCity = CityRecord{};  // stale copy
  g.CurrentPlayer.Money = 1000;
  rig.console.keys.Type("9\ry\r1\ry\r\r");
  CityInfoCommand(g);
  EXPECT_EQ(Out(),
            "\nWhich city? 9\n\n"
            "Info costs $100. Do you want info? y\n"
            "\nCity Number    : 9\nRoads Lead To  : 10\n\n"
            "\nWhich city? 1\n\n"
            "Info costs $100. Do you want info? y\n"
            "\nCity Number    : 1\nRoads Lead To  : 2, 77\n\n"
            "\nWhich city? \n\n");
  EXPECT_EQ(g.CurrentPlayer.Money, 800);
  EXPECT_EQ(g.CurrentCity, home);
}

TEST_F(CityInfoTest, AnswersThatEndWithoutCharge) {
  struct Case {
    int32_t money;
    const char* keys;
    const char* out;
  };
  const Case cases[] = {
      {99, "", "\nCity info costs $100\nYou do not have $100\n\n"},
      {500, "\r", "\nWhich city? \n\n"},
      {500, "ten\r", "\nWhich city? ten\n\n"},
      {500, "70000\r", "\nWhich city? 70000\n\n"},
      {500, "0\r", "\nWhich city? 0\n\nCities number from 1 to 1600\n\n"},
      {500, "1601\r", "\nWhich city? 1601\n\nCities number from 1 to 1600\n\n"},
      {500, "5\rn\r", "\nWhich city? 5\n\nInfo costs $100. Do you want info? n\n"},
      {500, "5\r\r", "\nWhich city? 5\n\nInfo costs $100. Do you want info? \n"},
  };
  Open();
  for (const Case& c : cases) {
    rig.console.transcript.clear();
    g.CurrentPlayer.Money = c.money;
    rig.console.keys.Type(c.keys);
    CityInfoCommand(g);
    EXPECT_EQ(Out(), c.out) << c.keys;
    EXPECT_EQ(g.CurrentPlayer.Money, c.money) << c.keys;
    EXPECT_TRUE(rig.console.keys.Empty()) << c.keys;
  }
}

}  // namespace
}  // namespace gravlok
