// Robot callers for the real door: its standard input and output on a
// pair of pipes, the prompts it waits at told from the end of its output,
// and a caller who answers them from a seeded generator. Waits are bounded.
// Also the check of the game files as the sysop tool makes it.
#pragma once

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/courier_file.h"
#include "files/file_names.h"
#include "files/gang_file.h"
#include "files/join_file.h"
#include "files/map_file.h"
#include "files/message_file.h"
#include "files/player_file.h"
#include "files/world_check.h"
#include "platform/files.h"
#include "platform/random.h"
#include "support/door_process.h"

namespace gravlok::testing {

constexpr const char* kCommandPrompt = "Command [Help] ";

// Every finding in the game files, npc.dat and smallmsg.msg included.
inline std::vector<Finding> CheckFiles(FileSystem& fs) {
  auto players = fs.OpenRecords(kPlayerFileName, kPlayerRecordSize);
  auto map = fs.OpenRecords(kMapFileName, kCityRecordSize);
  auto join = fs.OpenRecords(kJoinFileName, kJoinRecordSize);
  auto courier = fs.OpenRecords(kCourierFileName, kCourierRecordSize);
  auto gangs = fs.OpenRecords(kGangFileName, kNpcRecordSize);
  auto messages = fs.OpenRecords(kMessageFileName, kMessageRecordSize);
  return CheckWorld(WorldFiles{*players, *map, *join, *courier, gangs.get(), messages.get()});
}

// The same of the game directory dir.
inline std::vector<Finding> CheckDir(const std::string& dir) {
  PosixFileSystem fs(dir);
  return CheckFiles(fs);
}

// The findings one to a line, for a message.
inline std::string Lines(const std::vector<Finding>& findings) {
  std::string s;
  for (const Finding& f : findings) s += "\n  " + FindingLine(f);
  return s.empty() ? " none" : s;
}

// The caller's ends of the door's standard input and output.
class DoorLine {
 public:
  DoorLine(int screen, int keys, const DoorProcess& door) : screen_(screen), keys_(keys), door_(door) {}

  // Waits at most ms for output; false once nothing more can come.
  bool Read(int ms) {
    if (closed_) return false;
    pollfd p[2] = {{screen_.get(), POLLIN, 0}, {door_.EndFd(), POLLIN, 0}};
    int r = ::poll(p, 2, std::max(ms, 0));
    if (r <= 0) return true;
    if (p[0].revents) {
      char buf[4096];
      ssize_t got = ::read(screen_.get(), buf, sizeof buf);
      if (got > 0) {
        text_.append(buf, static_cast<size_t>(got));
        return true;
      }
      if (got < 0 && errno == EINTR) return true;
      closed_ = true;
      return false;
    }
    // The door is gone; its output ends with a closed pipe, read above.
    return true;
  }

  // False when the door no longer reads its input. A door that has just
  // ended leaves a pipe without a reader: the SIGPIPE that raises is held
  // and taken back, so it cannot end the test.
  bool Type(const std::string& keys) {
    if (keys_.get() < 0) return false;
    sigset_t pipe, old;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &old);
    bool typed = true;
    std::string_view left = keys;
    while (!left.empty()) {
      pollfd p{keys_.get(), POLLOUT, 0};
      if (::poll(&p, 1, 2000) <= 0) {
        typed = false;
        break;
      }
      ssize_t put = ::write(keys_.get(), left.data(), left.size());
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        typed = false;
        break;
      }
      left.remove_prefix(static_cast<size_t>(put));
    }
    const timespec now{0, 0};
    while (sigtimedwait(&pipe, nullptr, &now) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return typed;
  }
  void CloseKeys() { keys_.Close(); }

  const std::string& Text() const { return text_; }

 private:
  Fd screen_;
  Fd keys_;
  const DoorProcess& door_;
  std::string text_;
  bool closed_ = false;
};

// The prompt the door waits at: the last line of its output, when it is one
// the robots know and began after from.
inline std::string PromptAt(const std::string& text, size_t from) {
  size_t cut = text.find_last_of("\r\n");
  size_t start = cut == std::string::npos ? 0 : cut + 1;
  // A line begun before the last answer is the prompt answered, or its echo.
  if (start < from) return "";
  std::string line = text.substr(start);
  auto starts = [&](const char* s) { return line.rfind(s, 0) == 0; };
  auto ends = [&](const std::string& s) {
    return line.size() >= s.size() && line.compare(line.size() - s.size(), s.size(), s) == 0;
  };
  static const char* const kExact[] = {kCommandPrompt,
                                       "Quit [N]? ",
                                       "<<<] ",
                                       "<Press enter>",
                                       "Enter attack type [None] ",
                                       "Enter [c,k,None] ",
                                       "Enter [C,K, or return to quit] ",
                                       "Command [A,R,?] ",
                                       "Which city [None]? ",
                                       "Enter destination [None] ",
                                       "Which city? ",
                                       "Info costs $100. Do you want info? ",
                                       "Searching takes 10 turns. Still search [N]? ",
                                       "How much do you offer for their service? ",
                                       "Enter Choice [None] ",
                                       "Enter mission number to pickup [none] "};
  for (const char* p : kExact)
    if (line == p) return line;
  if (starts("Attack ") && ends(" [N]? ")) return line;
  if (line.find(" known as ") != std::string::npos && ends(" [N]? ")) return line;
  if (starts("Enter amount of ") && ends(" to attack with [0] ")) return line;
  if (starts("Enter number of ") && ends(" to buy ")) return line;
  if (starts("You have ") && ends(", add how many? ")) return line;
  return "";
}

// A caller who answers what the door asks from his own seeded generator:
// mostly what a player would, now and then something odd. He goes where the
// others are parked, so there is someone to attack.
class Robot {
 public:
  // occupyEmptyOnly: he occupies only a city that a fresh look (D) shows
  // with no force at all. Taking back a force of his own that another node
  // changes meanwhile is done again on the city as it then stands, which
  // no screen tells; a ledger of his forces cannot follow that.
  Robot(uint32_t seed, std::string alias, std::vector<int16_t> othersParked, bool occupyEmptyOnly = false)
      : rng_(seed), alias_(std::move(alias)), others_(std::move(othersParked)), occupyEmptyOnly_(occupyEmptyOnly) {}

  int Pick(int n) { return rng_.Draw(n); }
  bool Chance(int percent) { return Pick(100) < percent; }

  // The command letter typed last, 0 for any other answer.
  char lastCommand = 0;

  std::string Answer(const std::string& prompt, const std::string& context, const std::string& all) {
    lastCommand = 0;
    if (prompt == kCommandPrompt) return Command(context, all);
    if (prompt == "Quit [N]? ") return "n";
    if (prompt == "<<<] ") return alias_;
    if (prompt.find(" known as ") != std::string::npos) return "y";
    if (prompt == "<Press enter>") return "";
    if (prompt.rfind("Attack ", 0) == 0) return Chance(75) ? "y" : "n";
    if (prompt == "Enter attack type [None] ") return OneOf({"1", "1", "2", "3", "", "4"});
    if (prompt.rfind("Enter amount of ", 0) == 0) return OneOf({"1", "2", "3", "5", "8", "10", "20", "", "0"});
    if (prompt == "Enter [c,k,None] " || prompt == "Enter [C,K, or return to quit] ")
      return OneOf({"c", "k", "k", "c", ""});
    if (prompt == "Command [A,R,?] ") return Chance(65) ? "a" : "r";
    if (prompt == "Which city [None]? ") return MoveTarget(all);
    if (prompt == "Enter destination [None] ") return GotoTarget(all);
    if (prompt == "Which city? ") return std::to_string(1 + Pick(kCityCount));
    if (prompt == "Info costs $100. Do you want info? ") return Chance(50) ? "y" : "n";
    // A search shows its spinner for 2 s.
    if (prompt == "Searching takes 10 turns. Still search [N]? ") return Chance(40) ? "y" : "n";
    if (prompt == "How much do you offer for their service? ") return std::to_string(Pick(120));
    if (prompt == "Enter Choice [None] ") return OneOf({"1", "1", "2", "3", "", ""});
    if (prompt.rfind("Enter number of ", 0) == 0) return OneOf({"1", "1", "2", "", "0"});
    if (prompt.rfind("You have ", 0) == 0) {
      int have = std::atoi(prompt.c_str() + 9);
      return Chance(70) ? std::to_string(1 + Pick(std::max(have, 1))) : OneOf({"0", ""});
    }
    if (prompt == "Enter mission number to pickup [none] ") return Pickup(context);
    return "";
  }

 private:
  std::string OneOf(std::initializer_list<const char*> options) {
    return *(options.begin() + Pick(static_cast<int>(options.size())));
  }

  // What the last view of his own city showed.
  static std::string LastCityView(const std::string& all) {
    size_t at = all.rfind("City Number    : ");
    return at == std::string::npos ? "" : all.substr(at);
  }

  std::string Command(const std::string& context, const std::string& all) {
    if (lookedToOccupy_) {
      lookedToOccupy_ = false;
      if (context.find("Defense Forces Left By : ") == std::string::npos) {
        lastCommand = 'O';
        return "O";
      }
    }
    bool others = LastCityView(all).find("Other Vehicles :") != std::string::npos;
    bool gang = context.find(" attack you") != std::string::npos || Chance(5);
    struct Weight {
      char letter;
      int weight;
    };
    const Weight weights[] = {{'A', others ? 30 : 2},
                              {'B', 6},
                              {'C', 2},
                              {'D', 7},
                              {'F', gang ? 20 : 3},
                              {'G', 14},
                              {'I', 14},
                              {'M', 14},
                              {'O', 6},
                              {'P', 3},
                              {'R', 1},
                              {'S', 2},
                              {'T', 7},
                              {'?', 1}};
    int total = 0;
    for (const Weight& w : weights) total += w.weight;
    int r = Pick(total);
    for (const Weight& w : weights) {
      if (r < w.weight) {
        if (w.letter == 'O' && occupyEmptyOnly_) {
          lookedToOccupy_ = true;
          lastCommand = 'D';
          return "D";
        }
        lastCommand = w.letter;
        std::string s(1, w.letter);
        if (Chance(30)) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
        return s;
      }
      r -= w.weight;
    }
    return "";
  }

  std::string MoveTarget(const std::string& all) {
    std::string view = LastCityView(all);
    size_t at = view.find("Roads Lead To  : ");
    std::vector<int> roads;
    if (at != std::string::npos) {
      std::istringstream in(view.substr(at + 17, view.find('\n', at) - at - 17));
      for (std::string n; std::getline(in, n, ',');) roads.push_back(std::atoi(n.c_str()));
    }
    if (!roads.empty() && Chance(85))
      return std::to_string(roads[static_cast<size_t>(Pick(static_cast<int>(roads.size())))]);
    return std::to_string(1 + Pick(kCityCount));
  }

  std::string GotoTarget(const std::string& all) {
    if (!others_.empty() && Chance(55))
      return std::to_string(others_[static_cast<size_t>(Pick(static_cast<int>(others_.size())))]);
    size_t at = all.rfind("City Number    : ");
    int here = at == std::string::npos ? 1 : std::atoi(all.c_str() + at + 17);
    int row = std::clamp((here - 1) / kGridSide + Pick(9) - 4, 0, kGridSide - 1);
    int column = std::clamp((here - 1) % kGridSide + Pick(9) - 4, 0, kGridSide - 1);
    if (Chance(90)) return std::to_string(row * kGridSide + column + 1);
    return OneOf({"", "0", "1601"});
  }

  std::string Pickup(const std::string& context) {
    int listed = 0;
    std::istringstream lines(context);
    for (std::string line; std::getline(lines, line);)
      if (line.size() > 4 && line[3] == ' ' && std::atoi(line.substr(0, 3).c_str()) > 0) ++listed;
    if (listed > 0 && Chance(85)) return std::to_string(1 + Pick(listed));
    return OneOf({"", "0"});
  }

  FixedRandom rng_;
  std::string alias_;
  std::vector<int16_t> others_;
  bool occupyEmptyOnly_ = false;
  bool lookedToOccupy_ = false;
};

}  // namespace gravlok::testing
