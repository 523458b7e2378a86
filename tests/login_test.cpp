#include <gtest/gtest.h>

#include "files/courier_file.h"
#include "files/message_file.h"
#include "support/rig.h"
#include "support/text.h"
#include "visit/login.h"

namespace gravlok {
namespace {

using testing::Count;

using testing::VisitRig;

PlayerRecord Parked(int16_t no, const std::string& name, const std::string& alias, int16_t city) {
  PlayerRecord p;
  p.PlayerNo = no;
  p.Name = name;
  p.Alias = alias;
  p.Money = 500;
  p.City = city;
  p.Henchmen = 20;
  p.Motorcycles = 4;
  p.Cars = 2;
  p.EighteenWheelers = 1;
  p.TurnsLeft = 7;
  p.Alignment = 3;
  p.LastDay = 21;
  p.LastMonth = 12;
  p.LastYear = 2026;
  return p;
}


TEST(CleanAlias, FiltersSpacesAndCase) {
  const std::pair<const char*, const char*> cases[] = {
      {" the   IRON  hand  ", "The Iron Hand"},
      {"  red   DOG gang ", "Red Dog Gang"},
      {"x", "X"},
      {"   ", ""},
      {"a\tb\x7f" "c", "Abc"},
      {"o'NEIL 2nd-rate", "O'neil 2nd-rate"},
      {"mAX", "Max"},
  };
  for (auto [typed, clean] : cases) EXPECT_EQ(CleanAlias(typed), clean) << '"' << typed << '"';
}

class LoginTest : public ::testing::Test {
 protected:
  LoginTest() {
    rig.WriteWorld(100);
    rig.clock.Set(2026, 12, 22, 9, 5, 0);
  }
  VisitRig rig{testing::Storage::kMemory};
};

TEST_F(LoginTest, FirstCallerIsEnrolledAsPlayerZero) {
  rig.WriteDropFile("Jane Doe");
  rig.random.Expect(2, 1);  // alignment 0
  rig.console.keys.Type(" the   IRON  hand  \ry\rq\ry\r");
  EXPECT_EQ(rig.Run(), 0);
  const std::string& t = rig.console.transcript;
  EXPECT_NE(t.find("\nName not found.  Initializing new player...\n\n"
                   "Enter FULL alias you wish to be known as [30 char max].\n<<<]  the   IRON  hand  \n\n"
                   "Jane Doe known as The Iron Hand [N]? y\n\nStarting you in city 1\n"),
            std::string::npos)
      << t;
  ASSERT_EQ(rig.Bytes("player.dat").size(), 355u);
  PlayerRecord p = rig.PlayerOnDisk(0);
  EXPECT_EQ(p.PlayerNo, 0);
  EXPECT_EQ(p.Name, "Jane Doe");
  EXPECT_EQ(p.Alias, "The Iron Hand");
  EXPECT_EQ(p.Money, 100);
  EXPECT_EQ(p.Henchmen, 10);
  EXPECT_EQ(p.Motorcycles, 3);
  EXPECT_EQ(p.Cars, 1);
  EXPECT_EQ(p.EighteenWheelers, 1);
  EXPECT_EQ(p.Alignment, 0);
  EXPECT_EQ(p.TurnsLeft, 100);
  EXPECT_EQ(p.Destroyed, 'N');
  EXPECT_EQ(p.LastDay, 22);
  EXPECT_EQ(p.LastMonth, 12);
  EXPECT_EQ(p.LastYear, 2026);
  EXPECT_EQ(rig.ParkedIn(1), std::vector<int16_t>{0}) << "quitting parks him in his city";
  EXPECT_TRUE(rig.random.Done());
}

TEST_F(LoginTest, AliasPromptRepeatsUntilConfirmedAndUnused) {
  rig.PutPlayer(Parked(0, "Old Timer", "Red Dog Gang", 1));
  rig.PutPlayer(Parked(1, "Other", "X" + std::string(29, 'x'), 1));
  rig.WriteDropFile("newbie");  // names differ by case from nobody: new player
  rig.random.Expect(2, 0);
  std::string long35 = std::string(30, 'x') + "yyyyy";
  rig.console.keys.Type("\r"                     // nothing left: asked again silently
                        "   \rn\r"               // only spaces: confirmation, then again whatever the answer
                        "red   dog GANG\r"       // taken after clean-up
                        + long35 + "\r"          // taken as stored (first 30 characters)
                        "Blue\r\r"               // Enter alone at the confirmation
                        "Blue\rN\r"
                        "Blue\rY\rq\ry\r");
  EXPECT_EQ(rig.Run(), 0);
  const std::string& t = rig.console.transcript;
  EXPECT_EQ(Count(t, "Enter FULL alias"), 7u);
  EXPECT_EQ(Count(t, "Someone already uses that alias.\n"), 2u);
  EXPECT_NE(t.find("newbie known as  [N]? n\n"), std::string::npos);
  EXPECT_EQ(rig.PlayerOnDisk(2).Alias, "Blue");
  EXPECT_EQ(rig.PlayerOnDisk(2).Alignment, -1);
}

TEST_F(LoginTest, LongAliasIsConfirmedInFullAndStoredCut) {
  rig.WriteDropFile("Sam");
  rig.random.Expect(2, 0);
  std::string typed = "abcdefghij abcdefghij abcdefghij abcd";  // 35 characters after clean-up... and more
  rig.console.keys.Type(typed + "\ry\rq\ry\r");
  EXPECT_EQ(rig.Run(), 0);
  std::string clean = CleanAlias(typed);
  EXPECT_NE(rig.console.transcript.find("Sam known as " + clean + " [N]? "), std::string::npos);
  EXPECT_EQ(rig.PlayerOnDisk(0).Alias, clean.substr(0, 30));
}

TEST_F(LoginTest, NamesAreComparedWithLetterCase) {
  PlayerRecord ann = Parked(0, "Ann", "Ann", 1);
  rig.PutPlayer(ann);
  rig.WriteDropFile("ann");
  rig.Enrol("Little Ann");
  rig.console.keys.Type("q\ry\r");
  EXPECT_EQ(rig.Run(), 0);
  EXPECT_NE(rig.console.transcript.find("Name not found.  Initializing new player..."), std::string::npos);
  EXPECT_EQ(rig.PlayerOnDisk(1).Name, "ann");
  EXPECT_EQ(rig.PlayerOnDisk(1).Alias, "Little Ann");
  EXPECT_EQ(rig.PlayerOnDisk(0), ann);
}

// A visit that ends during enrolment, here at the confirmation, leaves no
// player record, no occupant entry and no mission record behind.
TEST_F(LoginTest, EnrolmentCutShortSavesNothing) {
  rig.WriteDropFile("Newbie");
  std::vector<uint8_t> join = rig.Bytes("joinfile.dat");
  std::vector<uint8_t> courier = rig.Bytes("courrier.dat");
  rig.console.keys.Type("Blue\r");
  EXPECT_EQ(rig.Run(), 0);
  EXPECT_NE(rig.console.transcript.find("Newbie known as Blue [N]? Timing you out\n"), std::string::npos)
      << rig.console.transcript;
  EXPECT_TRUE(rig.Bytes("player.dat").empty());
  EXPECT_EQ(rig.Bytes("joinfile.dat"), join);
  EXPECT_EQ(rig.Bytes("courrier.dat"), courier);
  EXPECT_TRUE(rig.ParkedIn(1).empty());
}

TEST_F(LoginTest, FreeRecordIsReusedWithoutGrowingTheFile) {
  PlayerRecord freeRec = Parked(-1, "", "", 1);
  rig.PutPlayer(Parked(0, "A", "A", 1));
  rig.PutPlayer(Parked(1, "B", "B", 1));
  rig.PutPlayer(freeRec, 2);
  rig.PutPlayer(freeRec, 3);
  rig.PutPlayer(Parked(4, "E", "E", 1));
  rig.WriteDropFile("Newcomer");
  rig.random.Expect(2, 0);
  rig.console.keys.Type("Fresh\ry\rq\ry\r");
  EXPECT_EQ(rig.Run(), 0);
  EXPECT_EQ(rig.Bytes("player.dat").size(), 5u * 355);
  EXPECT_EQ(rig.PlayerOnDisk(3).Alias, "Fresh") << "the free record with the highest number";
  EXPECT_EQ(rig.PlayerOnDisk(2).PlayerNo, -1);
}

TEST_F(LoginTest, ReturningPlayerIsTakenOutOfHisCityAndParkedAgain) {
  // Parked in city 7, behind another player.
  rig.PutPlayer(Parked(0, "Ann", "Ann", 7));
  rig.PutPlayer(Parked(1, "Bob", "Bob", 7));
  CityRecord c7 = rig.CityOnDisk(7);
  c7.OccupantHead = 2;
  rig.PutCity(c7);
  rig.PutBytes("joinfile.dat", {2, 0, 0, 0, /*link 1*/ 0, 0, 0, 0, /*link 2*/ 1, 0, 1, 0});
  rig.WriteDropFile("Ann");
  rig.console.keys.Type("d\rq\ry\r");
  EXPECT_EQ(rig.Run(), 0);
  const std::string& t = rig.console.transcript;
  EXPECT_NE(t.find("The following transpired while you were away...\n\nNothing...\n"), std::string::npos) << t;
  EXPECT_NE(t.find("City Number    : 7\n"), std::string::npos);
  EXPECT_NE(t.find("Other Vehicles :\n>   Bob\n"), std::string::npos) << "he is not among the parked while he plays";
  EXPECT_EQ(Count(t, "Name              : Ann\n"), 2u) << "login and D show the player";
  EXPECT_EQ(rig.ParkedIn(7), (std::vector<int16_t>{0, 1}));
  // His link was freed at login and reused at shutdown: the file did not grow.
  EXPECT_EQ(rig.Bytes("joinfile.dat").size(), 12u);
  PlayerRecord p = rig.PlayerOnDisk(0);
  EXPECT_EQ(p.LastDay, 22);
  EXPECT_EQ(p.TurnsLeft, 100) << "a new day's turns";
}

TEST_F(LoginTest, SecondVisitTheSameDayIsRefused) {
  PlayerRecord ann = Parked(0, "Ann", "Ann", 7);
  ann.LastDay = 22;
  rig.PutPlayer(ann);
  CityRecord c7 = rig.CityOnDisk(7);
  c7.OccupantHead = 1;
  rig.PutCity(c7);
  rig.PutBytes("joinfile.dat", {1, 0, 0, 0, 0, 0, 0, 0});
  rig.WriteDropFile("Ann");
  EXPECT_EQ(rig.Run(), 0);
  EXPECT_NE(rig.console.transcript.find(
                "\n\nYou have already played today\nYou may play again tommorrow\nCurrent time 9-5\n"),
            std::string::npos);
  EXPECT_EQ(rig.ParkedIn(7), std::vector<int16_t>{0}) << "he stays parked where he was";
  EXPECT_EQ(rig.PlayerOnDisk(0), ann);

  // Just after midnight he may play again.
  VisitRig next(rig);
  next.clock.Set(2026, 12, 23, 0, 1, 0);
  next.WriteDropFile("Ann");
  next.console.keys.Type("q\ry\r");
  EXPECT_EQ(next.Run(), 0);
  EXPECT_NE(next.console.transcript.find("The following transpired while you were away..."), std::string::npos);
  EXPECT_EQ(next.PlayerOnDisk(0).LastDay, 23);
}

TEST_F(LoginTest, PlayerMissingFromHisListIsMovedToCityOne) {
  rig.PutPlayer(Parked(0, "Ann", "Ann", 9));
  rig.WriteDropFile("Ann");
  rig.console.keys.Type("q\ry\r");
  EXPECT_EQ(rig.Run(), 0);
  EXPECT_EQ(rig.PlayerOnDisk(0).City, 1);
  EXPECT_EQ(rig.ParkedIn(1), std::vector<int16_t>{0});
  EXPECT_TRUE(rig.ParkedIn(9).empty());
}

TEST_F(LoginTest, DestroyedPlayerSeesMessagesAndRestarts) {
  PlayerRecord ann = Parked(0, "Ann", "Ann the Bold", 9);
  ann.Destroyed = 'Y';
  ann.DestroyedBy = "Nomads of the Salt Flats";
  ann.Money = 90000;
  ann.Alignment = -40;
  rig.PutPlayer(ann);
  MessageRecord m;
  m.Text = "Nomads of the Salt Flats blew up your command vehicle";
  m.Recipient = 0;
  m.Sender = -1;
  m.Month = 12;
  m.Day = 21;
  m.Year = 2026;
  m.Unread = 1;
  rig.PutBytes("smallmsg.msg", EncodeMessage(m));
  rig.WriteDropFile("Ann");
  rig.random.Expect(2, 0);
  rig.console.keys.Type("q\ry\r");
  EXPECT_EQ(rig.Run(), 0);
  EXPECT_NE(rig.console.transcript.find("The following transpired while you were away...\n12-21-2026\n"
                                        "Nomads of the Salt Flats blew up your command vehicle\n"
                                        "Nomads of the Salt Flats destroyed your command vehicle!\n"
                                        "Restarting you in city 1\n\n"),
            std::string::npos)
      << rig.console.transcript;
  PlayerRecord p = rig.PlayerOnDisk(0);
  EXPECT_EQ(p.Alias, "Ann the Bold");
  EXPECT_EQ(p.Money, 100);
  EXPECT_EQ(p.Henchmen, 10);
  EXPECT_EQ(p.City, 1);
  EXPECT_EQ(p.Destroyed, 'N');
  EXPECT_EQ(p.DestroyedBy, "");
  EXPECT_EQ(p.Alignment, -1);
  EXPECT_EQ(rig.Bytes("smallmsg.msg")[91], 0) << "marked read on disk";
}

TEST_F(LoginTest, MessagesAreShownOnceAtTheNextLogin) {
  rig.PutPlayer(Parked(0, "Ann", "Ann", 1));
  rig.PutPlayer(Parked(1, "Bob", "Bob", 1));
  rig.PutBytes("joinfile.dat", {2, 0, 0, 0, /*link 1*/ 0, 0, 2, 0, /*link 2*/ 1, 0, 0, 0});
  CityRecord c1 = rig.CityOnDisk(1);
  c1.OccupantHead = 1;
  rig.PutCity(c1);
  // Bob posts two messages for Ann during his visit.
  rig.WriteDropFile("Bob");
  rig.game.Commands['X'] = [](Game& g) {
    PostMessage(*g.MessageFile, g.Sys.clock.Today(), 0, 1, "Bob shot at your tires");
    PostMessage(*g.MessageFile, g.Sys.clock.Today(), 0, 1, "Bob shot at your tires again");
  };
  rig.console.keys.Type("x\rq\ry\r");
  EXPECT_EQ(rig.Run(), 0);

  VisitRig ann(rig);
  ann.clock.Set(2026, 12, 23, 8, 0, 0);
  ann.WriteDropFile("Ann");
  ann.console.keys.Type("\rq\ry\r");
  EXPECT_EQ(ann.Run(), 0);
  EXPECT_NE(ann.console.transcript.find("\n12-22-2026\nBob shot at your tires\nBob shot at your tires again\n"
                                        "<Press enter>\n"),
            std::string::npos)
      << ann.console.transcript;
  std::vector<uint8_t> msgs = ann.Bytes("smallmsg.msg");
  ASSERT_EQ(msgs.size(), 2u * 92);
  EXPECT_EQ(msgs[91], 0);
  EXPECT_EQ(msgs[92 + 91], 0);

  VisitRig again(ann);
  again.clock.Set(2026, 12, 24, 8, 0, 0);
  again.WriteDropFile("Ann");
  again.console.keys.Type("q\ry\r");
  EXPECT_EQ(again.Run(), 0);
  EXPECT_EQ(again.console.transcript.find("Bob shot"), std::string::npos);
  EXPECT_NE(again.console.transcript.find("Nothing...\n"), std::string::npos);
}


// player.dat longer than a block of the reader (184 records): free records
// and the sought ones in later blocks are found as in a short file.
class LoginManyPlayersTest : public LoginTest {
 protected:
  static constexpr int kPlayers = 600;
  LoginManyPlayersTest() {
    std::vector<uint8_t> bytes;
    for (int16_t n = 0; n < kPlayers; ++n) {
      bool free = n == 5 || n == 250 || n == 590;
      std::string name = "Player " + std::to_string(n);
      std::vector<uint8_t> r = EncodePlayer(free ? Parked(-1, "", "", 1) : Parked(n, name, name, 1));
      bytes.insert(bytes.end(), r.begin(), r.end());
    }
    rig.PutBytes("player.dat", bytes);
  }
};

TEST_F(LoginManyPlayersTest, ANewCallerGetsTheLastFreeRecordAndAnAliasTakenFarOnIsRefused) {
  std::vector<uint8_t> before = rig.Bytes("player.dat");
  rig.WriteDropFile("Newcomer");
  rig.random.Expect(2, 0);
  rig.console.keys.Type("Player 577\rFresh\ry\rq\ry\r");
  EXPECT_EQ(rig.Run(), 0);
  EXPECT_EQ(Count(rig.console.transcript, "Someone already uses that alias.\n"), 1u);
  std::vector<uint8_t> after = rig.Bytes("player.dat");
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(rig.PlayerOnDisk(590).Alias, "Fresh");
  EXPECT_EQ(rig.PlayerOnDisk(590).PlayerNo, 590);
  // Every other record as it was.
  const size_t at = 590u * kPlayerRecordSize;
  std::copy(before.begin() + static_cast<long>(at), before.begin() + static_cast<long>(at + kPlayerRecordSize),
            after.begin() + static_cast<long>(at));
  EXPECT_EQ(after, before);
}

TEST_F(LoginManyPlayersTest, AReturningPlayerFarOnIsFound) {
  rig.WriteDropFile("Player 555");
  rig.console.keys.Type("q\ry\r");
  EXPECT_EQ(rig.Run(), 0) << rig.console.transcript;
  EXPECT_NE(rig.console.transcript.find("The following transpired while you were away..."), std::string::npos);
  EXPECT_EQ(rig.PlayerOnDisk(555).LastDay, 22);
  EXPECT_EQ(rig.Bytes("player.dat").size(), size_t{kPlayers} * kPlayerRecordSize);
}

}  // namespace
}  // namespace gravlok
