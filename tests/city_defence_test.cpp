#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/join_file.h"
#include "files/map_file.h"
#include "game/battle.h"
#include "game/city_defence.h"
#include "game/move.h"
#include "support/text.h"
#include "support/combat_support.h"

namespace gravlok {
namespace {

using testing::Count;

using testing::DeployedTotalsMatchMap;
using testing::MakePlayer;
using testing::MessagesOnDisk;
using testing::PostedMessage;


void Exchange(testing::ScriptedRandom& random, int type, int roll) {
  random.Expect(17, 1);
  random.Expect(4, type);
  random.Expect(100, roll);
}
void Repeat(testing::ScriptedRandom& random, int roll) {
  random.Expect(17, 0);
  random.Expect(100, roll);
}

CityRecord Defended(CityRecord c, int16_t defender, int16_t h, int16_t m, int16_t cars) {
  c.Defender = defender;
  c.DefenseHenchmen = h;
  c.DefenseMotorcycles = m;
  c.DefenseCars = cars;
  return c;
}

// Raider (player 0) stands in city 5, whose road leads to city 6. Keeper
// (player 1) holds city 9 with 4 motorcycles, and city 6 as each test says.
class CityDefenceTest : public testing::GameFilesTest {
 protected:
  CityDefenceTest() {
    raider = MakePlayer(0, "Raider", 40, 5);
    raider.Henchmen = 10;
    raider.Motorcycles = 2;
    raider.Cars = 3;
    raider.EighteenWheelers = 1;
    raider.Money = 1000;
    raider.TurnsLeft = 20;
    keeper = MakePlayer(1, "Keeper", 30, 200);
    rig.PutCity(Defended(rig.CityOnDisk(9), 1, 0, 4, 0));
  }
  // Keeper's force in city 6, his deployed totals to match, the files open.
  void Start(int16_t h, int16_t m, int16_t c) {
    rig.PutCity(Defended(rig.CityOnDisk(6), (h || m || c) ? 1 : -1, h, m, c));
    keeper.DeployedHenchmen = h;
    keeper.DeployedMotorcycles = static_cast<int16_t>(m + 4);
    keeper.DeployedCars = c;
    rig.PutPlayer(raider);
    rig.PutPlayer(keeper);
    OpenFiles();
    Play(raider);
    ASSERT_TRUE(DeployedTotalsMatchMap(rig, &g.CurrentPlayer));
  }
  PlayerRecord raider, keeper;
};

TEST_F(CityDefenceTest, AnAssaultThroughTheGateThatWins) {
  Start(2, 0, 1);
  rig.console.keys.Type("6\ra\r1\r2\rk\r");
  Exchange(rig.random, kHenchmenType, 60);
  Repeat(rig.random, 60);
  rig.random.Expect(17, 0);  // the henchmen are gone: choose again
  Exchange(rig.random, kCarsType, 95);
  MoveCommand(g);
  EXPECT_TRUE(rig.random.Done());
  EXPECT_TRUE(rig.console.keys.Empty());

  EXPECT_EQ(Out(),
            "\n[ Move ]\n"
            "\nCity Number    : 5\nRoads Lead To  : 6\n"
            "Which city [None]? 6\n\n"
            "City defended by : > Keeper\n"
            "You must destroy the defense force before you can enter\n"
            "Command [A,R,?] a\n\n"
            "Henchmen defending    2\nMotorcycles defending 0\nCars defending        1\n\n"
            "You have:\n  1) Henchmen    10\n  2) Motorcycles 2\n  3) Cars        3\n\n"
            "Enter attack type [None] 1\n\n"
            "Enter amount of henchmen to attack with [0] 2\n\n"
            "Enter attack mode :\n  <C>onservative\n  <K>amakazi\nEnter [C,K, or return to quit] k\n\n"
            "\nYou DESTROYED :\n   Henchmen    : 2\n   Cars        : 1\n"
            "You lost 0 henchmen\n"
            "You enter the city\n"
            "\n"
            "\nCity Number    : 6\nRoads Lead To  : 7\n\n"
            "You collected $54 bounty\n");

  const PlayerRecord& p = g.CurrentPlayer;
  EXPECT_EQ(p.City, 6);
  EXPECT_EQ(p.TurnsLeft, 19);
  EXPECT_EQ(p.Money, 1054);
  EXPECT_EQ(p.Henchmen, 10);
  EXPECT_EQ(p.Alignment, 20) << "a defender of his own side halves his alignment";
  CityRecord city = rig.CityOnDisk(6);
  EXPECT_EQ(city, Defended(city, -1, 0, 0, 0));
  EXPECT_EQ(g.CurrentCity, city);
  PlayerRecord k = rig.PlayerOnDisk(1);
  EXPECT_EQ(k.DeployedHenchmen, 0);
  EXPECT_EQ(k.DeployedMotorcycles, 4);
  EXPECT_EQ(k.DeployedCars, 0);
  EXPECT_EQ(MessagesOnDisk(rig), (std::vector<PostedMessage>{
                                     {1, 0, "Raider destroyed 2 Henchman defending city 6"},
                                     {1, 0, "Raider destroyed 1 Cars defending city 6"},
                                     {1, 0, "--> Raider destroyed your defense force completely!"},
                                 }));
  EXPECT_TRUE(DeployedTotalsMatchMap(rig, &g.CurrentPlayer));
}

TEST_F(CityDefenceTest, BattlesThenARetreatPayBountyOnce) {
  keeper.Alignment = -30;
  Start(7, 0, 3);
  rig.console.keys.Type("6\r");
  rig.console.keys.Type("a\r9\r");        // no such type: back at the gate
  rig.console.keys.Type("a\r1\r5\rc\r");  // five henchmen fall
  rig.console.keys.Type("A\r3\r2\rC\r");  // two cars fall
  rig.console.keys.Type("?\r\rr\r");
  Exchange(rig.random, kHenchmenType, 60);
  for (int i = 0; i < 4; ++i) Repeat(rig.random, 60);
  Exchange(rig.random, kCarsType, 60);
  Repeat(rig.random, 60);
  MoveCommand(g);
  EXPECT_TRUE(rig.random.Done());
  EXPECT_TRUE(rig.console.keys.Empty());

  const std::string& t = Out();
  EXPECT_EQ(Count(t, "Command [A,R,?] "), 6u);
  EXPECT_EQ(Count(t, "\n\n<A>ttack\n<R>etreat\n\n\nCity defended by : < Keeper\n"), 2u) << t;
  EXPECT_NE(t.find("You DESTROYED :\n   Henchmen    : 5\nYou lost 0 henchmen\n\nCity defended by"), std::string::npos);
  EXPECT_NE(t.find("You DESTROYED :\n   Cars        : 2\nYou lost 0 cars\n"), std::string::npos);
  EXPECT_TRUE(t.ends_with("Command [A,R,?] r\n\n\nYou collected $110 bounty\n")) << "no city view after a retreat";

  const PlayerRecord& p = g.CurrentPlayer;
  EXPECT_EQ(p.City, 5);
  EXPECT_EQ(p.TurnsLeft, 19);
  EXPECT_EQ(p.Money, 1110);
  EXPECT_EQ(p.Alignment, 40) << "a defender of the other side leaves it";
  EXPECT_EQ(g.CurrentCity, rig.CityOnDisk(5));
  EXPECT_EQ(rig.CityOnDisk(6), Defended(rig.CityOnDisk(6), 1, 2, 0, 1));
  EXPECT_EQ(MessagesOnDisk(rig), (std::vector<PostedMessage>{
                                     {1, 0, "Raider destroyed 5 Henchman defending city 6"},
                                     {1, 0, "Raider destroyed 2 Cars defending city 6"},
                                 }));
  EXPECT_TRUE(DeployedTotalsMatchMap(rig, &g.CurrentPlayer));
}

TEST_F(CityDefenceTest, ABattleThatDestroysNothingWritesNothing) {
  Start(3, 3, 3);
  std::vector<uint8_t> map = rig.Bytes("map.dat"), players = rig.Bytes("player.dat");
  rig.console.keys.Type("a\r2\r2\rc\ra\r1\r\rr\r");
  Exchange(rig.random, kHenchmenType, 85);  // one motorcycle falls
  Repeat(rig.random, 0);
  EnterCity(g, 6);
  EXPECT_TRUE(rig.random.Done());
  const std::string& t = Out();
  EXPECT_NE(t.find("You DESTROYED :\nNOTHING\nYou lost 1 motorcycles\n"), std::string::npos) << t;
  EXPECT_NE(t.find("Enter attack type [None] 1\n\nEnter amount of henchmen to attack with [0] \n\n\nCity defended"),
            std::string::npos)
      << "an empty amount returns to the gate";
  EXPECT_EQ(rig.Bytes("map.dat"), map);
  EXPECT_EQ(rig.Bytes("player.dat"), players);
  EXPECT_TRUE(MessagesOnDisk(rig).empty());
  EXPECT_EQ(g.CurrentPlayer.Motorcycles, 1);
  EXPECT_EQ(g.CurrentPlayer.TurnsLeft, 19);
  EXPECT_TRUE(t.ends_with("Command [A,R,?] r\n\n\n")) << "no bounty for nothing";
}

TEST_F(CityDefenceTest, WithTheCarrierGoneTheGateAsksOnceAndNothingIsRead) {
  Start(3, 0, 0);
  g.LocalMode = false;
  rig.link.carrier = false;
  rig.console.keys.Type("a\r");
  EnterCity(g, 6);
  EXPECT_EQ(Count(Out(), "Command [A,R,?] "), 1u);
  EXPECT_EQ(Out().find("Carrier dropped"), std::string::npos) << "no read was made";
  EXPECT_FALSE(rig.console.keys.Empty());
  EXPECT_EQ(g.CurrentPlayer.City, 5);
  EXPECT_EQ(g.CurrentPlayer.TurnsLeft, 19);
}

TEST_F(CityDefenceTest, UndefendedOrOwnCitiesAreEnteredAtOnce) {
  Start(0, 0, 0);
  rig.PutCity(Defended(rig.CityOnDisk(7), 0, 0, 5, 0));
  g.CurrentPlayer.DeployedMotorcycles = 5;
  rig.console.keys.Type("6\r");
  MoveCommand(g);
  EXPECT_TRUE(Out().ends_with("Which city [None]? 6\n\n\nCity Number    : 6\nRoads Lead To  : 7\n\n")) << Out();
  rig.console.keys.Type("7\r");
  MoveCommand(g);
  EXPECT_TRUE(Out().ends_with("Which city [None]? 7\n\n\nCity Number    : 7\nRoads Lead To  : 8\n"
                              "Defense Forces Left By : > Raider\n"
                              "    Henchmen          0\n    Motorcycles       5\n    Cars              0\n\n"))
      << Out();
  EXPECT_EQ(g.CurrentPlayer.City, 7);
  EXPECT_EQ(g.CurrentPlayer.TurnsLeft, 18);
  EXPECT_EQ(g.CurrentCity, rig.CityOnDisk(7));
}

TEST_F(CityDefenceTest, MovesThatGoNowhere) {
  Start(0, 0, 0);
  CityRecord here = rig.CityOnDisk(5);
  here.RoadA = 5 + 1;
  here.RoadB = -1;
  here.RoadC = 12;
  here.RoadD = 40;
  rig.PutCity(here);
  Play(g.CurrentPlayer);
  struct Case {
    std::string typed, shownAfter;
  };
  const std::string refused = "Are you seeing things? No roads lead there!\n";
  const Case cases[] = {{"", ""}, {"abc", ""}, {"-1", refused}, {"5", refused}, {"41", refused}};
  for (const Case& c : cases) {
    rig.console.transcript.clear();
    rig.console.keys.Type(c.typed + "\r");
    MoveCommand(g);
    EXPECT_EQ(Out(), "\n[ Move ]\n\nCity Number    : 5\nRoads Lead To  : 12, 6, 40\nWhich city [None]? " + c.typed +
                         "\n\n" + c.shownAfter)
        << "typed " << c.typed;
    EXPECT_EQ(g.CurrentPlayer.TurnsLeft, 20);
  }
  rig.console.keys.Type("40\r");  // a road, though not a grid neighbour
  MoveCommand(g);
  EXPECT_EQ(g.CurrentPlayer.City, 40);

  rig.console.transcript.clear();
  g.CurrentPlayer.TurnsLeft = 0;
  MoveCommand(g);
  EXPECT_EQ(Out(), "\n[ Move ]\nNot enough turns left\n");
}

// A whole visit: the gate's question is cut short by inactivity after one
// battle. The dialogue ends as a retreat with bounty and message for that
// battle, and the next command prompt ends the visit.
TEST(CityDefenceVisit, AGateQuestionCutShortEndsLikeARetreat) {
  testing::VisitRig rig{testing::Storage::kMemory};
  rig.WriteWorld(100);
  PlayerRecord raider = MakePlayer(0, "Raider", 40, 5);
  raider.Henchmen = 10;
  raider.EighteenWheelers = 1;
  raider.Money = 1000;
  PlayerRecord keeper = MakePlayer(1, "Keeper", 30, 200);
  keeper.DeployedHenchmen = 2;
  rig.PutPlayer(raider);
  rig.PutPlayer(keeper);
  rig.PutCity(Defended(rig.CityOnDisk(6), 1, 2, 0, 0));
  std::vector<uint8_t> join = EncodeJoinHeader(JoinHeader{1, 0});
  std::vector<uint8_t> link = EncodeLink(OccupantLink{0, 0});
  join.insert(join.end(), link.begin(), link.end());
  rig.PutBytes("joinfile.dat", join);
  CityRecord five = rig.CityOnDisk(5);
  five.OccupantHead = 1;
  rig.PutCity(five);
  rig.WriteDropFile(raider.Name);
  rig.game.Steps.MissionStep = [](Game&) {};
  rig.game.Steps.GangStep = [](Game&) {};

  rig.console.keys.Type("a\ro\r\r");  // nobody to attack; leave nothing behind
  rig.console.keys.Type("m\r6\ra\r1\r1\rc\r");
  rig.console.keys.Pause(5 * 60 * 1000);
  Exchange(rig.random, kHenchmenType, 60);
  EXPECT_EQ(rig.Run(), 0);
  EXPECT_TRUE(rig.random.Done());

  const std::string& t = rig.console.transcript;
  EXPECT_NE(t.find("Command [Help] a\n\n[Attack Opposing Vehicle]\n\nNOBODY else is in this city\n"), std::string::npos);
  EXPECT_NE(t.find("Command [Help] o\n\nMerging city defense forces with your fleet...\n"), std::string::npos);
  EXPECT_EQ(Count(t, "Command [A,R,?] "), 2u);
  EXPECT_NE(t.find("Command [A,R,?] Timing you out\n\n\nYou collected $2 bounty\n\nCommand [Help] Timing you out\n"),
            std::string::npos)
      << t;
  PlayerRecord after = rig.PlayerOnDisk(0);
  EXPECT_EQ(after.City, 5);
  EXPECT_EQ(after.TurnsLeft, 99);
  EXPECT_EQ(after.Money, 1002);
  EXPECT_EQ(rig.ParkedIn(5), std::vector<int16_t>{0});
  EXPECT_EQ(rig.CityOnDisk(6).DefenseHenchmen, 1);
  EXPECT_EQ(MessagesOnDisk(rig),
            (std::vector<PostedMessage>{{1, 0, "Raider destroyed 1 Henchman defending city 6"}}));
  EXPECT_TRUE(DeployedTotalsMatchMap(rig));
}

}  // namespace
}  // namespace gravlok
