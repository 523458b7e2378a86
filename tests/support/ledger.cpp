#include "support/ledger.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <regex>
#include <sstream>

namespace gravlok::testing {

namespace {

constexpr int kMoney = -1;

bool Starts(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }
bool Ends(const std::string& s, const std::string& p) {
  return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

// A signed decimal whole number after leading blanks, as the game reads one.
std::optional<int64_t> Number(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool minus = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) minus = s[i++] == '-';
  if (i == s.size()) return std::nullopt;
  int64_t n = 0;
  for (; i < s.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i])) || n > 1'000'000'000) return std::nullopt;
    n = n * 10 + (s[i] - '0');
  }
  return minus ? -n : n;
}

// The number a labelled line ends with, when the line is label + number.
std::optional<int64_t> After(const std::string& line, const std::string& label) {
  if (!Starts(line, label)) return std::nullopt;
  return Number(line.substr(label.size()));
}

// The number between a line's start and end, when it has them.
std::optional<int64_t> Between(const std::string& line, const std::string& start, const std::string& end) {
  if (line.size() < start.size() + end.size() || !Starts(line, start) || !Ends(line, end)) return std::nullopt;
  return Number(line.substr(start.size(), line.size() - start.size() - end.size()));
}

// The fleet count a word of the battle texts stands for.
int FleetOf(const std::string& word) {
  if (word == "henchmen") return kHenchmen;
  if (word == "motorcycles") return kMotorcycles;
  if (word == "cars") return kCars;
  if (word == "eighteen wheelers") return kEighteenWheelers;
  return -2;
}

const std::regex& GangOnCity() {
  static const std::regex r("^.+ destroyed ([0-9]+) (henchmen|motorcycles|cars) defending city [0-9]+$");
  return r;
}

// Reads one screen line by line, answer by answer.
class ScreenReader {
 public:
  ScreenReader(const ScreenRecord& s, std::vector<Booking>& out) : s_(s), out_(out) {}

  void Read() {
    size_t from = 0;
    for (const ScreenRecord::Answer& a : s_.answers) {
      if (a.at > s_.text.size()) break;
      Lines(from, a.at, false);
      Answered(a);
      from = a.at;
    }
    Lines(from, s_.text.size(), true);
    Flush();
  }

 private:
  LedgerClock::time_point TimeAt(size_t end) const {
    for (const auto& [size, when] : s_.arrivals)
      if (size >= end) return when;
    return s_.arrivals.empty() ? LedgerClock::time_point{} : s_.arrivals.back().second;
  }

  // The whole lines of text[from, to); the last piece too when the screen
  // ends there, else it is the prompt being answered.
  void Lines(size_t from, size_t to, bool last) {
    size_t start = from;
    for (size_t i = from; i < to; ++i) {
      char c = s_.text[i];
      if (c != '\r' && c != '\n') continue;
      Line(s_.text.substr(start, i - start), TimeAt(i + 1));
      start = i + 1;
    }
    if (last && start < to) Line(s_.text.substr(start, to - start), TimeAt(to));
  }

  void Book(Booking b) {
    b.unit = unit_;
    out_.push_back(std::move(b));
  }
  void Add(const std::string& who, int field, int64_t amount, LedgerClock::time_point when) {
    Booking b;
    b.when = when;
    b.who = who;
    b.field = field;
    b.amount = amount;
    Book(b);
  }
  void Mark(Booking::Kind kind, const std::string& who, LedgerClock::time_point when) {
    Booking b;
    b.kind = kind;
    b.when = when;
    b.who = who;
    Book(b);
  }

  // What an answer waited on can only be told by what follows it.
  void Flush() {
    if (deploy_ >= 0 && deployAmount_ > 0) {
      Add(s_.alias, deploy_, -deployAmount_, pendingWhen_);
      Add(s_.alias, deploy_ + kDeployedHenchmen, deployAmount_, pendingWhen_);
    }
    deploy_ = -1;
    deployAmount_ = 0;
    if (buy_ >= 0 && !buyRefused_) {
      const int64_t price = buy_ == kMotorcycles ? 85 : buy_ == kCars ? 250 : 3000;
      Add(s_.alias, kMoney, -price * buyCount_, pendingWhen_);
      Add(s_.alias, buy_, buyCount_, pendingWhen_);
    }
    buy_ = -1;
    buyRefused_ = false;
  }

  void Answered(const ScreenRecord::Answer& a) {
    Flush();
    const std::string& p = a.prompt;
    const char first = a.keys.empty() ? 0 : static_cast<char>(std::toupper(static_cast<unsigned char>(a.keys[0])));
    if (p == "Command [Help] ") {
      ++unit_;
      command_ = first;
      merging_ = false;
      haveRow_ = -1;
      victim_.clear();
      defender_.clear();
      block_ = kNone;
      offer_.reset();
      return;
    }
    if (Starts(p, "Attack ") && Ends(p, " [N]? ")) {
      if (first == 'Y') {
        victim_ = p.substr(7, p.size() - 7 - 6);
        victimWhen_ = a.when;
      }
      return;
    }
    if (p == "Info costs $100. Do you want info? ") {
      if (first == 'Y') Add(s_.alias, kMoney, -100, a.when);
      return;
    }
    if (p == "How much do you offer for their service? ") {
      offer_ = Number(a.keys);
      return;
    }
    if (Starts(p, "Enter number of ") && Ends(p, " to buy ")) {
      std::string name = p.substr(16, p.size() - 16 - 8);
      std::optional<int64_t> n = Number(a.keys);
      if (!n || *n <= 0) return;
      buy_ = name == "Motorcycles" ? kMotorcycles : name == "Cars" ? kCars : kEighteenWheelers;
      buyCount_ = *n;
      pendingWhen_ = a.when;
      return;
    }
    if (Starts(p, "You have ") && Ends(p, ", add how many? ")) {
      std::optional<int64_t> have = Number(p.substr(9, p.size() - 9 - 16));
      std::optional<int64_t> n = Number(a.keys);
      if (merging_ && deployType_ >= 0 && have && n && *n >= 1 && *n <= *have) {
        deploy_ = deployType_;
        deployAmount_ = *n;
        pendingWhen_ = a.when;
      }
      deployType_ = -1;
    }
  }

  void Line(const std::string& line, LedgerClock::time_point when) {
    // Blank lines only space the texts out.
    if (line.empty()) return;
    if (block_ == kMessages) {
      if (Starts(line, "Name              : ") || Ends(line, " destroyed your command vehicle!")) {
        block_ = kNone;
      } else {
        BookMessage(s_.alias, line, when, -1, unit_, out_);
        return;
      }
    }
    if (Blocks(line, when)) return;
    const std::string& me = s_.alias;
    // His own display, at login and after D.
    static const char* const kShownLabels[] = {
        "Henchmen          : ", "Motorcycles       : ", "Cars              : ", "Eighteen Wheelers : "};
    for (size_t f = 0; f < 4; ++f)
      if (auto n = After(line, kShownLabels[f])) {
        shown_[f] = static_cast<int32_t>(*n);
        return;
      }
    if (auto n = After(line, "Money             $ ")) {
      Booking b;
      b.kind = Booking::kShown;
      b.when = when;
      b.who = me;
      b.shown = shown_;
      b.shownMoney = *n;
      Book(b);
      return;
    }
    std::smatch m;
    if (line == "You cannot afford that" || Starts(line, "You cannot have more that 32000 ")) {
      buyRefused_ = true;
    } else if (auto found = Between(line, "You found ", " possible recruits.")) {
      found_ = *found;
    } else if (line == "Some cut-throats join your band" && offer_) {
      Add(me, kMoney, -*offer_, when);
      Add(me, kHenchmen, found_, when);
      offer_.reset();
    } else if (line == "The following transpired while you were away...") {
      block_ = kMessages;
    } else if (line == "Starting you in city 1" || line == "Restarting you in city 1") {
      Mark(Booking::kStart, me, when);
    } else if (line == "The local CDA chapter donates and 18-wheeler to you") {
      Add(me, kEighteenWheelers, 1, when);
    } else if (auto bounty = Between(line, "You collected $", " bounty")) {
      Add(me, kMoney, *bounty, when);
    } else if (auto pay = Between(line, "You gain ", " for completing the mission")) {
      Add(me, kMoney, *pay, when);
    } else if (auto charge = Between(line, "You lose ", " for not completing a mission on time")) {
      Add(me, kMoney, -*charge, when);
    } else if (auto lost = Between(line, "   You lose $", " from destroyed courrier missions")) {
      Add(me, kMoney, -*lost, when);
    } else if (line == "The scum anhilated you") {
      Mark(Booking::kAnnihilated, me, when);
    } else if (line == "You destroyed") {
      block_ = kGangDestroyed;
    } else if (line == "You lost") {
      block_ = kGangLost;
    } else if (line == "You DESTROYED" && !victim_.empty()) {
      block_ = kAttackDestroyed;
    } else if (line == "You DESTROYED :" && !defender_.empty()) {
      block_ = kAssaultDestroyed;
    } else if (Starts(line, "You lost ") && line != "You lost NOTHING") {
      std::istringstream in(line.substr(9));
      int64_t n = 0;
      std::string word;
      if (in >> n >> word && FleetOf(word) >= 0 && FleetOf(word) <= static_cast<int>(kCars))
        Add(me, FleetOf(word), -n, when);
    } else if (Starts(line, "Deleting ") && Ends(line, "...") && !victim_.empty()) {
      Mark(Booking::kDestroyedByPlayer, victim_, victimWhen_);
    } else if (Starts(line, "City defended by : ") && line.size() > 21) {
      defender_ = line.substr(21);
    } else if (std::regex_match(line, m, GangOnCity())) {
      // A gang on a city he holds, in his own command's steps.
      Add(me, FleetOf(m[2].str()) + kDeployedHenchmen, -std::stoll(m[1].str()), when);
    } else if (command_ == 'O') {
      Occupy(line, when);
    }
  }

  // The lines that follow a heading; true when the line was one of them.
  bool Blocks(const std::string& line, LedgerClock::time_point when) {
    const std::string& me = s_.alias;
    switch (block_) {
      case kGangDestroyed:
        if (line == "Nothing" || After(line, "Motorcycles ")) return true;
        break;
      case kGangLost: {
        static const std::pair<const char*, int> kLabels[] = {{"Henchmen ", kHenchmen},
                                                              {"Motorcycles ", kMotorcycles},
                                                              {"Cars ", kCars},
                                                              {"Eighteen wheelers ", kEighteenWheelers}};
        if (line == "Nothing") return true;
        for (const auto& [label, field] : kLabels)
          if (auto n = After(line, label)) {
            Add(me, field, -*n, when);
            return true;
          }
        break;
      }
      case kAttackDestroyed: {
        static const std::pair<const char*, int> kLabels[] = {{" Henchmen          ", kHenchmen},
                                                              {" Motorcycles       ", kMotorcycles},
                                                              {" Cars              ", kCars},
                                                              {" Eighteen Wheelers ", kEighteenWheelers}};
        if (line == "NOTHING") return true;
        for (const auto& [label, field] : kLabels)
          if (auto n = After(line, label)) {
            Add(victim_, field, -*n, victimWhen_);
            return true;
          }
        break;
      }
      case kAssaultDestroyed: {
        static const std::pair<const char*, int> kLabels[] = {{"   Henchmen    : ", kDeployedHenchmen},
                                                              {"   Motorcycles : ", kDeployedMotorcycles},
                                                              {"   Cars        : ", kDeployedCars}};
        if (line == "NOTHING") return true;
        for (const auto& [label, field] : kLabels)
          if (auto n = After(line, label)) {
            Add(defender_, field, -*n, when);
            return true;
          }
        break;
      }
      case kNone:
      case kMessages:
        return false;
    }
    block_ = kNone;
    return false;
  }

  void Occupy(const std::string& line, LedgerClock::time_point when) {
    if (line == "Merging city defense forces with your fleet...") {
      merging_ = true;
      occupyFirst_ = out_.size();
      haveRow_ = -1;
    } else if (line == "City already occupied by another player") {
      // Refused after all: nothing of the command stands.
      if (merging_) out_.resize(occupyFirst_);
      merging_ = false;
      deploy_ = -1;
      deployAmount_ = 0;
    } else if (merging_ && line == "You have:" && haveRow_ < 0) {
      haveRow_ = 0;
    } else if (merging_ && haveRow_ >= 0 && haveRow_ < 3) {
      static const char* const kLabels[] = {"    Henchmen          ", "    Motorcycles       ",
                                            "    Cars              "};
      if (auto n = After(line, kLabels[haveRow_])) {
        have_[static_cast<size_t>(haveRow_)] = static_cast<int32_t>(*n);
        if (++haveRow_ == 3) {
          Booking b;
          b.kind = Booking::kMerged;
          b.when = when;
          b.who = s_.alias;
          b.shown = {have_[0], have_[1], have_[2], 0};
          Book(b);
        }
      }
    } else if (merging_ && Ends(line, " henchman currently defending this city.")) {
      deployType_ = kHenchmen;
    } else if (merging_ && Ends(line, " motorcycles currently defending the city.")) {
      deployType_ = kMotorcycles;
    } else if (merging_ && Ends(line, " cars currently defending the city.")) {
      deployType_ = kCars;
    } else if (deploy_ >= 0 && Starts(line, kDeployWords[deploy_])) {
      // Cut down to what the overall limit allows.
      if (auto n = Number(line.substr(std::string(kDeployWords[deploy_]).size()))) deployAmount_ = *n;
    }
  }

  static constexpr const char* kDeployWords[] = {"Henchman to ADD to defense forces now becomes ",
                                                 "Motorcycles to ADD to defense forces now becomes ",
                                                 "Cars to ADD to defense forces now becomes "};

  enum Block { kNone, kMessages, kGangDestroyed, kGangLost, kAttackDestroyed, kAssaultDestroyed };

  const ScreenRecord& s_;
  std::vector<Booking>& out_;
  int unit_ = 0;
  char command_ = 0;
  Block block_ = kNone;
  std::array<int32_t, 4> shown_{};
  std::string victim_;
  LedgerClock::time_point victimWhen_;
  std::string defender_;
  bool merging_ = false;
  size_t occupyFirst_ = 0;
  int haveRow_ = -1;
  std::array<int32_t, 3> have_{};
  int deployType_ = -1;
  int deploy_ = -1;
  int64_t deployAmount_ = 0;
  int buy_ = -1;
  int64_t buyCount_ = 0;
  bool buyRefused_ = false;
  int64_t found_ = 0;
  std::optional<int64_t> offer_;
  LedgerClock::time_point pendingWhen_;
};

}  // namespace

Holdings StartingHoldings() {
  Holdings h;
  h.money = 100;
  h.forces[kHenchmen] = 10;
  h.forces[kMotorcycles] = 3;
  h.forces[kCars] = 1;
  h.forces[kEighteenWheelers] = 1;
  return h;
}

std::string Describe(const Holdings& h) {
  std::ostringstream o;
  o << "$" << h.money << " fleet " << h.forces[kHenchmen] << "/" << h.forces[kMotorcycles] << "/" << h.forces[kCars]
    << "/" << h.forces[kEighteenWheelers] << " deployed " << h.forces[kDeployedHenchmen] << "/"
    << h.forces[kDeployedMotorcycles] << "/" << h.forces[kDeployedCars] << (h.destroyed ? " destroyed" : "");
  return o.str();
}

void BookMessage(const std::string& who, const std::string& line, LedgerClock::time_point when, int option, int unit,
                 std::vector<Booking>& out) {
  // What players did to him was booked from their own screens; a gang's
  // doings and the missions lost with his trucks are told to him alone.
  static const std::regex onParked("^.+ destroyed ([0-9]+) (henchmen|motorcycles|cars|eighteen wheelers)$");
  std::smatch m;
  Booking b;
  b.when = when;
  b.option = option;
  b.unit = unit;
  b.who = who;
  b.line = line;
  if (std::regex_match(line, m, GangOnCity())) {
    b.field = FleetOf(m[2].str()) + static_cast<int>(kDeployedHenchmen);
    b.amount = -std::stoll(m[1].str());
  } else if (std::regex_match(line, m, onParked)) {
    b.field = FleetOf(m[2].str());
    b.amount = -std::stoll(m[1].str());
  } else if (auto lost = Between(line, "   You lose $", " from destroyed courrier missions")) {
    b.field = kMoney;
    b.amount = -*lost;
  } else {
    return;
  }
  out.push_back(std::move(b));
}

std::vector<Booking> ReadScreen(const ScreenRecord& s, int killedOption) {
  std::vector<Booking> out;
  ScreenReader(s, out).Read();
  if (s.killed && !out.empty()) {
    // Only the command he was in when the line went dead is in doubt.
    int last = 0;
    for (const ScreenRecord::Answer& a : s.answers)
      if (a.prompt == "Command [Help] ") ++last;
    for (Booking& b : out)
      if (b.unit == last) b.option = killedOption;
  }
  return out;
}

namespace {

using Book = std::map<std::string, Holdings>;

// Books one entry; what it finds wrong goes to problems.
void Apply(Book& book, const Booking& b, std::vector<std::string>& problems) {
  auto it = book.find(b.who);
  if (b.kind == Booking::kStart) {
    book[b.who] = StartingHoldings();
    return;
  }
  if (it == book.end()) {
    problems.push_back("a screen told of " + b.who + ", who never started");
    return;
  }
  Holdings& h = it->second;
  switch (b.kind) {
    case Booking::kAdd:
      // A destroyed player has nothing left to lose until he starts again.
      if (h.destroyed) return;
      if (b.field == kMoney) {
        h.money += b.amount;
      } else {
        h.forces[static_cast<size_t>(b.field)] += static_cast<int32_t>(b.amount);
      }
      return;
    case Booking::kDestroyedByPlayer:
      if (h.destroyed) return;
      for (size_t f = kHenchmen; f <= kEighteenWheelers; ++f)
        if (h.forces[f] != 0) problems.push_back(b.who + " deleted with " + Describe(h) + " left");
      h.money = 0;
      h.forces = {};
      h.destroyed = true;
      return;
    case Booking::kAnnihilated:
      h.forces = {};
      h.destroyed = true;
      return;
    case Booking::kMerged:
      // The robots occupy only cities they saw without any force, so there
      // is nothing to take back: the fleet is as booked.
      if (h.destroyed) return;
      for (size_t f = 0; f < 3; ++f)
        if (b.shown[f] != h.forces[f])
          problems.push_back(b.who + " occupying: the fleet shows " + std::to_string(b.shown[0]) + "/" +
                             std::to_string(b.shown[1]) + "/" + std::to_string(b.shown[2]) + ", the ledger " +
                             Describe(h));
      return;
    case Booking::kShown: {
      if (h.destroyed) return;
      bool same = h.money == b.shownMoney;
      for (size_t f = 0; f < 4; ++f) same = same && h.forces[f] == b.shown[f];
      if (!same)
        problems.push_back(b.who + "'s display shows $" + std::to_string(b.shownMoney) + " fleet " +
                           std::to_string(b.shown[0]) + "/" + std::to_string(b.shown[1]) + "/" +
                           std::to_string(b.shown[2]) + "/" + std::to_string(b.shown[3]) + ", the ledger " +
                           Describe(h));
      return;
    }
    case Booking::kStart:
      return;
  }
}

Holdings OnDisk(const PlayerRecord& p) {
  Holdings h;
  h.money = p.Money;
  h.forces = {p.Henchmen,         p.Motorcycles,         p.Cars,        p.EighteenWheelers,
              p.DeployedHenchmen, p.DeployedMotorcycles, p.DeployedCars};
  h.destroyed = p.Destroyed == 'Y';
  return h;
}

// The book against the records: every player the book knows as he stands
// on disk, his unread messages still to come; and nobody else.
void Compare(const Book& book, const WorldOnDisk& w, std::vector<std::string>& problems) {
  std::map<std::string, bool> seen;
  for (const PlayerRecord& p : w.players) {
    if (p.PlayerNo < 0) continue;
    auto it = book.find(p.Alias);
    if (it == book.end()) {
      problems.push_back(p.Alias + " is on disk (" + Describe(OnDisk(p)) + ") but no screen started him");
      continue;
    }
    seen[p.Alias] = true;
    Book one{{p.Alias, it->second}};
    std::vector<Booking> waiting;
    for (const MessageRecord& m : w.messages)
      if (m.Recipient == p.PlayerNo && m.Unread == 1) BookMessage(p.Alias, m.Text, {}, -1, 0, waiting);
    for (const Booking& b : waiting) Apply(one, b, problems);
    Holdings expected = one[p.Alias];
    // A gang that wipes out a parked player tells nobody; his next login does.
    if (p.Destroyed == 'Y' && !expected.destroyed) {
      expected.forces = {};
      expected.destroyed = true;
    }
    if (expected != OnDisk(p))
      problems.push_back(p.Alias + ": the ledger " + Describe(expected) + ", player.dat " + Describe(OnDisk(p)));
  }
  for (const auto& [alias, h] : book)
    if (!seen.count(alias)) problems.push_back(alias + " (" + Describe(h) + ") is not on disk");
}

}  // namespace

std::string Ledger::Settle(std::vector<Booking> bookings, int options, const WorldOnDisk& w) {
  std::stable_sort(bookings.begin(), bookings.end(),
                   [](const Booking& a, const Booking& b) { return a.when < b.when; });
  std::string first;
  // Every way first, then fewer and fewer of the doubtful commands.
  for (int drop = 0; drop < (1 << options); ++drop) {
    Book book = players_;
    std::vector<std::string> problems;
    for (const Booking& b : bookings)
      if (b.option < 0 || !(drop & (1 << b.option))) Apply(book, b, problems);
    Compare(book, w, problems);
    if (problems.empty()) {
      players_ = std::move(book);
      return "";
    }
    if (drop == 0)
      for (const std::string& p : problems) first += "\n  " + p;
  }
  return "with every killed visit's last command whole (and no other way either):" + first;
}

}  // namespace gravlok::testing
