#include <gtest/gtest.h>


#include "door/drop_file.h"
#include "files/courier_file.h"
#include "files/join_file.h"
#include "files/message_file.h"
#include "files/options_file.h"
#include "files/player_file.h"
#include "game/messages.h"
#include "support/rig.h"
#include "visit/startup.h"

namespace gravlok {
namespace {

using testing::VisitRig;

class VisitTest : public ::testing::Test {
 protected:
  VisitTest() { rig.WriteWorld(); }
  VisitRig rig{testing::Storage::kMemory};
};

TEST_F(VisitTest, LocalVisitShowsFrameBannerAndPromptAndQuits) {
  rig.WriteDropFile("Sysop Sam");
  rig.Enrol();
  rig.console.keys.Type("q\ry\r");
  EXPECT_EQ(rig.Run(), 0);

  const ScreenModel& s = rig.console.Screen();
  // Row 1: blue, with the black title box in columns 31 to 49.
  for (int col = 1; col <= 80; ++col) {
    bool box = col >= 31 && col <= 49;
    EXPECT_EQ(s.At(col, 1).bg, box ? kBlack : kBlue) << "column " << col;
  }
  EXPECT_EQ(s.RowText(1).substr(30), "]     Gravlok     [");
  EXPECT_EQ(s.At(31, 1).fg, kWhite);
  EXPECT_EQ(s.At(37, 1).fg, kLightCyan);
  EXPECT_EQ(s.At(49, 1).fg, kWhite);
  // Row 25: blue with the caller's name in light cyan.
  EXPECT_EQ(s.RowText(25), "Sysop Sam");
  EXPECT_EQ(s.At(1, 25).fg, kLightCyan);
  EXPECT_EQ(s.At(80, 25).bg, kBlue);
  EXPECT_EQ(s.WindowTop(), 2);
  EXPECT_EQ(s.WindowBottom(), 24);

  const std::string& t = rig.console.transcript;
  // The frame is drawn first, then the banner in the window.
  EXPECT_EQ(t.find("]     Gravlok     [Sysop Sam\n\n   Gravlok Version 3.0\n   Now with Courier Missions\n\n"), 0u);
  EXPECT_NE(t.find("Command [Help] q\nQuit [N]? y\n"), std::string::npos);
  EXPECT_EQ(rig.clock.sleptMs, 0) << "no banner wait at the local console";
  EXPECT_EQ(rig.link.inits + rig.link.deinits + rig.link.carrierTests, 0) << "the serial link is never touched";
  EXPECT_FALSE(rig.Has(kDropFileName)) << "the drop file is deleted";
}

TEST_F(VisitTest, MissingFilesStopWithRuntimeError2) {
  for (const char* name : {kDropFileName, "options.dat", "joinfile.dat", "map.dat", "player.dat", "smallmsg.msg",
                           "courrier.dat"}) {
    VisitRig r{testing::Storage::kMemory};
    r.WriteWorld();
    r.WriteDropFile("Sam");
    r.files.Delete(name);
    EXPECT_EQ(r.Run(), 2) << name;
    EXPECT_NE(r.console.transcript.find("Runtime error 2\n"), std::string::npos) << name;
  }
}

TEST_F(VisitTest, ShortDropOrOptionsFileIsAReadFailure) {
  rig.WriteDropFile("Sam");
  rig.PutBytes("options.dat", {1, 0, 2, 0});
  EXPECT_EQ(rig.Run(), 100);
  VisitRig r{testing::Storage::kMemory};
  r.WriteWorld();
  r.PutBytes(kDropFileName, std::vector<uint8_t>(28, 0));
  EXPECT_EQ(r.Run(), 100);
}

// Each caller's turns come from options.dat: a number of turns no count of
// the game may hold is a damaged file, and nothing is written.
TEST_F(VisitTest, TurnsADayNoCountCanHoldIsADamagedOptionsFile) {
  rig.PutPlayer(testing::ReturningPlayer(0, "Sam", 1));
  const std::vector<uint8_t> players = rig.Bytes(kPlayerFileName);
  for (int16_t turns : {int16_t{-1}, int16_t{-32768}, int16_t{32001}, int16_t{32767}}) {
    VisitRig r(rig);
    r.PutBytes(kOptionsFileName, EncodeOptions(GameOptions{0, 0, turns}));
    r.WriteDropFile("Sam");
    EXPECT_EQ(r.Run(), 100) << turns << " turns a day";
    EXPECT_EQ(r.Bytes(kPlayerFileName), players) << turns << " turns a day";
  }
  rig.PutBytes(kOptionsFileName, EncodeOptions(GameOptions{0, 0, 32000}));
  rig.WriteDropFile("Sam");
  rig.console.keys.Type("q\ry\r");
  EXPECT_EQ(rig.Run(), 0);
  EXPECT_EQ(rig.PlayerOnDisk(0).TurnsLeft, 32000);
}

TEST_F(VisitTest, OnlyTheFirstOptionsRecordIsRead) {
  std::vector<uint8_t> options = EncodeOptions(GameOptions{0, 0, 42});
  std::vector<uint8_t> second = EncodeOptions(GameOptions{0, 0, 7});
  options.insert(options.end(), second.begin(), second.end());
  rig.PutBytes("options.dat", options);
  rig.WriteDropFile("Sam");
  rig.Enrol();
  rig.console.keys.Type("q\ry\r");
  EXPECT_EQ(rig.Run(), 0);
  EXPECT_NE(rig.console.transcript.find("Turns: 42\nCommand [Help] "), std::string::npos);
  EXPECT_EQ(rig.PlayerOnDisk(0).TurnsLeft, 42);
}

TEST_F(VisitTest, RemoteCallerWithoutDriverGetsNoFossilLoaded) {
  rig.WriteDropFile("Caller", 2);
  rig.link.answers = false;
  EXPECT_EQ(rig.Run(), 1);
  EXPECT_EQ(rig.link.initPort, 1) << "port code 2 is the second port";
  EXPECT_EQ(rig.console.transcript, "no fossil loaded\nno fossil loaded: no line answers on port 1\n");
  EXPECT_EQ(rig.console.Screen().RowText(1), "no fossil loaded") << "the frame is not drawn";
}

TEST_F(VisitTest, RemoteCallerGetsBannerWaitAndDeinit) {
  rig.WriteDropFile("Caller", 1, 30, 'Y');
  rig.link.keys.Type("Tester\ry\rQ\rY\r");
  rig.random.Expect(2, 0);
  EXPECT_EQ(rig.Run(), 0);
  EXPECT_EQ(rig.link.initPort, 0);
  EXPECT_EQ(rig.clock.sleptMs, 1800);
  EXPECT_EQ(rig.link.deinits, 1);
  EXPECT_TRUE(rig.game.ColourScreens);
  EXPECT_EQ(rig.link.sent.find("\r\n\r\n   Gravlok Version 3.0\r\n"), 0u);
}

// The destinations along the courier chain that starts at record first.
std::vector<int16_t> ChainOnDisk(const VisitRig& rig, int16_t first) {
  std::vector<uint8_t> bytes = rig.Bytes("courrier.dat");
  std::vector<int16_t> destinations;
  for (int16_t n = first; n != 0 && destinations.size() < 100;) {
    if (n < 0 || static_cast<size_t>(n + 1) * kCourierRecordSize > bytes.size()) {
      destinations.push_back(-1);  // a link outside the file
      break;
    }
    auto at = bytes.begin() + n * kCourierRecordSize;
    CourierRecord m = DecodeCourier(std::vector<uint8_t>(at, at + kCourierRecordSize));
    destinations.push_back(m.Destination);
    n = m.NextRecord;
  }
  return destinations;
}

// A caller whose line drops is parked once, in city 1, with his record and
// his missions saved: at a message pause during login (after he was taken
// out of his city and his missions were loaded) as at the command prompt.
TEST(LostCarrierVisit, ParksInCityOneKeepingRecordAndMissions) {
  for (bool atPause : {true, false}) {
    SCOPED_TRACE(atPause ? "dropped at a message pause" : "dropped at the command prompt");
    VisitRig rig{testing::Storage::kMemory};
    rig.WriteWorld();
    PlayerRecord ann = testing::ReturningPlayer(0, "Ann", 7);
    ann.FirstMission = 1;
    ann.MissionCount = 2;
    ann.LastDay = 21;
    ann.LastMonth = 12;
    ann.LastYear = 2026;
    rig.PutPlayer(ann);
    CityRecord c7 = rig.CityOnDisk(7);
    c7.OccupantHead = 1;
    rig.PutCity(c7);
    std::vector<uint8_t> join = EncodeJoinHeader(JoinHeader{1, 0});
    std::vector<uint8_t> link = EncodeLink(OccupantLink{0, 0});
    join.insert(join.end(), link.begin(), link.end());
    rig.PutBytes("joinfile.dat", join);
    std::vector<uint8_t> courier = EncodeCourierHeader(CourierHeader{2, {}, 0});
    for (CourierRecord m : {CourierRecord{1, 3, 10, 5, 6, 2}, CourierRecord{2, 4, 20, 7, 8, 0}}) {
      std::vector<uint8_t> b = EncodeCourier(m);
      courier.insert(courier.end(), b.begin(), b.end());
    }
    rig.PutBytes("courrier.dat", courier);
    rig.WriteDropFile("Ann", 1);
    if (atPause) {
      std::vector<uint8_t> news;
      for (int i = 0; i <= kMessagesPerPage; ++i) {
        MessageRecord m;
        m.Text = "news";
        m.Recipient = 0;
        m.Sender = -1;
        m.Month = 12;
        m.Day = 21;
        m.Year = 2026;
        m.Unread = 1;
        std::vector<uint8_t> b = EncodeMessage(m);
        news.insert(news.end(), b.begin(), b.end());
      }
      rig.PutBytes("smallmsg.msg", news);
      rig.link.carrier = false;  // the first read is the pause
    } else {
      rig.game.Commands['X'] = [&rig](Game&) { rig.link.carrier = false; };
      rig.link.keys.Type("x\r");
    }
    EXPECT_EQ(rig.Run(), 0);
    EXPECT_NE(rig.console.transcript.find(atPause ? "<Press enter>Carrier dropped\n" : "Command [Help] Carrier dropped\n"),
              std::string::npos)
        << rig.console.transcript;
    PlayerRecord saved = rig.PlayerOnDisk(0);
    EXPECT_EQ(saved.City, 1);
    EXPECT_EQ(saved.LastDay, 22) << "the record was saved";
    EXPECT_EQ(saved.MissionCount, 2);
    EXPECT_EQ(ChainOnDisk(rig, saved.FirstMission), (std::vector<int16_t>{10, 20}));
    EXPECT_EQ(rig.ParkedIn(1), std::vector<int16_t>{0});
    EXPECT_TRUE(rig.ParkedIn(7).empty());
    EXPECT_EQ(rig.link.deinits, 1);
  }
}

TEST(DropFile, FieldsAtTheirOffsets) {
  std::vector<uint8_t> bytes(29, 0xEE);
  bytes[1] = 2;
  bytes[4] = 3;
  bytes[5] = 'B';
  bytes[6] = 'o';
  bytes[7] = 'b';
  bytes[25] = 0x2C;  // 300 minutes
  bytes[26] = 0x01;
  bytes[27] = 'y';
  DropRecord d = DecodeDropRecord(bytes);
  EXPECT_EQ(d.PortCode, 2);
  EXPECT_EQ(d.UserName, "Bob");
  EXPECT_EQ(d.TimeLeft, 300);
  EXPECT_EQ(d.ColourFlag, 'y');

  bytes[4] = 25;  // a length byte past the field: the first 20 characters
  EXPECT_EQ(DecodeDropRecord(bytes).UserName.size(), 20u);
}

TEST(DropFile, NameOfTwentyFillsBottomLineAndLowerCaseYIsPlain) {
  VisitRig rig{testing::Storage::kMemory};
  rig.WriteWorld();
  rig.WriteDropFile("ABCDEFGHIJKLMNOPQRST", 0, 60, 'y');
  rig.Enrol();
  rig.console.keys.Type("q\ry\r");
  EXPECT_EQ(rig.Run(), 0);
  EXPECT_EQ(rig.console.Screen().RowText(25), "ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(rig.console.Screen().At(21, 25).ch, ' ');
  EXPECT_FALSE(rig.game.ColourScreens);
}

TEST(PlayerRecordLayout, FieldsAtTheirOffsets) {
  PlayerRecord p;
  p.PlayerNo = 3;
  p.Name = "Bob";
  p.Alias = "Red Dog";
  p.Money = 100000;
  p.FirstMission = 0x0102;
  p.MissionCount = 2;
  p.Alignment = -5;
  p.City = 1600;
  p.DeployedHenchmen = 11;
  p.DeployedCars = 12;
  p.DeployedMotorcycles = 13;
  p.Henchmen = 21;
  p.Cars = 22;
  p.EighteenWheelers = 23;
  p.Motorcycles = 24;
  p.TurnsLeft = 99;
  p.Destroyed = 'Y';
  p.DestroyedBy = "Nomads";
  p.LastDay = 22;
  p.LastMonth = 12;
  p.LastYear = 2026;
  std::vector<uint8_t> b = EncodePlayer(p);
  ASSERT_EQ(b.size(), 355u);
  auto i16 = [&](size_t at) { return static_cast<int16_t>(b[at] | (b[at + 1] << 8)); };
  EXPECT_EQ(i16(0), 3);
  EXPECT_EQ(b[2], 3);
  EXPECT_EQ(std::string(b.begin() + 3, b.begin() + 6), "Bob");
  EXPECT_EQ(b[33], 7);
  EXPECT_EQ(std::string(b.begin() + 34, b.begin() + 41), "Red Dog");
  EXPECT_EQ(b[64], 0xA0);  // 100000 = 0x000186A0
  EXPECT_EQ(b[65], 0x86);
  EXPECT_EQ(b[66], 0x01);
  EXPECT_EQ(b[67], 0x00);
  const std::pair<size_t, int16_t> words[] = {{68, 0x0102}, {70, 2},  {72, -5},  {74, 1600}, {76, 11}, {78, 12},
                                              {80, 13},     {82, 21}, {84, 22},  {86, 23},   {88, 24}, {90, 99},
                                              {349, 22},    {351, 12}, {353, 2026}};
  for (auto [at, value] : words) EXPECT_EQ(i16(at), value) << "offset " << at;
  EXPECT_EQ(b[92], 'Y');
  EXPECT_EQ(b[93], 6);
  EXPECT_EQ(std::string(b.begin() + 94, b.begin() + 100), "Nomads");
  EXPECT_EQ(DecodePlayer(b), p);
}

}  // namespace
}  // namespace gravlok
