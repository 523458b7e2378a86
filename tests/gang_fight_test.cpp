#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/join_file.h"
#include "files/map_file.h"
#include "game/command_loop.h"
#include "game/gangs.h"
#include "score/scoreboard.h"
#include "support/gang_support.h"
#include "visit/startup.h"

namespace gravlok {
namespace {

using testing::ExitCodeOf;
using testing::GangsOnDisk;
using testing::GangTest;
using testing::MakeGang;
using testing::MakePlayer;
using testing::VisitRig;
using testing::WriteGangFile;

constexpr const char* kTitle = "[ Fight Rangers/Nomads ]";

TEST_F(GangTest, TheFCommandWithoutAGangShowsItsTitleAndUsesNoTurn) {
  me.TurnsLeft = 100;
  me.EighteenWheelers = 1;
  Enter();
  Load({MakeGang(0, "Nomads", 5, kHere + 1, 0)});
  rig.console.keys.Type("f\rq\ry\r");
  EXPECT_EQ(ExitCodeOf(g, [&] {
    CommandLoop(g);
    ShutDown(g);
  }), 0);
  EXPECT_NE(Out().find("Command [Help] f\n\n[ Fight Rangers/Nomads ]\n\nCommand [Help] q\n"), std::string::npos)
      << Out();
  EXPECT_EQ(g.CurrentPlayer.TurnsLeft, 100);
  EXPECT_EQ(g.GangTurnCounter, 0) << "no gang step";
}

TEST_F(GangTest, AWipedOutGangPaysAsMotorcyclesAndMovesTheAlignment) {
  struct Case {
    int16_t alignment;
    uint8_t side;
    int16_t alignmentAfter;
    int32_t moneyAfter;
  };
  const Case cases[] = {
      {5, 0, 15, 510},    // other side, Side 0: up by 30 div 3
      {-5, 1, -15, 510},  // other side, Side 1: down
      {7, 1, 3, 0},       // his own side: halved, no bounty
      {-7, 0, -3, 0},     // halved toward nought
  };
  for (const Case& c : cases) {
    me.Alignment = c.alignment;
    me.Henchmen = 40;
    me.Money = 0;
    Enter();
    Load({MakeGang(0, "Nomads", 30, kHere, c.side)});
    for (int i = 0; i < 30; ++i) GangFalls(0);
    rig.console.transcript.clear();
    EXPECT_TRUE(FightGang(g, kTitle, ""));
    EXPECT_TRUE(rig.random.Done());
    std::string bounty = c.moneyAfter > 0 ? "You collected $510 bounty\n" : "";
    EXPECT_EQ(Out(), std::string("\n[ Fight Rangers/Nomads ]\n\nYou destroyed\nMotorcycles 30\n") + bounty +
                         "\nYou lost\nNothing\n")
        << "alignment " << c.alignment << ", side " << int{c.side};
    EXPECT_EQ(g.CurrentPlayer.Alignment, c.alignmentAfter) << "alignment " << c.alignment;
    EXPECT_EQ(g.CurrentPlayer.Money, c.moneyAfter) << "alignment " << c.alignment;
    EXPECT_EQ(g.CurrentPlayer.Henchmen, 40);
    EXPECT_TRUE(Bucket(0).empty()) << "removed at once outside a gang step";
    EXPECT_EQ(OnDisk(0), MakeGang(0, "Nomads", 0, kHere, c.side));
  }
}

TEST_F(GangTest, TheCallersLossesAreListedAndWheelersTakeMissionsWithThem) {
  me.Henchmen = 2;
  me.Motorcycles = 1;
  me.EighteenWheelers = 1;
  me.Money = 1000;
  me.MissionCount = 1;
  Enter();
  CourierRecord mission;
  mission.Level = 3;
  mission.Distance = 9;  // worth 300: a third of it is lost
  mission.Destination = 900;
  g.CarriedMissions = {mission};
  Load({MakeGang(0, "Nomads", 3, kHere, 0)});
  DefenderFalls(0);
  DefenderFalls(3);
  DefenderFalls(1);
  for (int i = 0; i < 3; ++i) GangFalls(0);
  rig.random.Expect(1, 0);  // the wheeler carried the mission
  rig.random.Expect(1, 0);
  EXPECT_TRUE(FightGang(g, "Nomads attack you", ""));
  EXPECT_TRUE(rig.random.Done());
  EXPECT_EQ(Out(),
            "\nNomads attack you\n\n"
            "You destroyed\nMotorcycles 3\nYou collected $51 bounty\n"
            "\nYou lost\nHenchmen 1\nMotorcycles 1\nEighteen wheelers 1\n"
            "   You lose $100 from destroyed courrier missions\n");
  const PlayerRecord& p = g.CurrentPlayer;
  EXPECT_EQ(p.Henchmen, 1);
  EXPECT_EQ(p.Motorcycles, 0);
  EXPECT_EQ(p.EighteenWheelers, 0);
  EXPECT_EQ(p.Money, 951);
  EXPECT_EQ(p.Alignment, 5 + 1 - 3);
  EXPECT_EQ(p.MissionCount, 0);
  EXPECT_TRUE(g.CarriedMissions.empty());
}

TEST_F(GangTest, ACallerWithNothingIsAnnihilatedBeforeAnyBattle) {
  me.Henchmen = 0;
  Enter();
  g.CarriedMissions = {CourierRecord{}};
  g.CurrentPlayer.MissionCount = 1;
  Load({MakeGang(0, "Nomads", 3, kHere, 0)});
  EXPECT_EQ(ExitCodeOf(g, [&] { FightGang(g, "Nomads attack you", ""); }), 0);
  EXPECT_EQ(Out().find("\nNomads attack you\n\nThe scum anhilated you\n[Generating Scoreboard.....]\n"), 0u) << Out();
  EXPECT_EQ(Out().find("You destroyed"), std::string::npos);
  PlayerRecord saved = rig.PlayerOnDisk(0);
  EXPECT_EQ(saved.Destroyed, 'Y');
  EXPECT_EQ(saved.DestroyedBy, "Nomads");
  EXPECT_EQ(saved.FirstMission, 0);
  EXPECT_EQ(saved.MissionCount, 0);
  EXPECT_TRUE(rig.ParkedIn(kHere).empty());
}

// A returning player with one henchman and his wheeler, parked in city 5
// and holding city 9, moves to city 6, where the Nomads wait.
TEST(GangVisit, AnAmbushThatAnnihilatesTheCallerEndsHisVisit) {
  VisitRig rig{testing::Storage::kMemory};
  rig.WriteWorld();
  PlayerRecord sam = MakePlayer(0, "Sam", 5, 5);
  sam.Name = "Sam";
  sam.Henchmen = 1;
  sam.EighteenWheelers = 1;
  sam.DeployedHenchmen = 4;
  rig.PutPlayer(sam);
  std::vector<uint8_t> join = EncodeJoinHeader(JoinHeader{1, 0});
  std::vector<uint8_t> link = EncodeLink(OccupantLink{0, 0});
  join.insert(join.end(), link.begin(), link.end());
  rig.PutBytes("joinfile.dat", join);
  CityRecord parked = rig.CityOnDisk(5);
  parked.OccupantHead = 1;
  rig.PutCity(parked);
  CityRecord held = rig.CityOnDisk(9);
  held.Defender = 0;
  held.DefenseHenchmen = 4;
  rig.PutCity(held);
  const std::vector<NpcRecord> gangs = {MakeGang(0, "Nomads", 3, 6, 0)};
  WriteGangFile(rig, gangs);

  rig.WriteDropFile("Sam");
  rig.console.keys.Type("m\r6\r");
  for (auto [type, roll] : {std::pair{0, 60}, std::pair{3, 99}}) {  // his henchman, then his wheeler
    rig.random.Expect(17, 1);
    rig.random.Expect(4, type);
    rig.random.Expect(100, roll);
  }
  EXPECT_EQ(rig.Run(), 0);
  EXPECT_TRUE(rig.random.Done());

  const std::string& t = rig.console.transcript;
  EXPECT_NE(t.find("Nomads of strength 3\n"), std::string::npos) << "shown in the view of city 6";
  EXPECT_NE(t.find("\nNomads attack you\n\nThe scum anhilated you\n[Generating Scoreboard.....]\n"),
            std::string::npos)
      << t;
  EXPECT_EQ(t.find("You destroyed"), std::string::npos);
  std::string board(reinterpret_cast<const char*>(rig.Bytes(kScoreboardFileName).data()),
                    rig.Bytes(kScoreboardFileName).size());
  EXPECT_NE(board.find("> Sam" + std::string(26, ' ') + "    Dead\r\n"), std::string::npos) << board;

  PlayerRecord saved = rig.PlayerOnDisk(0);
  EXPECT_EQ(saved.Destroyed, 'Y');
  EXPECT_EQ(saved.DestroyedBy, "Nomads");
  EXPECT_EQ(saved.City, 6);
  EXPECT_EQ(saved.DeployedHenchmen, 0);
  EXPECT_TRUE(rig.ParkedIn(5).empty());
  EXPECT_TRUE(rig.ParkedIn(6).empty());
  EXPECT_EQ(rig.CityOnDisk(9).Defender, -1) << "his cities are released";
  EXPECT_TRUE(testing::DeployedTotalsMatchMap(rig));
  EXPECT_EQ(GangsOnDisk(rig), gangs) << "no gang came back at login, so npc.dat is left alone";
}

}  // namespace
}  // namespace gravlok
