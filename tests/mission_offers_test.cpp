#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "game/mission_offers.h"
#include "support/rig.h"

namespace gravlok {
namespace {

using testing::VisitRig;

// From city 1 (row 0, column 0) the city at grid distance d.
int16_t CityAtDistanceFromOne(int d) { return static_cast<int16_t>(d <= 39 ? d + 1 : (d - 39) * 40 + 40); }

CourierRecord Offer(int16_t level, int16_t destination, int16_t turns, int16_t distance) {
  CourierRecord o;
  o.Level = level;
  o.Distance = distance;
  o.Destination = destination;
  o.TurnsRemaining = turns;
  o.TurnsAllowed = turns;
  return o;
}

std::vector<int16_t> Levels(const std::vector<CourierRecord>& records) {
  std::vector<int16_t> levels;
  for (const CourierRecord& r : records) levels.push_back(r.Level);
  return levels;
}

// The I command on its own; it touches no game file.
class MissionOffersTest : public ::testing::Test {
 protected:
  MissionOffersTest() {
    g.StartTime = rig.clock.Now();
    g.TimeLimit = 60;
    g.CurrentPlayer.PlayerNo = 0;
    g.CurrentPlayer.City = 1;
    g.CurrentPlayer.EighteenWheelers = 5;
  }
  // The non-empty slots of a city, in slot order.
  std::vector<CourierRecord> Slots(int16_t city) {
    std::vector<CourierRecord> held;
    CityOfferEntry& entry = OffersOf(g, city);
    if (!entry.Slots) return held;
    for (const CourierRecord& slot : *entry.Slots)
      if (slot.Level >= -10) held.push_back(slot);
    return held;
  }
  // Stores offers in a city as if they had been made there, without draws.
  void Seed(int16_t city, const std::vector<CourierRecord>& offers) {
    for (const CourierRecord& o : offers) AddCityOffer(g, city, o);
  }
  // The level marks of each listed offer line, in listing order.
  std::vector<std::string> ListedMarks() const {
    std::vector<std::string> marks;
    const std::string& t = rig.console.transcript;
    size_t at = t.find(" [#] [Level]");
    if (at == std::string::npos) return marks;
    at = t.find('\n', at) + 1;
    while (at < t.size() && t[at] != '\n') {
      size_t end = t.find('\n', at);
      marks.push_back(t.substr(at + 4, 10));
      at = end + 1;
    }
    return marks;
  }
  const std::string& Out() const { return rig.console.transcript; }
  VisitRig rig{testing::Storage::kMemory};
  Game& g = rig.game;
};

TEST(CityDistance, RowsPlusColumnsOnTheGrid) {
  EXPECT_EQ(CityDistance(1, 1), 0);
  EXPECT_EQ(CityDistance(1, 40), 39);    // same row, far end
  EXPECT_EQ(CityDistance(40, 41), 40);   // end of one row to the start of the next
  EXPECT_EQ(CityDistance(1, 1600), 78);  // corner to corner
  EXPECT_EQ(CityDistance(1600, 1), 78);
  EXPECT_EQ(CityDistance(627, 640), 13);
  EXPECT_EQ(CityDistance(1087, 87), 25);
}

// Five offers made at the first I in city 1, with a rejected destination
// before each accepted one; a player of level -9 sees three of them, takes
// number 2, and later inquiries in the same run make no new offers.
TEST_F(MissionOffersTest, FirstInquiryMakesOffersListsThemAndPicksOneUp) {
  g.CurrentPlayer.Alignment = -1100;  // level -9
  rig.random.Expect(6, 0);  // five offers
  // +1: allowance 3 + 2, destination 1 (its own city) rejected, then 5.
  rig.random.Expect(1200, 0), rig.random.Expect(1013, 0), rig.random.Expect(6, 3);
  rig.random.Expect(1600, 0), rig.random.Expect(1600, 4);
  // -3: allowance 0 + 4, 640 (distance 54) rejected, then 410 (19).
  rig.random.Expect(1200, 575), rig.random.Expect(1013, 1), rig.random.Expect(6, 0);
  rig.random.Expect(1600, 639), rig.random.Expect(1600, 409);
  // +10: allowance 1 + 2, 1240 (69) rejected, then 820 (39).
  rig.random.Expect(1200, 1199), rig.random.Expect(1013, 2), rig.random.Expect(4, 1);
  rig.random.Expect(1600, 1239), rig.random.Expect(1600, 819);
  // +9: allowance 3 + 6, 1200 (68) and 1001 (25) rejected, then 1281 (32).
  rig.random.Expect(1200, 1100), rig.random.Expect(1013, 1012), rig.random.Expect(4, 3);
  rig.random.Expect(1600, 1199), rig.random.Expect(1600, 1000), rig.random.Expect(1600, 1280);
  // -1: allowance 5 + 2, 41 (1) at once.
  rig.random.Expect(1200, 409), rig.random.Expect(1013, 1), rig.random.Expect(6, 5);
  rig.random.Expect(1600, 40);
  rig.console.keys.Type("2\r");

  InquireMissions(g, 1);

  EXPECT_TRUE(rig.random.Done());
  EXPECT_EQ(Out(),
            "\n"
            "  Courier Missions Available in this City\n"
            " [#] [Level]  [Dest] [Turns] [Range] [Value]\n"
            "  1 >.........    5      9    .....  $  125\n"
            "  2 <<<.......  410     23    **...  $  400\n"
            "  3 <.........   41      8    .....  $    0\n"
            "\n"
            "Enter mission number to pickup [none] 2\n");
  ASSERT_EQ(g.CarriedMissions.size(), 1u);
  EXPECT_EQ(g.CarriedMissions.front(), Offer(-3, 410, 23, 19));
  EXPECT_EQ(g.CurrentPlayer.MissionCount, 1);
  // The untaken shown offers reversed, ahead of the held-back ones.
  EXPECT_EQ(Slots(1), (std::vector<CourierRecord>{Offer(-1, 41, 8, 1), Offer(1, 5, 9, 4), Offer(10, 820, 42, 39),
                                                   Offer(9, 1281, 41, 32)}));

  // Same run, same city: what is left, former number 3 first, no draws.
  rig.console.transcript.clear();
  rig.console.keys.Type("1\r");
  InquireMissions(g, 1);
  EXPECT_EQ(Out(),
            "\n"
            "  Courier Missions Available in this City\n"
            " [#] [Level]  [Dest] [Turns] [Range] [Value]\n"
            "  1 <.........   41      8    .....  $    0\n"
            "  2 >.........    5      9    .....  $  125\n"
            "\n"
            "Enter mission number to pickup [none] 1\n");
  EXPECT_EQ(Levels(std::vector<CourierRecord>(g.CarriedMissions.begin(), g.CarriedMissions.end())),
            (std::vector<int16_t>{-1, -3}))
      << "the mission picked up last is in front";
  EXPECT_EQ(g.CurrentPlayer.MissionCount, 2);

  rig.console.keys.Type("1\r");
  InquireMissions(g, 1);
  EXPECT_EQ(g.CurrentPlayer.MissionCount, 3);

  // Only offers above his level are left: they stay, in their order.
  rig.console.transcript.clear();
  InquireMissions(g, 1);
  EXPECT_EQ(Out(), "The city is empty\n");
  EXPECT_EQ(Levels(Slots(1)), (std::vector<int16_t>{10, 9}));
  EXPECT_TRUE(rig.random.Done());
}

TEST_F(MissionOffersTest, NoEmptyEighteenWheelerMakesNoOffers) {
  struct Case {
    int16_t carried, wheelers;
  };
  for (Case c : {Case{1, 1}, Case{3, 2}, Case{0, 0}}) {
    rig.console.transcript.clear();
    g.CurrentPlayer.MissionCount = c.carried;
    g.CurrentPlayer.EighteenWheelers = c.wheelers;
    InquireMissions(g, 1);  // any draw would fail the test
    EXPECT_EQ(Out(), "You don't have any empty 18-wheelers\n") << c.carried << " of " << c.wheelers;
    EXPECT_EQ(OffersOf(g, 1).Generated, 0);
  }
}

TEST_F(MissionOffersTest, OffersShownByAlignmentLevel) {
  struct Case {
    int16_t alignment;
    std::vector<int16_t> offered;
    std::vector<std::string> shown;  // level marks, in listing order
  };
  const Case cases[] = {
      // Level 1 (alignment 0 counts as good): level-1 offers of either side.
      {0, {1, -1, 2, -2}, {">.........", "<........."}},
      {-1, {2, -1, 1}, {"<.........", ">........."}},
      // Up to level 4 both sides.
      {100, {4, -4, 5, -5}, {">>>>......", "<<<<......"}},
      // Above 4 only his own side.
      {133, {5, -5, -4, 6}, {">>>>>.....", "<<<<......"}},
      {-1100, {-9, 9, -10, -5, 4}, {"<<<<<<<<<.", "<<<<<.....", ">>>>......"}},
      {32767, {10, -10, -4}, {">>>>>>>>>>", "<<<<......"}},
  };
  int16_t city = 100;
  for (const Case& c : cases) {
    ++city;
    rig.console.transcript.clear();
    g.CurrentPlayer.City = city;
    g.CurrentPlayer.Alignment = c.alignment;
    std::vector<CourierRecord> offers;
    for (int16_t level : c.offered) offers.push_back(Offer(level, 1, 10, 5));
    Seed(city, offers);
    rig.console.keys.Type("\r");
    InquireMissions(g, city);
    EXPECT_EQ(ListedMarks(), c.shown) << "alignment " << c.alignment;
  }
}

TEST_F(MissionOffersTest, OffersAllAboveThePlayerStayInTheirSlots) {
  g.CurrentPlayer.City = 7;
  Seed(7, {Offer(2, 1, 10, 5), Offer(-5, 2, 10, 5), Offer(3, 3, 10, 5)});
  InquireMissions(g, 7);  // alignment 0: level 1 only; nothing read either
  EXPECT_EQ(Out(), "The city is empty\n");
  EXPECT_EQ(Levels(Slots(7)), (std::vector<int16_t>{2, -5, 3}));
}

TEST_F(MissionOffersTest, AnswersThatPickNothing) {
  for (const char* answer : {"", "0", "3", "-1", "abc", "1x", "99999"}) {
    VisitRig r{testing::Storage::kMemory};
    Game& game = r.game;
    game.StartTime = r.clock.Now();
    game.TimeLimit = 60;
    game.CurrentPlayer.EighteenWheelers = 1;
    // Shown: 1 and -1; held back: 2 (between them in the slots).
    for (const CourierRecord& o : {Offer(1, 11, 10, 10), Offer(2, 12, 10, 11), Offer(-1, 13, 10, 12)})
      AddCityOffer(game, 1, o);
    r.console.keys.Type(std::string(answer) + "\r");
    InquireMissions(game, 1);
    EXPECT_TRUE(game.CarriedMissions.empty()) << answer;
    EXPECT_EQ(game.CurrentPlayer.MissionCount, 0) << answer;
    std::vector<int16_t> destinations;
    for (const CourierRecord& slot : *OffersOf(game, 1).Slots)
      if (slot.Level >= -10) destinations.push_back(slot.Destination);
    EXPECT_EQ(destinations, (std::vector<int16_t>{13, 11, 12})) << answer << ": shown offers back reversed, in front";
  }
}

// Each magnitude's allowance draw comes first (draw(6) for 1 to 8, draw(4)
// for 9 and 10), then destinations until one lies within the magnitude's
// band of 13 distances.
TEST_F(MissionOffersTest, MakeOfferAllowanceThenDestinationWithinBand) {
  struct Case {
    int16_t level;
    int allowanceN, allowanceDraw, allowance, minimum;
  };
  const Case cases[] = {
      {1, 6, 5, 7, 1},    {-2, 6, 0, 2, 5},   {3, 6, 5, 9, 9},   {4, 6, 0, 4, 13},  {-5, 6, 5, 11, 17},
      {6, 6, 0, 6, 21},   {7, 6, 5, 13, 25},  {-8, 6, 0, 8, 29}, {9, 4, 3, 9, 29},  {9, 4, 0, 6, 29},
      {-10, 4, 3, 5, 29}, {10, 4, 0, 2, 29},
  };
  for (const Case& c : cases) {
    OffersOf(g, 1) = CityOfferEntry{};
    rig.random.Expect(c.allowanceN, c.allowanceDraw);
    rig.random.Expect(1600, CityAtDistanceFromOne(c.minimum - 1) - 1);
    rig.random.Expect(1600, CityAtDistanceFromOne(c.minimum + 13) - 1);
    rig.random.Expect(1600, CityAtDistanceFromOne(c.minimum + 12) - 1);
    MakeOffer(g, 1, c.level);
    EXPECT_TRUE(rig.random.Done()) << "level " << c.level;
    int16_t d = static_cast<int16_t>(c.minimum + 12);
    EXPECT_EQ(Slots(1), (std::vector<CourierRecord>{Offer(c.level, CityAtDistanceFromOne(d),
                                                          static_cast<int16_t>(d + c.allowance), d)}))
        << "level " << c.level;
  }
}

TEST_F(MissionOffersTest, GenerateDrawsCountThenLevelAndSidePerOffer) {
  struct Case {
    int r, s;
    int16_t level;
  };
  // The edges of every band of draw(1200), both sides.
  const std::vector<Case> first = {{0, 0, 1},      {409, 1012, 1}, {410, 1, -2},  {569, 2, 2},   {570, 3, -3},
                                   {699, 4, 3},    {700, 5, -4},   {799, 6, 4},   {800, 7, -5},  {879, 8, 5}};
  const std::vector<Case> second = {{880, 1011, -6}, {959, 10, 6},   {960, 11, -7}, {1039, 12, 7},
                                    {1040, 13, -8},  {1099, 14, 8},  {1100, 15, -9}, {1159, 16, 9},
                                    {1160, 17, -10}, {1199, 18, 10}};
  int16_t city = 1;
  for (const std::vector<Case>* batch : {&first, &second}) {
    g.CurrentPlayer.City = city;
    rig.random.Expect(6, 5);  // ten offers
    std::vector<int16_t> expected;
    for (const Case& c : *batch) {
      rig.random.Expect(1200, c.r);
      rig.random.Expect(1013, c.s);
      int magnitude = std::abs(c.level);
      rig.random.Expect(magnitude >= 9 ? 4 : 6, 0);
      int minimum = 4 * (std::min(magnitude, 8) - 1) + 1;
      // From city 1 or city 2 the city at the minimum distance along row 0 or down.
      rig.random.Expect(1600, CityAtDistanceFromOne(minimum + (city - 1)) - 1);
      expected.push_back(c.level);
    }
    GenerateCityOffers(g);
    EXPECT_TRUE(rig.random.Done());
    EXPECT_EQ(Levels(Slots(city)), expected);
    EXPECT_EQ(OffersOf(g, city).Generated, 1);
    ++city;
  }
}

TEST_F(MissionOffersTest, GenerateMakesFiveToTenAndClearForgetsThem) {
  for (int countDraw : {0, 5}) {
    VisitRig r{testing::Storage::kMemory};
    Game& game = r.game;
    game.CurrentPlayer.City = 1;
    r.random.Expect(6, countDraw);
    for (int i = 0; i < countDraw + 5; ++i) {
      r.random.Expect(1200, 0);
      r.random.Expect(1013, 0);
      r.random.Expect(6, 0);
      r.random.Expect(1600, static_cast<int>(i) + 1);  // cities 2 to 11, distances 1 to 10
    }
    GenerateCityOffers(game);
    EXPECT_TRUE(r.random.Done());
    int held = 0;
    for (const CourierRecord& slot : *OffersOf(game, 1).Slots) held += slot.Level >= -10;
    EXPECT_EQ(held, countDraw + 5);
    ClearCityOffers(game);
    EXPECT_EQ(OffersOf(game, 1).Generated, 0);
  }
}

TEST_F(MissionOffersTest, AnEleventhOfferIsDropped) {
  for (int16_t i = 1; i <= 11; ++i) AddCityOffer(g, 9, Offer(1, i, 5, 1));
  std::vector<CourierRecord> held = Slots(9);
  ASSERT_EQ(held.size(), 10u);
  EXPECT_EQ(held.back().Destination, 10);
}

// The three mission lines of the design examples, column by column
// (columns counted from 1).
TEST_F(MissionOffersTest, MissionLineColumns) {
  struct Case {
    const char* name;
    CourierRecord mission;
    int16_t playerCity;
    std::vector<std::pair<std::pair<int, int>, std::string>> columns;
  };
  CourierRecord late = Offer(2, 640, 18, 9);
  late.TurnsRemaining = -3;
  const Case cases[] = {
      {"level 3 offer where it is offered",
       Offer(3, 640, 20, 13),
       627,
       {{{1, 10}, ">>>......."},
        {{11, 15}, "  640"},
        {{16, 17}, "  "},
        {{18, 22}, "   20"},
        {{23, 26}, "    "},
        {{27, 31}, "*...."},
        {{32, 34}, "  $"},
        {{35, 39}, "  400"}}},
      {"level -6 offer",
       Offer(-6, 87, 31, 25),
       1087,
       {{{1, 10}, "<<<<<<...."},
        {{11, 15}, "   87"},
        {{16, 17}, "  "},
        {{18, 22}, "   31"},
        {{23, 26}, "    "},
        {{27, 31}, "***.."},
        {{32, 34}, "  $"},
        {{35, 39}, "  475"}}},
      {"late carried mission 7 steps away",
       late,
       633,
       {{{1, 10}, ">>........"},
        {{11, 15}, "  640"},
        {{16, 17}, "  "},
        {{18, 22}, "   -3"},
        {{23, 26}, "    "},
        {{27, 31}, "....."},
        {{32, 34}, "  $"},
        {{35, 39}, "  -45"}}},
  };
  for (const Case& c : cases) {
    rig.console.transcript.clear();
    g.CurrentPlayer.City = c.playerCity;
    WriteMissionLine(g, c.mission);
    const std::string& line = Out();
    ASSERT_EQ(line.size(), 40u) << c.name;
    EXPECT_EQ(line.back(), '\n') << c.name;
    for (const auto& [range, text] : c.columns)
      EXPECT_EQ(line.substr(static_cast<size_t>(range.first - 1), static_cast<size_t>(range.second - range.first + 1)),
                text)
          << c.name << ", columns " << range.first << "-" << range.second;
  }
}

TEST_F(MissionOffersTest, RangeStarsByDistanceFromThePlayerNow) {
  // Distances 8, 9, 16, 17, 40, 41 and 78 from city 1.
  const std::pair<int, std::string> cases[] = {{8, "....."},  {9, "*...."},  {16, "*...."}, {17, "**..."},
                                               {40, "****."}, {41, "*****"}, {78, "*****"}, {0, "....."}};
  for (const auto& [distance, stars] : cases) {
    rig.console.transcript.clear();
    // The mission's own Distance does not matter, only where he stands.
    WriteMissionLine(g, Offer(1, CityAtDistanceFromOne(distance), 5, 1));
    EXPECT_EQ(Out().substr(26, 5), stars) << "distance " << distance;
  }
}

TEST_F(MissionOffersTest, NumbersWiderThanTheirColumnAreWrittenWhole) {
  CourierRecord m = Offer(10, 1600, 50, 41);
  m.TurnsRemaining = -1000;  // 1275 div 50 = 25, times -1000
  WriteMissionLine(g, m);
  EXPECT_EQ(Out(), ">>>>>>>>>> 1600  -1000    *****  $-25000\n");
}

}  // namespace
}  // namespace gravlok
