#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/courier_file.h"
#include "files/join_file.h"
#include "files/map_file.h"
#include "files/missions_store.h"
#include "files/occupants.h"
#include "game/attack.h"
#include "game/battle.h"
#include "platform/exit.h"
#include "support/combat_support.h"
#include "support/text.h"

namespace gravlok {
namespace {

using testing::Count;

using testing::DeployedTotalsMatchMap;
using testing::MakePlayer;
using testing::MessagesOnDisk;
using testing::PostedMessage;


// Raider (player 0) plays in city 5, where Victim (1) and then Bystander (2)
// are parked, so Bystander is offered first.
class AttackTest : public testing::GameFilesTest {
 protected:
  AttackTest() {
    OpenFiles();
    raider = MakePlayer(0, "Raider", 40, 5);
    raider.Henchmen = 10;
    raider.Motorcycles = 2;
    raider.Cars = 1;
    raider.EighteenWheelers = 1;
    raider.Money = 1000;
    victim = MakePlayer(1, "Victim", 20, 5);
    bystander = MakePlayer(2, "Bystander", -5, 5);
    bystander.Henchmen = 50;
  }
  // Writes the players, parks the other two and starts the caller's visit.
  void Start() {
    WritePlayer(*g.PlayerFile, raider);
    WritePlayer(*g.PlayerFile, victim);
    WritePlayer(*g.PlayerFile, bystander);
    AddOccupant(*g.MapFile, *g.JoinFile, 5, 1);
    AddOccupant(*g.MapFile, *g.JoinFile, 5, 2);
    Play(raider);
  }
  void Defends(int16_t city, int16_t player, int16_t h, int16_t m, int16_t c) {
    CityRecord r = rig.CityOnDisk(city);
    r.Defender = player;
    r.DefenseHenchmen = h;
    r.DefenseMotorcycles = m;
    r.DefenseCars = c;
    rig.PutCity(r);
  }
  static void Exchange(testing::ScriptedRandom& random, int type, int roll) {
    random.Expect(17, 1);
    random.Expect(4, type);
    random.Expect(100, roll);
  }
  static CourierRecord Mission(int16_t level, int16_t distance) {
    CourierRecord m;
    m.Level = level;
    m.Distance = distance;
    m.Destination = 300;
    m.TurnsRemaining = 20;
    m.TurnsAllowed = 20;
    return m;
  }
  PlayerRecord raider, victim, bystander;
};

TEST_F(AttackTest, DestroyingAParkedPlayer) {
  victim.Henchmen = 2;
  victim.Money = 503;
  victim.DeployedHenchmen = 3;
  victim.DeployedCars = 1;
  MissionList missions = {Mission(2, 4), Mission(-1, 6)};
  victim.FirstMission = SaveCarriedMissions(*g.CourierFile, missions);
  victim.MissionCount = 2;
  Defends(7, 1, 3, 0, 0);
  Defends(12, 1, 0, 0, 1);
  Start();
  ASSERT_TRUE(DeployedTotalsMatchMap(rig, &g.CurrentPlayer));

  rig.console.keys.Type("\ry\r1\r2\rk\r");
  Exchange(rig.random, kHenchmenType, 60);
  rig.random.Expect(17, 0);
  rig.random.Expect(100, 99);
  AttackCommand(g);
  EXPECT_TRUE(rig.random.Done());
  EXPECT_TRUE(rig.console.keys.Empty());

  EXPECT_EQ(Out(),
            "\n[Attack Opposing Vehicle]\n\n"
            "Attack Bystander [N]? \n"
            "Attack Victim [N]? y\n"
            "\nVictim has:\n"
            " Henchmen          2\n Motorcycles       0\n Cars              0\n Eighteen Wheelers 0\n"
            "\nYou have:\n"
            "   1) Henchmen    10\n   2) Motorcycles 2\n   3) Cars        1\n\n"
            "Enter attack type [None] 1\n\n"
            "Enter amount of henchmen to attack with [0] 2\n\n"
            "Enter attack mode: \n  <C>onservative\n  <K>amakazi\nEnter [c,k,None] k\n\n"
            "\nYou DESTROYED\n"
            " Henchmen          2\n"
            "Deleting Victim...\n"
            "You lost NOTHING\n"
            "You collected $104 bounty\n");

  // His money and units paid a fifth and 2 a henchman; a player of his own
  // side destroyed halves the caller's alignment.
  EXPECT_EQ(g.CurrentPlayer.Money, 1000 + 503 / 5 + 2 * 2);
  EXPECT_EQ(g.CurrentPlayer.Alignment, 20);
  EXPECT_EQ(g.CurrentPlayer.Henchmen, 10);

  PlayerRecord after = rig.PlayerOnDisk(1);
  EXPECT_EQ(after.Destroyed, 'Y');
  EXPECT_EQ(after.DestroyedBy, "Raider");
  EXPECT_EQ(after.Money, 0);
  EXPECT_EQ(after.Henchmen, 0);
  EXPECT_EQ(after.FirstMission, 0);
  EXPECT_EQ(after.DeployedHenchmen, 0);
  EXPECT_EQ(after.DeployedCars, 0);
  EXPECT_EQ(rig.ParkedIn(5), std::vector<int16_t>{2});
  EXPECT_EQ(g.CurrentCity, rig.CityOnDisk(5)) << "the current city is read again after the list changed";
  EXPECT_EQ(rig.CityOnDisk(7).Defender, -1);
  EXPECT_EQ(rig.CityOnDisk(12).Defender, -1);
  CourierHeader h = DecodeCourierHeader(rig.Bytes("courrier.dat"));
  EXPECT_EQ(h.LastRecord, 2);
  EXPECT_NE(h.FreeHead, 0) << "his missions' records are free";
  EXPECT_EQ(MessagesOnDisk(rig), (std::vector<PostedMessage>{{1, 0, "Raider destroyed 2 Henchman defending you!"}}));
  EXPECT_TRUE(DeployedTotalsMatchMap(rig, &g.CurrentPlayer));
}

TEST_F(AttackTest, AListThatLoopsStopsWithAReadFailure) {
  Start();
  WriteLink(*g.JoinFile, 1, OccupantLink{1, 2});  // Victim's link leads back to Bystander's
  rig.console.keys.Type("n\rn\rn\rn\rn\r");
  try {
    AttackCommand(g);
    FAIL() << "a looping list must not be offered for ever";
  } catch (const ProgramExit& e) {
    EXPECT_EQ(e.code, kReadFailure);
  }
  EXPECT_EQ(Count(rig.console.transcript, "Attack Bystander [N]? "), 1u);
  EXPECT_EQ(Count(rig.console.transcript, "Attack Victim [N]? "), 1u);
}

TEST_F(AttackTest, SeveralBattlesPayOnceAtTheEnd) {
  victim.Henchmen = 3;
  victim.Motorcycles = 1;
  victim.EighteenWheelers = 2;
  victim.Money = 300;
  MissionList missions = {Mission(3, 3)};
  victim.FirstMission = SaveCarriedMissions(*g.CourierFile, missions);
  victim.MissionCount = 1;
  Start();

  rig.console.keys.Type("n\rY\r");
  rig.console.keys.Type("1\r1\rc\r");  // one henchman falls
  rig.console.keys.Type("4\r");        // no such type: the fleets again
  rig.console.keys.Type("3\r5\r");     // more cars than he has: again
  rig.console.keys.Type("3\r1\rC\r");  // one eighteen wheeler falls
  rig.console.keys.Type("2\r1\rk\r");  // the motorcycle is lost
  rig.console.keys.Type("x\r");        // not a number: the attack is over
  Exchange(rig.random, kHenchmenType, 60);
  Exchange(rig.random, kEighteenWheelersType, 99);
  Exchange(rig.random, kMotorcyclesType, 60);
  rig.random.Expect(2, 0);  // the lost wheeler carried his one mission
  rig.random.Expect(1, 0);
  AttackCommand(g);
  EXPECT_TRUE(rig.random.Done());
  EXPECT_TRUE(rig.console.keys.Empty());

  const std::string& t = Out();
  EXPECT_EQ(Count(t, "Enter attack type [None] "), 6u);
  EXPECT_EQ(Count(t, "Victim has:\n"), 6u);
  EXPECT_NE(t.find("You DESTROYED\n Henchmen          1\nYou lost NOTHING\n"), std::string::npos);
  EXPECT_NE(t.find("You DESTROYED\n Eighteen Wheelers 1\nYou lost NOTHING\n"), std::string::npos);
  EXPECT_NE(t.find("You DESTROYED\nNOTHING\nYou lost 1 motorcycles\n"), std::string::npos);
  EXPECT_EQ(Count(t, "bounty"), 1u);
  EXPECT_TRUE(t.ends_with("Enter attack type [None] x\n\nYou collected $127 bounty\n")) << t;

  EXPECT_EQ(g.CurrentPlayer.Motorcycles, 1);
  EXPECT_EQ(g.CurrentPlayer.Money, 1127);
  EXPECT_EQ(g.CurrentPlayer.Alignment, 40) << "only destroying a player moves the alignment";
  PlayerRecord after = rig.PlayerOnDisk(1);
  EXPECT_EQ(after.Destroyed, 'N');
  EXPECT_EQ(after.Henchmen, 2);
  EXPECT_EQ(after.Motorcycles, 1);
  EXPECT_EQ(after.EighteenWheelers, 1);
  EXPECT_EQ(after.MissionCount, 0);
  EXPECT_EQ(after.FirstMission, 0);
  EXPECT_EQ(after.Money, 300 - 150 / 3);
  EXPECT_EQ(after.Alignment, 20 - 3);
  EXPECT_EQ(MessagesOnDisk(rig), (std::vector<PostedMessage>{
                                     {1, 0, "Raider destroyed 1 Henchman defending you!"},
                                     {1, 0, "Raider destroyed 1 Eighteen Wheelers defending you!"},
                                     {1, 0, "   You lose $50 from destroyed courrier missions"},
                                 }));
  EXPECT_EQ(rig.ParkedIn(5), (std::vector<int16_t>{2, 1}));
  EXPECT_TRUE(DeployedTotalsMatchMap(rig, &g.CurrentPlayer));
}

TEST_F(AttackTest, AReadCutShortEndsTheAttackAndKeepsItsBattles) {
  victim.Henchmen = 3;
  Start();
  rig.console.keys.Type("\ry\r1\r1\rc\r");
  rig.console.keys.Pause(5 * 60 * 1000);
  rig.console.keys.Type("1\r");
  Exchange(rig.random, kHenchmenType, 60);
  AttackCommand(g);
  EXPECT_TRUE(rig.random.Done());
  const std::string& t = Out();
  EXPECT_TRUE(t.ends_with("Enter attack type [None] Timing you out\n\nYou collected $2 bounty\n")) << t;
  EXPECT_EQ(Count(t, "Enter attack type [None] "), 2u) << "never asked again";
  EXPECT_FALSE(rig.console.keys.Empty()) << "the key after the pause is left for the command prompt";
  EXPECT_EQ(rig.PlayerOnDisk(1).Henchmen, 2);
  EXPECT_EQ(MessagesOnDisk(rig), (std::vector<PostedMessage>{{1, 0, "Raider destroyed 1 Henchman defending you!"}}));
}

TEST_F(AttackTest, AnOpponentWithNothingIsDestroyedWithoutBounty) {
  victim.Money = 900;
  victim.Alignment = -50;
  Start();
  rig.console.keys.Type("\ry\r3\r1\rk\r");
  AttackCommand(g);  // no defender: no draw at all
  EXPECT_TRUE(Out().ends_with("\nYou DESTROYED\nDeleting Victim...\nYou lost NOTHING\n")) << Out();
  EXPECT_EQ(g.CurrentPlayer.Money, 1000);
  EXPECT_EQ(g.CurrentPlayer.Alignment, 45) << "the other side's player pushes the alignment away from 0";
  PlayerRecord after = rig.PlayerOnDisk(1);
  EXPECT_EQ(after.Destroyed, 'Y');
  EXPECT_EQ(after.Money, 0);
  EXPECT_TRUE(MessagesOnDisk(rig).empty());
  EXPECT_EQ(rig.ParkedIn(5), std::vector<int16_t>{2});
}

TEST_F(AttackTest, NobodyToAttackOrNobodyChosen) {
  Play(raider);
  AttackCommand(g);
  EXPECT_EQ(Out(), "\n[Attack Opposing Vehicle]\n\nNOBODY else is in this city\n");

  rig.console.transcript.clear();
  Start();
  rig.console.keys.Type("n\r\r");
  AttackCommand(g);
  EXPECT_EQ(Out(), "\n[Attack Opposing Vehicle]\n\nAttack Bystander [N]? n\nAttack Victim [N]? \n");
  EXPECT_EQ(rig.PlayerOnDisk(1), victim);
}


// A list longer than the walk reads link by link, of players over more than
// one block of player.dat: every one is offered in list order, and the one
// destroyed far down it leaves the list and his cities at both ends of the
// map; the next A offers the rest as the files now hold them.
TEST_F(AttackTest, ALongListOfferedInOrderAndTheOneDestroyedGoneFromIt) {
  constexpr int16_t kExtra = 300;
  victim.DeployedHenchmen = 3;
  victim.DeployedCars = 1;
  Defends(7, 1, 3, 0, 0);
  Defends(1500, 1, 0, 0, 1);
  Defends(8, 2, 4, 0, 0);
  bystander.DeployedHenchmen = 4;
  Start();
  for (int16_t n = 3; n < 3 + kExtra; ++n) {
    WritePlayer(*g.PlayerFile, MakePlayer(n, "Parked " + std::to_string(n), 10, 5));
    AddOccupant(*g.MapFile, *g.JoinFile, 5, n);
  }
  Play(raider);
  const std::vector<int16_t> listed = rig.ParkedIn(5);
  ASSERT_EQ(listed.size(), size_t{kExtra} + 2);
  ASSERT_EQ(listed.back(), 1);
  auto offers = [&](const std::vector<int16_t>& players) {
    std::string t;
    for (int16_t n : players) t += "Attack " + rig.PlayerOnDisk(n).Alias + " [N]? \n";
    return t;
  };

  std::string keys;
  for (size_t n = 1; n < listed.size(); ++n) keys += "\r";
  rig.console.keys.Type(keys + "y\r3\r1\rk\r");
  AttackCommand(g);
  std::vector<int16_t> others(listed.begin(), listed.end() - 1);
  std::string offered = offers(others) + "Attack Victim [N]? y\n";
  ASSERT_TRUE(Out().starts_with("\n[Attack Opposing Vehicle]\n\n" + offered)) << Out().substr(0, 400);
  EXPECT_EQ(rig.PlayerOnDisk(1).Destroyed, 'Y');
  EXPECT_EQ(rig.ParkedIn(5), others);
  EXPECT_EQ(rig.CityOnDisk(7).Defender, -1);
  EXPECT_EQ(rig.CityOnDisk(1500).Defender, -1);
  EXPECT_EQ(rig.CityOnDisk(8).Defender, 2);
  EXPECT_TRUE(DeployedTotalsMatchMap(rig, &g.CurrentPlayer));

  rig.console.transcript.clear();
  rig.console.keys.Type(std::string(others.size(), '\r'));
  AttackCommand(g);
  EXPECT_EQ(Out(), "\n[Attack Opposing Vehicle]\n\n" + offers(others));
}

}  // namespace
}  // namespace gravlok
