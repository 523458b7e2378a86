// A soak of whole visits: a handful of players play a real world for some
// days, each visit a stream of commands and answers chosen by a seeded
// caller who reads the prompts, and after every visit the game files must
// still hold together. The game draws from its real generator, seeded per
// visit, so battles, occupations, missions and gang fights play out as they
// would for real callers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <exception>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "door/drop_file.h"
#include "door/terminal.h"
#include "game/fleet.h"
#include "game/game.h"
#include "platform/random.h"
#include "support/fakes.h"
#include "support/rig.h"
#include "support/world_checks.h"
#include "sysop/map_maker.h"
#include "sysop/world.h"
#include "visit/startup.h"

namespace gravlok {
namespace {

using testing::FakeClock;
using testing::FakeEventWait;
using testing::FakeLink;
using testing::WorldOnDisk;

// Worlds made from these seeds with these turns a day, each played by
// callers from its soak seed. Few turns keep more players alive from day to
// day (the gangs close in on a player turn by turn); many give long visits.
struct SoakWorld {
  uint32_t worldSeed;
  int16_t turnsPerDay;
  uint32_t soakSeed;
};
constexpr SoakWorld kSoaks[] = {{7, 100, 2027}, {31, 40, 4099}, {1234, 25, 77}};
constexpr int kPlayers = 6;
constexpr int kDays = 10;
// Answers after which a caller who is still asked things falls silent, so
// the inactivity limit ends the visit.
constexpr int kMaxAnswers = 500;
// A visit waits for keys at most its time limit, an hour of one-second
// waits; a visit still waiting well past that is stuck.
constexpr long kMaxWaits = 5000;

// A clock whose start-up seed the test chooses, so every visit draws its own
// sequence from the game's real generator.
class SeededClock : public FakeClock {
 public:
  uint32_t seed = 1;
  uint32_t SeedValue() override { return seed; }
};

enum class Ending { kQuit, kLostCarrier, kInactivity, kTimeLimit, kHangUp };

const char* EndingName(Ending e) {
  switch (e) {
    case Ending::kQuit:
      return "Q y";
    case Ending::kLostCarrier:
      return "lost carrier";
    case Ending::kInactivity:
      return "inactivity";
    case Ending::kTimeLimit:
      return "time limit";
    case Ending::kHangUp:
      return "hang-up signal";
  }
  return "?";
}

// What the caller knows of the world from the files before his visit: where
// others are parked, which cities others defend and the cities with a road
// into those, and the aliases in use.
struct Hints {
  std::vector<int16_t> parked;
  std::vector<int16_t> defended;
  std::vector<int16_t> approaches;
  std::vector<std::string> aliases;
};

Hints HintsFor(const WorldOnDisk& w, const std::string& name) {
  Hints h;
  int16_t me = -1;
  for (const PlayerRecord& p : w.players)
    if (p.PlayerNo != -1 && p.Name == name) me = p.PlayerNo;
  for (const PlayerRecord& p : w.players) {
    if (p.PlayerNo == -1) continue;
    h.aliases.push_back(p.Alias);
    if (p.PlayerNo != me && p.Destroyed != 'Y') h.parked.push_back(p.City);
  }
  std::set<int16_t> defended;
  for (const CityRecord& c : w.cities)
    if (c.Defender != -1 && c.Defender != me) defended.insert(c.CityNo);
  h.defended.assign(defended.begin(), defended.end());
  for (const CityRecord& c : w.cities)
    for (int16_t road : RoadsOf(c))
      if (defended.count(road)) {
        h.approaches.push_back(c.CityNo);
        break;
      }
  return h;
}

struct CallerPlan {
  uint32_t seed = 1;
  Ending ending = Ending::kQuit;
  int answersBeforeEnd = 50;
  int16_t minutes = 60;
  bool remote = false;
  std::string alias;
  Hints hints;
};

// The caller, at the local keyboard or on the line: when the game waits for
// a line, he reads the prompt it left on the screen and types an answer,
// plausible most of the time and odd some of the time, from his own seeded
// generator. Where a plausible answer needs what his screen would have shown
// him (his fleet, his roads, his missions, the gang here) he looks at the
// game's copy of it. At his planned moment he ends the visit his plan's way.
class Caller : public Console {
 public:
  Caller(SeededClock& clock, FakeLink& link, FakeEventWait& events, CallerPlan plan)
      : clock_(clock), link_(link), events_(events), plan_(std::move(plan)), rng_(plan_.seed) {}

  void Watch(const Game& g) { game_ = &g; }

  void PutChar(uint8_t c) override {
    Console::PutChar(c);
    recent_.push_back(static_cast<char>(c));
    all_.push_back(static_cast<char>(c));
  }
  void LineEnd() override {
    Console::LineEnd();
    recent_.push_back('\n');
    all_.push_back('\n');
  }
  // A remote caller types on his line, a local one at the keyboard.
  bool KeyWaiting() override { return !plan_.remote && Ready(); }
  uint8_t ReadKey() override { return Take(); }
  bool LineReady() { return plan_.remote && Ready(); }
  uint8_t Take() {
    uint8_t c = keys_.front();
    keys_.pop_front();
    return c;
  }

  const std::string& Output() const { return all_; }
  const std::set<std::string>& UnknownPrompts() const { return unknown_; }

 private:
  int Pick(int n) { return rng_.Draw(n); }
  bool Chance(int percent) { return Pick(100) < percent; }
  template <typename T>
  T OneOf(const std::vector<T>& v) {
    return v[static_cast<size_t>(Pick(static_cast<int>(v.size())))];
  }

  void Type(const std::string& line) {
    // Now and then a slip mended with backspace or Ctrl-X first.
    if (Chance(3)) {
      for (char c : std::string("zq\b\b")) keys_.push_back(static_cast<uint8_t>(c));
    } else if (Chance(2)) {
      for (char c : std::string("oops")) keys_.push_back(static_cast<uint8_t>(c));
      keys_.push_back(24);
    }
    for (char c : line) keys_.push_back(static_cast<uint8_t>(c));
    keys_.push_back('\r');
  }

  bool Ready() {
    if (keys_.empty() && !silent_) Answer();
    return !keys_.empty();
  }

  void Answer() {
    std::string prompt = recent_.substr(recent_.rfind('\n') == std::string::npos ? 0 : recent_.rfind('\n') + 1);
    std::string context = std::move(recent_);
    recent_.clear();
    if (++answers_ > kMaxAnswers) {
      silent_ = true;
      return;
    }
    if (answers_ == plan_.answersBeforeEnd && !BeginEnding()) return;
    Type(ending_ ? Unwind(prompt) : Reply(prompt, context));
  }

  // The planned end: false when the caller falls silent instead of answering.
  bool BeginEnding() {
    ending_ = true;
    switch (plan_.ending) {
      case Ending::kQuit:
        return true;
      case Ending::kLostCarrier:
        link_.carrier = false;
        silent_ = true;
        return false;
      case Ending::kInactivity:
        silent_ = true;
        return false;
      case Ending::kTimeLimit:
        clock_.Advance((plan_.minutes + 2) * 60000LL);
        return true;
      case Ending::kHangUp:
        events_.stop = true;
        silent_ = true;
        return false;
    }
    return true;
  }

  static bool Ends(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
  }
  static bool Starts(const std::string& s, const std::string& head) { return s.rfind(head, 0) == 0; }

  // On the way out: the shortest way back to the command prompt, then Q y.
  std::string Unwind(const std::string& prompt) {
    if (Ends(prompt, "Command [Help] ")) return "Q";
    if (prompt == "Quit [N]? ") return "y";
    if (prompt == "<<<] ") return plan_.alias;
    if (prompt.find(" known as ") != std::string::npos) return "y";
    if (prompt == "Command [A,R,?] ") return "R";
    return Chance(50) ? "" : "n";
  }

  std::string Reply(const std::string& prompt, const std::string& context) {
    const PlayerRecord& p = game_->CurrentPlayer;
    if (Ends(prompt, "Command [Help] ")) return CommandLetter();
    if (prompt == "Quit [N]? ") return Chance(50) ? "n" : "";
    if (prompt == "<<<] ") {
      if (!aliasTried_ && !plan_.hints.aliases.empty() && Chance(40)) {
        aliasTried_ = true;
        return OneOf(plan_.hints.aliases);  // taken: he is asked again
      }
      return Chance(20) ? "  " + plan_.alias + "  " : plan_.alias;
    }
    if (prompt.find(" known as ") != std::string::npos) return Chance(90) ? "y" : "n";
    if (prompt == "<Press enter>") return "";
    if (Starts(prompt, "Attack ") && Ends(prompt, " [N]? ")) return Chance(70) ? "y" : "n";
    if (prompt == "Enter attack type [None] ") return AttackType(p);
    if (Starts(prompt, "Enter amount of ")) return Amount(prompt, p);
    if (prompt == "Enter [c,k,None] " || prompt == "Enter [C,K, or return to quit] ")
      return OneOf<std::string>({"c", "k", "C", "K", "c", "k", "", "x"});
    if (prompt == "Command [A,R,?] ") return Pick(10) < 7 ? "a" : Chance(70) ? "r" : "?";
    if (prompt == "Which city [None]? ") return MoveTarget();
    if (prompt == "Enter destination [None] ") return GotoTarget(p);
    if (prompt == "Which city? ") return InfoCity();
    if (prompt == "Info costs $100. Do you want info? ") return Chance(50) ? "y" : "n";
    if (prompt == "Searching takes 10 turns. Still search [N]? ") return Chance(70) ? "y" : "n";
    if (prompt == "How much do you offer for their service? ") return Offer(context, p);
    if (prompt == "Enter Choice [None] ")
      return OneOf<std::string>({"1", "1", "1", "1", "2", "2", "2", "3", "", "", "", "x"});
    if (Starts(prompt, "Enter number of ")) return Quantity(prompt, p);
    if (Starts(prompt, "You have ") && Ends(prompt, ", add how many? ")) return Deploy(prompt);
    if (prompt == "Enter mission number to pickup [none] ") return Pickup(context);
    unknown_.insert(prompt);
    return "";
  }

  static int Fighters(const PlayerRecord& p) { return p.Henchmen + p.Motorcycles + p.Cars; }

  const GangNode* FindGang(int16_t city) const {
    for (const GangList& bucket : game_->GangBuckets)
      for (const GangNode* n = bucket.get(); n; n = n->Next.get())
        if (n->Strength > 0 && n->City == city) return n;
    return nullptr;
  }

  std::string CommandLetter() {
    // Weighted by what a player would do; A more often when someone is
    // parked here, F when a gang he may beat is here.
    bool others = game_->CurrentCity.OccupantHead != 0;
    const GangNode* here = FindGang(game_->CurrentPlayer.City);
    bool gang = here && here->Strength < Fighters(game_->CurrentPlayer);
    struct Weight {
      const char* letter;
      int weight;
    };
    const Weight weights[] = {{"A", others ? 30 : 3},
                              {"B", 8},
                              {"C", 4},
                              {"D", 4},
                              {"F", gang ? 30 : 3},
                              {"G", 14},
                              {"I", 9},
                              {"M", 16},
                              {"O", 9},
                              {"P", 3},
                              {"R", 2},
                              {"S", 6},
                              {"T", 3},
                              {"Q", 2},
                              {"", 2},
                              {"?", 1},
                              {"x", 1},
                              {"help", 1}};
    int total = 0;
    for (const Weight& w : weights) total += w.weight;
    int r = Pick(total);
    for (const Weight& w : weights) {
      if (r < w.weight) {
        std::string s = w.letter;
        if (!s.empty() && Chance(30)) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
        return s;
      }
      r -= w.weight;
    }
    return "";
  }

  std::string AttackType(const PlayerRecord& p) {
    if (Chance(10)) return "";
    if (Chance(8)) return OneOf<std::string>({"0", "4", "-1", "two"});
    std::vector<std::string> usable;
    if (p.Henchmen > 0) usable.push_back("1");
    if (p.Motorcycles > 0) usable.push_back("2");
    if (p.Cars > 0) usable.push_back("3");
    return usable.empty() ? std::to_string(1 + Pick(3)) : OneOf(usable);
  }

  std::string Amount(const std::string& prompt, const PlayerRecord& p) {
    int have = prompt.find("henchmen") != std::string::npos      ? p.Henchmen
               : prompt.find("motorcycles") != std::string::npos ? p.Motorcycles
                                                                 : p.Cars;
    int r = Pick(100);
    if (r < 50 || have <= 0) return std::to_string(std::max(have, 0));
    if (r < 80) return std::to_string(1 + Pick(have));
    if (r < 85) return "0";
    if (r < 90) return std::to_string(have + 1);
    return "";
  }

  std::string MoveTarget() {
    const CityRecord& c = game_->CurrentCity;
    std::vector<int16_t> roads = RoadsOf(c);
    int r = Pick(100);
    if (r < 25) {
      for (int16_t road : roads)
        if (std::count(plan_.hints.defended.begin(), plan_.hints.defended.end(), road)) return std::to_string(road);
    }
    if (r < 85 && !roads.empty()) return std::to_string(OneOf(roads));
    if (r < 95) return std::to_string(1 + Pick(kCityCount));
    return OneOf<std::string>({"", "north", "-1"});
  }

  std::string GotoTarget(const PlayerRecord& p) {
    int r = Pick(100);
    if (r < 25 && !game_->CarriedMissions.empty()) {
      std::vector<int16_t> destinations;
      for (const CourierRecord& m : game_->CarriedMissions) destinations.push_back(m.Destination);
      return std::to_string(OneOf(destinations));
    }
    if (r < 45 && !plan_.hints.parked.empty()) return std::to_string(OneOf(plan_.hints.parked));
    if (r < 60 && !plan_.hints.approaches.empty()) return std::to_string(OneOf(plan_.hints.approaches));
    if (r < 72) {
      // A gang he may hope to beat.
      std::vector<int16_t> gangs;
      for (const GangList& bucket : game_->GangBuckets)
        for (const GangNode* n = bucket.get(); n; n = n->Next.get())
          if (n->Strength > 0 && n->Strength < Fighters(p)) gangs.push_back(n->City);
      if (!gangs.empty()) return std::to_string(OneOf(gangs));
    }
    if (r < 88) {
      int row = std::clamp((p.City - 1) / kGridSide + Pick(11) - 5, 0, kGridSide - 1);
      int column = std::clamp((p.City - 1) % kGridSide + Pick(11) - 5, 0, kGridSide - 1);
      return std::to_string(row * kGridSide + column + 1);
    }
    if (r < 95) return std::to_string(1 + Pick(kCityCount));
    return OneOf<std::string>({"0", "1601", "-3", "", "far"});
  }

  std::string InfoCity() {
    int r = Pick(100);
    if (r < 40 && !plan_.hints.defended.empty()) return std::to_string(OneOf(plan_.hints.defended));
    if (r < 80) return std::to_string(1 + Pick(kCityCount));
    return OneOf<std::string>({"0", "1601", "", "x"});
  }

  std::string Offer(const std::string& context, const PlayerRecord& p) {
    size_t at = context.rfind("You found ");
    int found = at == std::string::npos ? 1 : std::atoi(context.c_str() + at + 10);
    int r = Pick(100);
    if (r < 75) return std::to_string(std::min<int64_t>(found * (2 + Pick(10)), p.Money));
    if (r < 85) return std::to_string(p.Money + 50);
    return OneOf<std::string>({"", "lots", "-5", "0"});
  }

  std::string Quantity(const std::string& prompt, const PlayerRecord& p) {
    int price = prompt.find("Motorcycles") != std::string::npos ? 85
                : prompt.find("Cars") != std::string::npos      ? 250
                                                                : 3000;
    int afford = static_cast<int>(p.Money / price);
    int r = Pick(100);
    if (r < 60) return std::to_string(1 + Pick(std::max(afford, 1)));
    if (r < 70) return std::to_string(afford + 1);
    if (r < 78) return "0";
    if (r < 83) return std::to_string(kFleetLimit);
    if (r < 88) return "-2";
    return OneOf<std::string>({"", "some"});
  }

  std::string Deploy(const std::string& prompt) {
    int have = std::atoi(prompt.c_str() + std::string("You have ").size());
    int r = Pick(100);
    if (r < 55) return std::to_string(1 + Pick(std::max(have, 1)));
    if (r < 65) return std::to_string(have);
    if (r < 75) return "0";
    if (r < 82) return std::to_string(have + 1);
    if (r < 88) return "-4";
    return OneOf<std::string>({"", "all"});
  }

  // The offers listed since the last answer are the lines that start with
  // their number right-aligned in three.
  std::string Pickup(const std::string& context) {
    int listed = 0;
    std::istringstream lines(context);
    for (std::string line; std::getline(lines, line);)
      if (line.size() > 4 && line[3] == ' ' && ParseNumber(line.substr(0, 3)).value_or(0) > 0) ++listed;
    int r = Pick(100);
    if (r < 75 && listed > 0) return std::to_string(1 + Pick(listed));
    if (r < 85) return std::to_string(listed + 1);
    return OneOf<std::string>({"", "0", "-1"});
  }

  SeededClock& clock_;
  FakeLink& link_;
  FakeEventWait& events_;
  CallerPlan plan_;
  FixedRandom rng_;
  const Game* game_ = nullptr;
  std::deque<uint8_t> keys_;
  std::string recent_;  // output since the last answer
  std::string all_;     // the whole visit's output
  std::set<std::string> unknown_;
  int answers_ = 0;
  bool ending_ = false;
  bool silent_ = false;
  bool aliasTried_ = false;
};

// The caller's line, on which a remote caller types.
class CallerLine : public FakeLink {
 public:
  explicit CallerLine(FakeClock& clock) : FakeLink(clock) {}
  bool InputReady() override { return caller->LineReady(); }
  uint8_t Receive() override { return caller->Take(); }
  Caller* caller = nullptr;
};

// One visit's platform: the real generator, fake clock, line and waits, the
// game directory on disk.
struct Visit {
  Visit(const std::string& dir, CallerPlan plan) : files(dir), caller(clock, link, events, std::move(plan)) {
    events.maxWaits = kMaxWaits;
    link.caller = &caller;
    caller.Watch(game);
  }
  SeededClock clock;
  CallerLine link{clock};
  FakeEventWait events{clock};
  FixedRandom random;
  PosixFileSystem files;
  Caller caller;
  Game game{Platform{caller, link, clock, random, files, events}};
};

// What the soak reached, counted from the visits' output and the files.
struct Reach {
  std::map<std::string, int> seen;
  int mostCitiesDefended = 0;  // at once, after a visit
  int gangMessages = 0;        // posted by gangs raiding absent players
};

// Phrases of the game's output that show a part of the game really ran.
const char* const kReachPhrases[] = {
    "You DESTROYED\n",       // a round of an attack on a parked player
    "Deleting ",             // ... that destroyed him
    "You DESTROYED :\n",     // a round of an assault on a defence force
    "You enter the city",    // ... that took the city
    "City defended by : ",   // a gate dialogue
    "Merging city defense",  // the O command
    " attack you\n",         // a gang fell on the caller
    "[ Fight Rangers/Nomads ]",
    "You destroyed\n",  // a round of a gang fight
    "The scum anhilated you",
    "Courier Missions Available",
    " for completing the mission",
    " for not completing a mission on time",
    " from destroyed courrier missions",
    "Some cut-throats join your band",
    "You collected $",
    " destroyed your command vehicle!",
    "You have already played today",
    "Someone already uses that alias.",
    " is occupied",
    "Timing you out",
    "Carrier dropped",
    "Your time has expired",
};

void Tally(Reach& reach, const std::string& out) {
  for (const char* phrase : kReachPhrases)
    for (size_t at = out.find(phrase); at != std::string::npos; at = out.find(phrase, at + 1)) ++reach.seen[phrase];
}

std::string Tail(const std::string& s, size_t n) { return s.size() <= n ? s : "..." + s.substr(s.size() - n); }

// The roads and the Spare word of every city are as the world was built.
::testing::AssertionResult MapAsBuilt(const WorldOnDisk& built, const WorldOnDisk& now) {
  for (size_t i = 0; i < built.cities.size() && i < now.cities.size(); ++i) {
    const CityRecord& a = built.cities[i];
    const CityRecord& b = now.cities[i];
    if (a.Spare != b.Spare || a.RoadA != b.RoadA || a.RoadB != b.RoadB || a.RoadC != b.RoadC || a.RoadD != b.RoadD)
      return ::testing::AssertionFailure() << "city " << a.CityNo << " has other roads or Spare than when it was built";
  }
  return ::testing::AssertionSuccess();
}

// Plays kDays rounds of visits on a new world made from worldSeed and checks
// the files after every visit; adds what the visits reached to reach.
void Soak(uint32_t worldSeed, int16_t turnsPerDay, uint32_t soakSeed, Reach& reach, std::set<std::string>& unknown) {
  testing::TempDir dir;
  WorldOptions options;
  options.turnsPerDay = turnsPerDay;
  options.seed = worldSeed;
  CreateWorld(dir.path(), options);
  const WorldOnDisk built = testing::ReadWorld(dir.path());
  WorldOnDisk world = built;

  FixedRandom planner(soakSeed);
  int visitNo = 0;
  for (int day = 0; day < kDays; ++day) {
    // Everyone once a day in a shuffled order; now and then one calls twice.
    std::vector<int> callers;
    for (int n = 0; n < kPlayers; ++n) callers.push_back(n);
    for (int i = kPlayers - 1; i > 0; --i)
      std::swap(callers[static_cast<size_t>(i)], callers[static_cast<size_t>(planner.Draw(i + 1))]);
    if (planner.Draw(3) == 0) callers.push_back(callers[static_cast<size_t>(planner.Draw(kPlayers))]);

    int minuteOfDay = 8 * 60;
    for (int player : callers) {
      ++visitNo;
      std::string name = "Soak Caller " + std::to_string(player + 1);
      CallerPlan plan;
      plan.seed = soakSeed * 7919u + static_cast<uint32_t>(visitNo) * 104729u;
      int e = planner.Draw(100);
      plan.ending = e < 60   ? Ending::kQuit
                    : e < 72 ? Ending::kLostCarrier
                    : e < 84 ? Ending::kInactivity
                    : e < 94 ? Ending::kTimeLimit
                             : Ending::kHangUp;
      plan.answersBeforeEnd = 20 + planner.Draw(180);
      plan.minutes = static_cast<int16_t>(plan.ending == Ending::kTimeLimit ? 10 + planner.Draw(20) : 60);
      plan.alias = "Rider " + std::to_string(player + 1);
      plan.hints = HintsFor(world, name);
      plan.remote = plan.ending == Ending::kLostCarrier || planner.Draw(4) == 0;

      std::ostringstream where;
      where << "world " << worldSeed << " (" << turnsPerDay << " turns a day), soak " << soakSeed << ", visit "
            << visitNo << " (day " << day + 1 << ", " << name << ", seed " << plan.seed << ", "
            << (plan.remote ? "remote" : "local") << ", ending by " << EndingName(plan.ending) << " after "
            << plan.answersBeforeEnd << " answers)";
      SCOPED_TRACE(where.str());

      DropRecord drop;
      drop.PortCode = plan.remote ? 1 : 0;
      drop.UserName = name;
      drop.TimeLeft = plan.minutes;
      testing::WriteBytes(dir.File(kDropFileName), EncodeDropRecord(drop));

      Visit v(dir.path(), plan);
      v.clock.seed = plan.seed;
      // A day after the last round, at a later hour than the last caller.
      minuteOfDay += 30 + planner.Draw(60);
      v.clock.Set(2027, 2, 24, 0, 0, 0);  // the days run on into March
      v.clock.Advance(day * 86400000LL);
      v.clock.SetTime(minuteOfDay / 60, minuteOfDay % 60, 0);

      int code = -1;
      std::string escaped;
      try {
        code = RunVisit(v.game);
      } catch (const std::exception& ex) {
        escaped = ex.what();
      }
      Tally(reach, v.caller.Output());
      unknown.insert(v.caller.UnknownPrompts().begin(), v.caller.UnknownPrompts().end());
      ASSERT_TRUE(escaped.empty()) << "the visit threw " << escaped << "\n" << Tail(v.caller.Output(), 2500);
      ASSERT_EQ(code, 0) << "the visit ended with a run-time error\n" << Tail(v.caller.Output(), 2500);

      world = testing::ReadWorld(dir.path());
      int defended = 0;
      for (const CityRecord& c : world.cities)
        if (c.Defender != -1) ++defended;
      reach.mostCitiesDefended = std::max(reach.mostCitiesDefended, defended);
      std::string tail = "\n" + Tail(v.caller.Output(), 2500);
      ASSERT_TRUE(testing::RecordsInRange(world)) << tail;
      ASSERT_TRUE(testing::DeployedTotalsMatchMap(world)) << tail;
      ASSERT_TRUE(testing::OccupantListsMatchPlayers(world)) << tail;
      ASSERT_TRUE(testing::CourierChainsCover(world)) << tail;
      ASSERT_TRUE(testing::MissionCountsMatchChains(world)) << tail;
      ASSERT_TRUE(testing::GangFileInShape(world)) << tail;
      ASSERT_TRUE(MapAsBuilt(built, world)) << tail;
    }
  }
  for (const MessageRecord& m : world.messages)
    if (m.Sender == -1) ++reach.gangMessages;
}

TEST(Soak, WholeVisitsKeepTheWorldTogether) {
  Reach reach;
  std::set<std::string> unknown;
  for (const SoakWorld& w : kSoaks) {
    Soak(w.worldSeed, w.turnsPerDay, w.soakSeed, reach, unknown);
    if (HasFatalFailure()) return;
  }
  // The soak is only worth its time if the caller reaches the game's parts.
  std::string unreached;
  for (const char* phrase : kReachPhrases)
    if (reach.seen[phrase] == 0) unreached += std::string("\n  \"") + phrase + "\"";
  EXPECT_TRUE(unreached.empty()) << "no visit reached:" << unreached;
  std::string prompts;
  for (const std::string& p : unknown) prompts += "\n  \"" + p + "\"";
  EXPECT_TRUE(unknown.empty()) << "the caller met prompts he does not know:" << prompts;
  EXPECT_GT(reach.mostCitiesDefended, 0) << "no defence force stood after a visit";
  EXPECT_GT(reach.gangMessages, 0) << "no gang raided an absent player";
}

}  // namespace
}  // namespace gravlok
