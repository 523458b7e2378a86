#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/join_file.h"
#include "game/views.h"
#include "support/rig.h"

namespace gravlok {
namespace {

using testing::VisitRig;

TEST(AlignmentLevel, BandEdges) {
  // Each level ends at a threshold: 15, 32, 68, 132, ..., 21437, 32305.
  const std::pair<int16_t, int16_t> cases[] = {
      {0, 1},          {15, 1},        {16, 2},          {32, 2},         {33, 3},          {68, 3},
      {69, 4},         {132, 4},       {133, 5},         {238, 5},        {239, 6},         {407, 6},
      {408, 7},        {670, 7},       {671, 8},         {1075, 8},       {1076, 9},        {1692, 9},
      {1693, 10},      {2628, 10},     {2629, 11},       {4042, 11},      {4043, 12},       {6173, 12},
      {6174, 13},      {9379, 13},     {9380, 14},       {14198, 14},     {14199, 15},      {21437, 15},
      {21438, 16},     {32305, 16},    {32306, 17},      {32767, 17},     {-1, -1},         {-15, -1},
      {-16, -2},       {-32, -2},      {-33, -3},        {-32305, -16},   {-32306, -17},    {-32767, -17},
      {-32768, -17},
  };
  for (auto [alignment, level] : cases) EXPECT_EQ(AlignmentLevel(alignment), level) << "alignment " << alignment;
}

TEST(AlignmentMark, SideOfZero) {
  EXPECT_STREQ(AlignmentMark(0), ">");
  EXPECT_STREQ(AlignmentMark(32767), ">");
  EXPECT_STREQ(AlignmentMark(-1), "<");
  EXPECT_STREQ(AlignmentMark(-32768), "<");
}

PlayerRecord Player(int16_t no, const std::string& alias, int16_t alignment) {
  PlayerRecord p;
  p.PlayerNo = no;
  p.Name = "Name of " + alias;
  p.Alias = alias;
  p.Alignment = alignment;
  return p;
}

// The views on the game files alone, opened by the test.
class ViewsTest : public ::testing::Test {
 protected:
  ViewsTest() { rig.WriteWorld(); }
  // Writes joinfile.dat as a header and the given links 1, 2, ...
  void WriteLinks(const std::vector<OccupantLink>& links) {
    std::vector<uint8_t> bytes = EncodeJoinHeader(JoinHeader{static_cast<int16_t>(links.size()), 0});
    for (const OccupantLink& l : links) {
      std::vector<uint8_t> b = EncodeLink(l);
      bytes.insert(bytes.end(), b.begin(), b.end());
    }
    rig.PutBytes("joinfile.dat", bytes);
  }
  void Open() {
    g.MapFile = rig.files.OpenRecords("map.dat", kCityRecordSize);
    g.PlayerFile = rig.files.OpenRecords("player.dat", kPlayerRecordSize);
    g.JoinFile = rig.files.OpenRecords("joinfile.dat", kJoinRecordSize);
  }
  const std::string& Out() const { return rig.console.transcript; }
  VisitRig rig{testing::Storage::kMemory};
  Game& g = rig.game;
};

TEST_F(ViewsTest, PlayerInfo) {
  Open();
  PlayerRecord& p = g.CurrentPlayer;
  p.Alias = "Road Hog";
  p.Alignment = -33;
  p.City = 1234;
  p.Henchmen = 32000;
  p.Motorcycles = 4;
  p.Cars = 0;
  p.EighteenWheelers = 2;
  p.Money = 1000000;
  p.TurnsLeft = 99;
  ShowPlayerInfo(g);
  EXPECT_EQ(Out(),
            "\n"
            "Name              : Road Hog\n"
            "Alignment         : <<<\n"
            "City              : 1234\n"
            "Henchmen          : 32000\n"
            "Motorcycles       : 4\n"
            "Cars              : 0\n"
            "Eighteen Wheelers : 2\n"
            "Money             $ 1000000\n"
            "Turns Left        : 99\n");
}

TEST_F(ViewsTest, PlayerInfoAlignmentBar) {
  Open();
  const std::pair<int16_t, std::string> cases[] = {
      {0, ">"}, {-1, "<"}, {15, ">"}, {16, ">>"}, {32767, std::string(17, '>')}, {-32768, std::string(17, '<')},
  };
  for (const auto& [alignment, bar] : cases) {
    rig.console.transcript.clear();
    g.CurrentPlayer.Alignment = alignment;
    ShowPlayerInfo(g);
    EXPECT_NE(Out().find("\nAlignment         : " + bar + "\nCity "), std::string::npos)
        << "alignment " << alignment << "\n" << Out();
  }
}

TEST_F(ViewsTest, CityHeaderRoadOrder) {
  Open();
  struct Case {
    int16_t a, b, c, d;
    const char* roads;
  };
  const Case cases[] = {
      {5, -1, 12, 40, "12, 5, 40"},
      {-1, -1, -1, 7, "7"},
      {-1, -1, -1, -1, ""},
      {-1, -1, 3, -1, "3"},
      {8, 9, -1, -1, "8, 9"},
      {1, 2, 3, 4, "3, 1, 2, 4"},
  };
  for (const Case& c : cases) {
    rig.console.transcript.clear();
    CityRecord r;
    r.CityNo = 321;
    r.RoadA = c.a;
    r.RoadB = c.b;
    r.RoadC = c.c;
    r.RoadD = c.d;
    ShowCityHeader(g, r);
    EXPECT_EQ(Out(), std::string("\nCity Number    : 321\nRoads Lead To  : ") + c.roads + "\n") << c.roads;
  }
}

TEST_F(ViewsTest, CityViewWithParkedPlayersAndDefenceForce) {
  rig.PutPlayer(Player(0, "Ann", 5));
  rig.PutPlayer(Player(1, "Bob", -3));
  rig.PutPlayer(Player(2, "Cid", -100));
  WriteLinks({{0, 0}, {1, 1}});  // link 2 (Bob) -> link 1 (Ann)
  CityRecord c;
  c.CityNo = 7;
  c.RoadA = 8;
  c.RoadC = 2;
  c.OccupantHead = 2;
  c.DefenseCars = 3;
  c.Defender = 2;
  rig.PutCity(c);
  Open();
  g.CurrentPlayer.City = 7;
  ShowCityView(g, 7);
  EXPECT_EQ(Out(),
            "\n"
            "City Number    : 7\n"
            "Roads Lead To  : 2, 8\n"
            "Other Vehicles :\n"
            "<   Bob\n"
            ">   Ann\n"
            "Defense Forces Left By : < Cid\n"
            "    Henchmen          0\n"
            "    Motorcycles       0\n"
            "    Cars              3\n"
            "\n");
  EXPECT_EQ(g.CurrentCity, c) << "the caller's own city is refreshed";
}

TEST_F(ViewsTest, CityViewOfAPlainCity) {
  Open();
  g.CurrentPlayer.City = 5;
  ShowCityView(g, 5);
  EXPECT_EQ(Out(), "\nCity Number    : 5\nRoads Lead To  : 6\n\n");
  EXPECT_EQ(g.CurrentCity, rig.CityOnDisk(5));
}

TEST_F(ViewsTest, DistantCityLeavesCurrentCityAlone) {
  rig.PutPlayer(Player(0, "Ann", 0));
  CityRecord c;
  c.CityNo = 900;
  c.DefenseHenchmen = 12;
  c.DefenseMotorcycles = 1;
  c.Defender = 0;
  rig.PutCity(c);
  Open();
  g.CurrentPlayer.City = 3;
  g.CurrentCity = rig.CityOnDisk(3);
  CityRecord before = g.CurrentCity;
  ShowCityView(g, 900);
  EXPECT_EQ(g.CurrentCity, before);
  EXPECT_EQ(Out(),
            "\n"
            "City Number    : 900\n"
            "Roads Lead To  : \n"
            "Defense Forces Left By : > Ann\n"
            "    Henchmen          12\n"
            "    Motorcycles       1\n"
            "    Cars              0\n"
            "\n");
}

TEST_F(ViewsTest, PlayersInCityTable) {
  const std::string longAlias = "Abcdefghij Klmnopqrst Uvwxyz12";  // 30 characters
  ASSERT_EQ(longAlias.size(), 30u);
  PlayerRecord ann = Player(0, "Ann", 0);
  ann.Henchmen = 32000;
  ann.Motorcycles = 32000;
  ann.Cars = 32000;
  ann.EighteenWheelers = 32000;
  PlayerRecord big = Player(1, longAlias, -1);
  big.Henchmen = 7;
  big.Cars = 12;
  big.EighteenWheelers = 1;
  rig.PutPlayer(ann);
  rig.PutPlayer(big);
  WriteLinks({{1, 0}, {0, 1}});  // link 2 (Ann) -> link 1 (long alias)
  Open();
  g.CurrentCity.CityNo = 4;
  g.CurrentCity.OccupantHead = 2;
  ListPlayersInCity(g);
  const std::vector<std::string> rows = {
      "  Player                        | Henchmen | Mtrcy | Cars  | 18 Wlrs |",
      "--------------------------------|----------|-------|-------|---------|",
      "> Ann                           |    32000 | 32000 | 32000 |   32000 |",
      "< " + longAlias + "|        7 |     0 |    12 |       1 |",
  };
  std::string expected;
  for (const std::string& row : rows) {
    EXPECT_EQ(row.size(), 70u) << row;
    expected += row + "\n";
  }
  EXPECT_EQ(Out(), expected);
}

TEST_F(ViewsTest, PlayersInEmptyCityWritesNothing) {
  Open();
  for (int16_t head : std::initializer_list<int16_t>{0, -1}) {
    g.CurrentCity.OccupantHead = head;
    ListPlayersInCity(g);
  }
  EXPECT_EQ(Out(), "");
}

}  // namespace
}  // namespace gravlok
