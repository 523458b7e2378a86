// The soak's ledger: what the screens say happened is booked on the right
// player, and a world that does not follow from it is told apart.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/ledger.h"

namespace gravlok::testing {
namespace {

// A robot's screen written line by line, each piece a millisecond after
// the last; an answer is typed at the prompt that ends the text.
class Script {
 public:
  Script(std::string alias, int startMs) : tick_(startMs) { s_.alias = std::move(alias); }
  Script& Out(const std::string& text) {
    s_.text += text;
    s_.arrivals.emplace_back(s_.text.size(), Now());
    return *this;
  }
  Script& Answer(const std::string& keys) {
    size_t cut = s_.text.find_last_of("\r\n");
    s_.answers.push_back({s_.text.size(), s_.text.substr(cut == std::string::npos ? 0 : cut + 1), keys, Now()});
    return Out(keys + "\r\n");
  }
  Script& Enrol() {
    return Out("Name not found.  Initializing new player...\r\n\r\nStarting you in city 1\r\n\r\n")
        .Out("Name              : " + s_.alias + "\r\nHenchmen          : 10\r\nMotorcycles       : 3\r\n")
        .Out("Cars              : 1\r\nEighteen Wheelers : 1\r\nMoney             $ 100\r\n\r\nCommand [Help] ");
  }
  ScreenRecord Killed() {
    s_.killed = true;
    return s_;
  }
  const ScreenRecord& Screen() const { return s_; }

 private:
  LedgerClock::time_point Now() { return LedgerClock::time_point{} + std::chrono::milliseconds(tick_++); }
  ScreenRecord s_;
  int tick_;
};

PlayerRecord Player(int16_t number, const std::string& alias, const Holdings& h) {
  PlayerRecord p;
  p.PlayerNo = number;
  p.Alias = alias;
  p.Money = static_cast<int32_t>(h.money);
  p.Henchmen = static_cast<int16_t>(h.forces[kHenchmen]);
  p.Motorcycles = static_cast<int16_t>(h.forces[kMotorcycles]);
  p.Cars = static_cast<int16_t>(h.forces[kCars]);
  p.EighteenWheelers = static_cast<int16_t>(h.forces[kEighteenWheelers]);
  p.DeployedHenchmen = static_cast<int16_t>(h.forces[kDeployedHenchmen]);
  p.DeployedMotorcycles = static_cast<int16_t>(h.forces[kDeployedMotorcycles]);
  p.DeployedCars = static_cast<int16_t>(h.forces[kDeployedCars]);
  p.Destroyed = h.destroyed ? 'Y' : 'N';
  return p;
}

const std::string kMe = "Soak Alias 1";
const std::string kHim = "Soak Alias 2";

// Both players as a world with them on disk.
WorldOnDisk World(const Holdings& me, const Holdings& him) {
  WorldOnDisk w;
  w.players = {Player(0, kMe, me), Player(1, kHim, him)};
  return w;
}

// Settles a round of screens against a world; empty when they agree.
std::string Settle(const std::vector<ScreenRecord>& screens, const WorldOnDisk& w) {
  Ledger ledger;
  std::vector<Booking> all;
  int killed = 0;
  for (const ScreenRecord& s : screens) {
    std::vector<Booking> b = ReadScreen(s, s.killed ? killed++ : -1);
    all.insert(all.end(), b.begin(), b.end());
  }
  return ledger.Settle(all, killed, w);
}

struct Case {
  const char* what;
  std::function<void(Script& me)> play;                    // after his first command prompt
  std::function<void(Holdings& me, Holdings& him)> right;  // what the world must show
  std::function<void(Holdings& me, Holdings& him)> wrong;  // a misreading the ledger must not take
};

TEST(SoakLedger, BooksEachTextOnThePlayerItTellsOf) {
  const Case cases[] = {
      {"a gang fight: its losses are not his, his losses and the trucks' missions are",
       [](Script& s) {
         s.Answer("F").Out("\r\n[ Fight Rangers/Nomads ]\r\n\r\nYou destroyed\r\nMotorcycles 6\r\n");
         s.Out("You collected $102 bounty\r\n\r\nYou lost\r\nHenchmen 4\r\nEighteen wheelers 1\r\n");
         s.Out("   You lose $30 from destroyed courrier missions\r\n\r\nCommand [Help] ");
       },
       [](Holdings& me, Holdings&) {
         me.money += 102 - 30;
         me.forces[kHenchmen] -= 4;
         me.forces[kEighteenWheelers] -= 1;
       },
       [](Holdings& me, Holdings&) {
         me.money += 102 - 30;
         me.forces[kHenchmen] -= 4;
         me.forces[kMotorcycles] -= 6;
         me.forces[kEighteenWheelers] -= 1;
       }},
      {"an attack: what he destroyed comes off the player he attacked",
       [](Script& s) {
         s.Answer("A").Out("\r\n[Attack Opposing Vehicle]\r\n\r\nAttack " + kHim + " [N]? ").Answer("y");
         s.Out(kHim + " has:\r\n Henchmen          10\r\n\r\nEnter attack type [None] ").Answer("1");
         s.Out("Enter amount of henchmen to attack with [0] ").Answer("5");
         s.Out("Enter [c,k,None] ").Answer("c");
         s.Out("\r\nYou DESTROYED\r\n Henchmen          3\r\n Eighteen Wheelers 1\r\nYou lost 2 henchmen\r\n");
         s.Out("\r\nEnter attack type [None] ").Answer("").Out("You collected $131 bounty\r\n\r\nCommand [Help] ");
       },
       [](Holdings& me, Holdings& him) {
         me.money += 131;
         me.forces[kHenchmen] -= 2;
         him.forces[kHenchmen] -= 3;
         him.forces[kEighteenWheelers] -= 1;
       },
       [](Holdings& me, Holdings&) {
         me.money += 131;
         me.forces[kHenchmen] -= 5;
         me.forces[kEighteenWheelers] -= 1;
       }},
      {"a purchase goes through unless a refusal follows it",
       [](Script& s) {
         s.Answer("B").Out("\r\n Central Defense Agency (CDA) Order Catalog\r\n\r\nEnter Choice [None] ").Answer("2");
         s.Out("Enter number of Cars to buy ").Answer("1").Out("You cannot afford that\r\n\r\nEnter Choice [None] ");
         s.Answer("1").Out("Enter number of Motorcycles to buy ").Answer("1");
         s.Out("\r\nEnter Choice [None] ").Answer("").Out("\r\nYou run out of money.\r\n\r\nCommand [Help] ");
       },
       [](Holdings& me, Holdings&) {
         me.money -= 85;
         me.forces[kMotorcycles] += 1;
       },
       [](Holdings& me, Holdings&) {
         me.money -= 85 + 250;
         me.forces[kMotorcycles] += 1;
         me.forces[kCars] += 1;
       }},
      {"a deployment stands unless the city turned out taken at the dialogue's end",
       [](Script& s) {
         const std::string merged = "\r\nMerging city defense forces with your fleet...\r\nYou have:\r\n"
                                    "    Henchmen          10\r\n    Motorcycles       3\r\n    Cars              1\r\n"
                                    "\r\n0 henchman currently defending this city.\r\nYou have 10, add how many? ";
         s.Answer("O").Out(merged).Answer("6").Out("City already occupied by another player\r\n\r\nCommand [Help] ");
         s.Answer("O").Out(merged).Answer("").Out("0 motorcycles currently defending the city.\r\n");
         s.Out("You have 3, add how many? ").Answer("2").Out("0 cars currently defending the city.\r\n");
         s.Out("You have 1, add how many? ").Answer("").Out("\r\nCommand [Help] ");
       },
       [](Holdings& me, Holdings&) {
         me.forces[kMotorcycles] -= 2;
         me.forces[kDeployedMotorcycles] += 2;
       },
       [](Holdings& me, Holdings&) {
         me.forces[kHenchmen] -= 6;
         me.forces[kDeployedHenchmen] += 6;
         me.forces[kMotorcycles] -= 2;
         me.forces[kDeployedMotorcycles] += 2;
       }},
      {"an assault takes what it destroyed off the defender's deployed totals",
       [](Script& s) {
         s.Answer("M").Out("\r\n[ Move ]\r\nWhich city [None]? ").Answer("41");
         s.Out("\r\nCity defended by : > " + kHim + "\r\nCommand [A,R,?] ").Answer("a");
         s.Out("Enter [C,K, or return to quit] ").Answer("c");
         s.Out("\r\nYou DESTROYED :\r\n   Henchmen    : 2\r\nYou lost 1 cars\r\n\r\nCommand [A,R,?] ").Answer("r");
         s.Out("You collected $4 bounty\r\n\r\nCommand [Help] ");
       },
       [](Holdings& me, Holdings& him) {
         me.money += 4;
         me.forces[kCars] -= 1;
         him.forces[kDeployedHenchmen] -= 2;
       },
       [](Holdings& me, Holdings& him) {
         me.money += 4;
         me.forces[kCars] -= 1;
         him.forces[kHenchmen] -= 2;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Script me(kMe, 100);
    me.Enrol();
    c.play(me);
    me.Answer("Q").Out("Quit [N]? ").Answer("y");
    Script him(kHim, 0);
    him.Enrol().Answer("Q").Out("Quit [N]? ").Answer("y");
    Holdings mine = StartingHoldings(), his = StartingHoldings();
    c.right(mine, his);
    EXPECT_EQ(Settle({me.Screen(), him.Screen()}, World(mine, his)), "");
    Holdings wrongMine = StartingHoldings(), wrongHis = StartingHoldings();
    c.wrong(wrongMine, wrongHis);
    EXPECT_NE(Settle({me.Screen(), him.Screen()}, World(wrongMine, wrongHis)), "");
    EXPECT_NE(Settle({me.Screen(), him.Screen()}, World(StartingHoldings(), StartingHoldings())), "");
  }
}

// A killed visit's last command stands whole or not at all; half of it,
// his own side lost and the other's kept, balances neither way.
TEST(SoakLedger, KilledVisitsLastCommandCountsWholeOrNotAtAll) {
  Script me(kMe, 100);
  me.Enrol().Answer("M").Out("\r\nCity defended by : > " + kHim + "\r\nCommand [A,R,?] ").Answer("a");
  me.Out("Enter [C,K, or return to quit] ").Answer("k");
  me.Out("\r\nYou DESTROYED :\r\n   Cars        : 1\r\nYou lost 3 henchmen\r\n\r\nCommand [A,R,?] ");
  Script him(kHim, 0);
  him.Enrol().Answer("Q").Out("Quit [N]? ").Answer("y");
  const std::vector<ScreenRecord> screens = {me.Killed(), him.Screen()};

  Holdings mine = StartingHoldings(), his = StartingHoldings();
  EXPECT_EQ(Settle(screens, World(mine, his)), "") << "none of it";
  mine.forces[kHenchmen] -= 3;
  his.forces[kDeployedCars] -= 1;
  EXPECT_EQ(Settle(screens, World(mine, his)), "") << "all of it";
  EXPECT_NE(Settle(screens, World(StartingHoldings(), his)), "") << "only the defender's side";
}

// What a gang did to a parked player is told in his messages: still unread
// on disk after the round, and shown at his next login; booked once.
TEST(SoakLedger, WhatOnlyMessagesTellIsBookedOnce) {
  const std::string raid = "Nomads of the Dry Lake destroyed 4 henchmen";
  const std::string missions = "   You lose $30 from destroyed courrier missions";
  Holdings his = StartingHoldings();
  his.money -= 30;
  his.forces[kHenchmen] -= 4;
  WorldOnDisk w;
  w.players = {Player(0, kHim, his)};
  for (const std::string& text : {raid, missions}) {
    MessageRecord m;
    m.Text = text;
    m.Recipient = 0;
    m.Unread = 1;
    w.messages.push_back(m);
  }
  Script visit(kHim, 0);
  visit.Enrol().Answer("Q").Out("Quit [N]? ").Answer("y");
  Ledger ledger;
  ASSERT_EQ(ledger.Settle(ReadScreen(visit.Screen(), -1), 0, w), "") << "unread after the round";

  WorldOnDisk read = w;
  for (MessageRecord& m : read.messages) m.Unread = 0;
  EXPECT_NE(Ledger().Settle(ReadScreen(visit.Screen(), -1), 0, read), "") << "read, but shown on no screen";

  Script next(kHim, 10);
  next.Out("The following transpired while you were away...\r\n\r\n12-31-2026\r\n" + raid + "\r\n" + missions + "\r\n");
  next.Out("<Press enter>").Answer("").Out("Name              : " + kHim + "\r\nHenchmen          : 6\r\n");
  next.Out("Motorcycles       : 3\r\nCars              : 1\r\nEighteen Wheelers : 1\r\nMoney             $ 70\r\n");
  next.Out("\r\nCommand [Help] ").Answer("Q").Out("Quit [N]? ").Answer("y");
  EXPECT_EQ(ledger.Settle(ReadScreen(next.Screen(), -1), 0, read), "") << "shown at his next login";
}

}  // namespace
}  // namespace gravlok::testing
