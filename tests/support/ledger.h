// A ledger of every player's money and forces kept from what the robot
// callers' screens said happened, in the game's own words: a purchase, a
// search, a battle's losses on both sides, a deployment, a bounty, a
// mission paid or charged, the messages of a login. Whatever changed a
// player's record must have been told on some screen, so after a round the
// ledger and player.dat agree, or a change was lost or made up.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/world_checks.h"

namespace gravlok::testing {

using LedgerClock = std::chrono::steady_clock;

// What one robot's line showed: every byte the door sent with the time each
// piece came, and every answer typed.
struct ScreenRecord {
  struct Answer {
    size_t at = 0;  // the size of the text when it was typed
    std::string prompt;
    std::string keys;
    LedgerClock::time_point when;
  };
  std::string alias;  // the robot's own
  std::string text;
  std::vector<std::pair<size_t, LedgerClock::time_point>> arrivals;  // text size after a read, and when
  std::vector<Answer> answers;
  bool killed = false;
};

// The counts kept, in this order.
enum Force : size_t {
  kHenchmen,
  kMotorcycles,
  kCars,
  kEighteenWheelers,
  kDeployedHenchmen,
  kDeployedMotorcycles,
  kDeployedCars,
  kForces
};

struct Holdings {
  int64_t money = 0;
  std::array<int32_t, kForces> forces{};
  bool destroyed = false;
  bool operator==(const Holdings&) const = default;
};

// A fresh player's holdings.
Holdings StartingHoldings();
std::string Describe(const Holdings& h);

// One thing a screen said happened to one player.
struct Booking {
  enum Kind {
    kAdd,                // amount onto field (-1 money, else a Force)
    kStart,              // enrolled or restarted: a fresh player
    kDestroyedByPlayer,  // his fleet gone, his money taken, his cities freed
    kAnnihilated,        // a gang took all he had; he keeps his money
    kMerged,             // his fleet shown by the occupy dialogue, shown[0..2]
    kShown,              // his own display: shown[0..3] and shownMoney
  };
  Kind kind = kAdd;
  LedgerClock::time_point when;
  int option = -1;  // the killed visit whose last command this is part of; -1 when sure
  int unit = 0;     // the command of its visit it comes from, 0 for the login
  std::string who;  // alias
  int field = -1;
  int64_t amount = 0;
  std::array<int32_t, 4> shown{};
  int64_t shownMoney = 0;
  std::string line;  // what the screen said, for messages
};

// The bookings of one visit's screen. A killed visit's last command has
// option set to killedOption.
std::vector<Booking> ReadScreen(const ScreenRecord& s, int killedOption);

// The bookings of one message line shown to (or still waiting for) who.
void BookMessage(const std::string& who, const std::string& line, LedgerClock::time_point when, int option, int unit,
                 std::vector<Booking>& out);

class Ledger {
 public:
  // Books a round's bookings and checks the outcome against the world on
  // disk (the messages still unread there folded in). Every killed visit's
  // last command either went through whole or not at all: one of those
  // ways must agree in every player. Empty when one does; the ledger then
  // keeps that way.
  std::string Settle(std::vector<Booking> bookings, int options, const WorldOnDisk& w);
  const std::map<std::string, Holdings>& Players() const { return players_; }

 private:
  std::map<std::string, Holdings> players_;
};

}  // namespace gravlok::testing
