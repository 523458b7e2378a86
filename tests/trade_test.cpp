#include <gtest/gtest.h>

#include <string>

#include "game/fleet.h"
#include "game/trade.h"
#include "support/rig.h"

namespace gravlok {
namespace {

using testing::VisitRig;

TEST(AddCapped, FillsUpToTheLimitAndReturnsTheRest) {
  struct Case {
    int16_t count;
    int amount;
    int16_t after;
    int overflow;
  };
  const Case cases[] = {
      {0, 5, 5, 0},
      {100, 31899, 31999, 0},
      {100, 31900, 32000, 0},  // exactly the room left
      {31999, 1, 32000, 0},
      {31999, 2, 32000, 1},
      {0, 32767, 32000, 767},
      {32000, 0, 32000, 0},
      {32000, 10, 32000, 10},
  };
  for (const Case& c : cases) {
    int16_t count = c.count;
    EXPECT_EQ(AddCapped(count, c.amount), c.overflow) << c.count << " + " << c.amount;
    EXPECT_EQ(count, c.after) << c.count << " + " << c.amount;
  }
}

class TradeTest : public ::testing::Test {
 protected:
  TradeTest() {
    p.PlayerNo = 0;
    p.Alias = "Trader";
    p.TurnsLeft = 100;
    g.StartTime = rig.clock.Now();
    g.TimeLimit = 60;
  }
  const std::string& Out() const { return rig.console.transcript; }
  VisitRig rig{testing::Storage::kMemory};
  Game& g = rig.game;
  PlayerRecord& p = g.CurrentPlayer;
};

// ---------------------------------------------------------------------------
// Search for henchmen

std::string SearchBar() {
  std::string bar = "\n[";
  for (int i = 0; i < 10; ++i)
    for (const char* c : {"|", "/", "-", "\\"}) bar += std::string(c) + "\b-";
  return bar + "]\n\n";
}

const std::string kSearchOpening =
    "\nSearch for henchmen\n\nSearching takes 10 turns. Still search [N]? y\n" + SearchBar();

TEST_F(TradeTest, SearchFindsRecruitsWhoJoinForTheirPrice) {
  p.Money = 500;
  p.Henchmen = 5;
  p.TurnsLeft = 20;
  rig.random.Expect(13, 2);
  rig.random.Expect(147, 140);  // only the last of the k draws counts
  rig.random.Expect(147, 33);   // 3 found
  rig.random.Expect(10, 4);
  rig.random.Expect(10, 9);
  rig.random.Expect(10, 0);     // asking 5 + 10 + 1
  rig.console.keys.Type("y\r16\r");
  SearchCommand(g);
  EXPECT_EQ(Out(), kSearchOpening +
                       "You found 3 possible recruits.\n"
                       "You have $500\n"
                       "How much do you offer for their service? 16\n\n"
                       "Some cut-throats join your band\n");
  EXPECT_EQ(p.Money, 484);
  EXPECT_EQ(p.Henchmen, 8);
  EXPECT_EQ(p.TurnsLeft, 10);
  EXPECT_EQ(rig.clock.sleptMs, 40 * 50) << "50 ms per spinner character";
  EXPECT_TRUE(rig.random.Done());
}

TEST_F(TradeTest, SearchInVain) {
  struct Case {
    const char* why;
    int16_t henchmen;
    int k;
    int x;
  };
  const Case cases[] = {
      {"k of 0 draws no x", 0, 0, -1},
      {"x of 30", 0, 1, 30},
      {"a full band", 32000, 12, 146},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    rig.console.transcript.clear();
    p.Henchmen = c.henchmen;
    p.TurnsLeft = 10;
    rig.random.Expect(13, c.k);
    for (int i = 0; i < c.k; ++i) rig.random.Expect(147, c.x);
    rig.console.keys.Type("y\r");
    SearchCommand(g);
    EXPECT_EQ(Out(), kSearchOpening + "The search was in vain...\n");
    EXPECT_EQ(p.TurnsLeft, 0) << "the ten turns stay spent";
    EXPECT_EQ(p.Henchmen, c.henchmen);
    EXPECT_TRUE(rig.random.Done());
  }
}

TEST_F(TradeTest, RecruitsFoundAreCappedByTheRoomLeft) {
  p.Henchmen = 31990;
  p.Money = 1000;
  rig.random.Expect(13, 1);
  rig.random.Expect(147, 80);  // 50 found, but only 10 fit
  for (int i = 0; i < 10; ++i) rig.random.Expect(10, 9);
  rig.console.keys.Type("y\r100\r");
  SearchCommand(g);
  EXPECT_NE(Out().find("You found 10 possible recruits.\n"), std::string::npos) << Out();
  EXPECT_EQ(p.Henchmen, 32000);
  EXPECT_EQ(p.Money, 900);
  EXPECT_TRUE(rig.random.Done()) << "the asking price covers the 10 only";
}

TEST_F(TradeTest, OfferOutcomes) {
  struct Case {
    const char* offer;
    int32_t money;
    const char* answer;
    int32_t moneyAfter;
  };
  // Two recruits asking 2 + 5 = 7.
  const Case cases[] = {
      {"7", 7, "Some cut-throats join your band", 0},
      {"300", 1000, "Some cut-throats join your band", 700},  // overpaying: the whole offer goes
      {"0", 1000, "They refuse the offer.", 1000},
      {"-50", 1000, "They refuse the offer.", 1000},
      {"6", 1000, "They refuse the offer.", 1000},
      {"6", 3, "They refuse the offer.", 3},  // beyond the money, but refusal comes first
      {"8", 7, "You do not have the money.", 7},
      {" +8", 7, "You do not have the money.", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offer);
    rig.console.transcript.clear();
    p.Henchmen = 0;
    p.Money = c.money;
    p.TurnsLeft = 10;
    rig.random.Expect(13, 1);
    rig.random.Expect(147, 32);
    rig.random.Expect(10, 1);
    rig.random.Expect(10, 4);
    rig.console.keys.Type(std::string("y\r") + c.offer + "\r");
    SearchCommand(g);
    EXPECT_EQ(Out(), kSearchOpening + "You found 2 possible recruits.\nYou have $" + std::to_string(c.money) +
                         "\nHow much do you offer for their service? " + c.offer + "\n\n" + c.answer + "\n");
    EXPECT_EQ(p.Money, c.moneyAfter);
    EXPECT_EQ(p.Henchmen, c.moneyAfter == c.money ? 0 : 2);
    EXPECT_TRUE(rig.random.Done());
  }
}

TEST_F(TradeTest, OfferThatIsNotANumberLosesTheRecruits) {
  for (const char* offer : {"", "lots", "70000", "5 dollars"}) {
    SCOPED_TRACE(offer);
    rig.console.transcript.clear();
    p.Money = 100000;
    p.TurnsLeft = 10;
    rig.random.Expect(13, 1);
    rig.random.Expect(147, 100);
    rig.console.keys.Type(std::string("y\r") + offer + "\r");
    SearchCommand(g);
    EXPECT_NE(Out().find(std::string("service? ") + offer + "\n\nThey refuse the offer.\n"), std::string::npos)
        << Out();
    EXPECT_EQ(p.Henchmen, 0);
    EXPECT_EQ(p.Money, 100000);
    EXPECT_EQ(p.TurnsLeft, 0);
    EXPECT_TRUE(rig.random.Done()) << "no asking price is drawn";
  }
}

TEST_F(TradeTest, SearchNotStarted) {
  p.TurnsLeft = 9;
  SearchCommand(g);
  EXPECT_EQ(Out(), "\nNot enough turns left\n");

  for (const char* answer : {"", "n", "maybe"}) {
    rig.console.transcript.clear();
    p.TurnsLeft = 50;
    rig.console.keys.Type(std::string(answer) + "\r");
    SearchCommand(g);
    EXPECT_EQ(Out(), "\nSearch for henchmen\n\nSearching takes 10 turns. Still search [N]? " + std::string(answer) +
                         "\n")
        << answer;
    EXPECT_EQ(p.TurnsLeft, 50);
  }
  EXPECT_EQ(rig.clock.sleptMs, 0);
}

// ---------------------------------------------------------------------------
// CDA order catalogue

std::string Catalogue(const char* motorcycles, const char* cars, const char* wheelers) {
  return std::string(
             "\n Central Defense Agency (CDA) Order Catalog\n"
             "|----------------------|------|------------|\n"
             "|    Vehicle Type      | Cost | Can Afford |\n"
             "|----------------------|------|------------|\n"
             "| 1) Motorcycles       |   85 | ") +
         motorcycles + " |\n| 2) Cars              |  250 | " + cars + " |\n| 3) Eighteen Wheelers | 3000 | " +
         wheelers +
         " |\n"
         "|----------------------|------|------------|\n\n";
}

TEST_F(TradeTest, CatalogueWithEightHundredFifty) {
  p.Money = 850;
  rig.console.keys.Type("\r");
  BuyCommand(g);
  EXPECT_EQ(Out(), Catalogue("        10", "         3", "         0") + "Enter Choice [None] \n\n\n");
  EXPECT_EQ(p.Money, 850);
}

TEST_F(TradeTest, LastEightyFiveBuysOneMotorcycle) {
  p.Money = 85;
  p.Motorcycles = 4;
  rig.console.keys.Type("1\r1\r");
  BuyCommand(g);
  EXPECT_EQ(Out(), Catalogue("         1", "         0", "         0") +
                       "Enter Choice [None] 1\n\n"
                       "Enter number of Motorcycles to buy 1\n"
                       "\nYou run out of money.\n");
  EXPECT_EQ(p.Money, 0);
  EXPECT_EQ(p.Motorcycles, 5);
}

TEST_F(TradeTest, OrderThatWouldPassTheLimitIsRefusedWhole) {
  p.Money = 10000;
  p.Motorcycles = 31999;
  rig.console.keys.Type("1\r2\r");
  BuyCommand(g);
  EXPECT_EQ(Out(), Catalogue("       117", "        40", "         3") +
                       "Enter Choice [None] 1\n\n"
                       "Enter number of Motorcycles to buy 2\n"
                       "You cannot have more that 32000 Motorcycles in your fleet\n"
                       "The maximum Motorcycles you can ADD to your fleet is 1\n"
                       "Order NOT processed\n");
  EXPECT_EQ(p.Money, 10000);
  EXPECT_EQ(p.Motorcycles, 31999);
}

TEST_F(TradeTest, OrdersOneAfterAnother) {
  p.Money = 10000;
  p.Cars = 31990;
  p.EighteenWheelers = 1;
  // Exactly the room left in cars, a refused 7, an order beyond the
  // money, a wheeler, then Enter.
  rig.console.keys.Type("2\r10\r7\r3\r3\r3\r1\r\r");
  BuyCommand(g);
  EXPECT_EQ(Out(), Catalogue("       117", "        40", "         3") +
                       "Enter Choice [None] 2\n\nEnter number of Cars to buy 10\n" +
                       Catalogue("        88", "        30", "         2") + "Enter Choice [None] 7\n\n" +
                       Catalogue("        88", "        30", "         2") +
                       "Enter Choice [None] 3\n\nEnter number of Eighteen Wheelers to buy 3\n"
                       "You cannot afford that\n" +
                       Catalogue("        88", "        30", "         2") +
                       "Enter Choice [None] 3\n\nEnter number of Eighteen Wheelers to buy 1\n" +
                       Catalogue("        52", "        18", "         1") + "Enter Choice [None] \n\n\n");
  EXPECT_EQ(p.Cars, 32000);
  EXPECT_EQ(p.EighteenWheelers, 2);
  EXPECT_EQ(p.Money, 4500);
}

TEST_F(TradeTest, AnswersThatEndTheCatalogue) {
  struct Case {
    const char* keys;
    const char* tail;
  };
  const Case cases[] = {
      {"0\r", "Enter Choice [None] 0\n\n\n"},
      {"two\r", "Enter Choice [None] two\n\n\n"},
      {"99999\r", "Enter Choice [None] 99999\n\n\n"},
      {"2\r\r", "Enter Choice [None] 2\n\nEnter number of Cars to buy \n\n"},
      {"2\r0\r", "Enter Choice [None] 2\n\nEnter number of Cars to buy 0\n\n"},
      {"2\r-3\r", "Enter Choice [None] 2\n\nEnter number of Cars to buy -3\n\n"},
      {"2\r70000\r", "Enter Choice [None] 2\n\nEnter number of Cars to buy 70000\n\n"},
  };
  for (const Case& c : cases) {
    rig.console.transcript.clear();
    p.Money = 1000;
    p.Cars = 0;
    rig.console.keys.Type(c.keys);
    BuyCommand(g);
    EXPECT_EQ(Out(), Catalogue("        11", "         4", "         0") + c.tail) << c.keys;
    EXPECT_EQ(p.Money, 1000) << c.keys;
    EXPECT_EQ(p.Cars, 0) << c.keys;
  }
}

TEST_F(TradeTest, NegativeChoiceShowsTheCatalogueAgain) {
  p.Money = 1000;
  rig.console.keys.Type("-1\r\r");
  BuyCommand(g);
  const std::string once = Catalogue("        11", "         4", "         0");
  EXPECT_EQ(Out(), once + "Enter Choice [None] -1\n\n" + once + "Enter Choice [None] \n\n\n");
}

TEST_F(TradeTest, TooPoorForTheCatalogue) {
  p.Money = 84;
  BuyCommand(g);
  EXPECT_EQ(Out(), "\nYou do not have enough money to buy anything.\n");
}

}  // namespace
}  // namespace gravlok
