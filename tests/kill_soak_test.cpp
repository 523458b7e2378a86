// Visits stopped at random moments, most of them by SIGKILL: robot callers
// play the real door over pipes in worlds the real sysop tool made, several
// players to a world and several worlds at once. After every stop the
// check finds nothing but what the visit's note leaves for mending (its
// player not parked, leaks); the next start mends, and then the check finds
// nothing at all; and no player has lost more than the command he was in:
// the next day he is where he stood at his last prompt, with the missions
// he had there.
//
// GRAVLOK_KILLS sets how many kills the soak makes in all (a run by hand:
// GRAVLOK_KILLS=1000), GRAVLOK_SOAK_SEED the seed its choices come from.
// The door draws from its own clock-seeded generator and the moments fall
// where the machine's speed puts them, so a seed replays the robots'
// choices, not the game; a failure keeps the world it found for a look.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "files/courier_file.h"
#include "files/file_names.h"
#include "files/gang_file.h"
#include "files/join_file.h"
#include "files/journal.h"
#include "files/map_file.h"
#include "files/message_file.h"
#include "files/player_file.h"
#include "files/world_check.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/random.h"
#include "support/door_process.h"
#include "support/rig.h"
#include "support/robot_caller.h"
#include "support/world_checks.h"

namespace gravlok {
namespace {

using testing::CheckDir;
using testing::DoorFds;
using testing::DoorLine;
using testing::DoorProcess;
using testing::Fd;
using testing::kCommandPrompt;
using testing::Lines;
using testing::PromptAt;
using testing::Robot;
using testing::RunProgram;
using testing::TempDir;
using testing::WorldOnDisk;
using SteadyClock = std::chrono::steady_clock;

// Kills in all, shared among the worlds. Under the sanitizers every start of
// the door costs more, so the plain count would take minutes there.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kDefaultKills = 48;
#else
constexpr int kDefaultKills = 128;
#endif
// Worlds played at once: each is a thread that mostly waits on its door.
constexpr int kMinWorlds = 8;
constexpr int kMaxWorlds = 16;
constexpr int kPlayersPerWorld = 4;
constexpr uint32_t kDefaultSeed = 20270224;
// Answers after which a robot who has not been stopped yet is killed anyway.
constexpr int kMaxAnswers = 120;
// Longest silence of the door at work: the banner alone waits 1.8 s.
constexpr int kSilenceMs = 6000;
constexpr int kEndMs = 10000;
constexpr const char* kBanner = "Gravlok Version 3.0";

uint32_t EnvNumber(const char* name, uint32_t fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  return std::max<uint32_t>(1, static_cast<uint32_t>(std::strtoul(v, nullptr, 10)));
}

long long MsSince(SteadyClock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - t).count();
}

// ---------------------------------------------------------------- files

std::optional<std::string> ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> LogLines(const std::string& dir) {
  std::vector<std::string> lines;
  std::ifstream in(dir + "/gravlok.log");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A player as the files hold him: his record and the missions of his
// chain, in the order the game reads them back (links zeroed).
struct Held {
  PlayerRecord record;
  std::vector<CourierRecord> missions;
};

std::optional<Held> HeldOnDisk(const WorldOnDisk& w, const std::string& name) {
  for (const PlayerRecord& p : w.players) {
    if (p.PlayerNo == -1 || p.Name != name) continue;
    Held h{p, {}};
    int16_t n = p.FirstMission;
    for (size_t steps = 0; n != 0 && steps <= w.couriers.size(); ++steps) {
      if (n < 1 || static_cast<size_t>(n) >= w.couriers.size()) break;
      CourierRecord m = w.couriers[static_cast<size_t>(n)];
      n = m.NextRecord;
      m.NextRecord = 0;
      h.missions.insert(h.missions.begin(), m);
    }
    return h;
  }
  return std::nullopt;
}

// A mission known apart from the turns it has left, which tick away.
using MissionKey = std::tuple<int16_t, int16_t, int16_t, int16_t>;
std::multiset<MissionKey> Keys(const std::vector<CourierRecord>& missions) {
  std::multiset<MissionKey> keys;
  for (const CourierRecord& m : missions) keys.insert({m.Level, m.Distance, m.Destination, m.TurnsAllowed});
  return keys;
}

std::string Describe(const std::vector<CourierRecord>& missions) {
  std::ostringstream s;
  s << missions.size() << " [";
  for (const CourierRecord& m : missions) s << " L" << m.Level << "->" << m.Destination << "/" << m.TurnsRemaining;
  s << " ]";
  return s.str();
}

// The next day for this player: his last visit's date set long past, so he
// is not sent away as one who played today.
void RewindLastVisit(const std::string& dir, const std::string& name) {
  WorldOnDisk w = testing::ReadWorld(dir);
  for (size_t i = 0; i < w.players.size(); ++i) {
    PlayerRecord p = w.players[i];
    if (p.PlayerNo == -1 || p.Name != name) continue;
    p.LastYear = 2000;
    std::vector<uint8_t> bytes = EncodePlayer(p);
    std::fstream f(dir + "/" + kPlayerFileName, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(i) * kPlayerRecordSize);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot rewind " + name + "'s last visit");
  }
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

std::string Tail(const std::string& s, size_t n = 1500) {
  std::string t = s.size() > n ? "..." + s.substr(s.size() - n) : s;
  std::string out;
  for (char c : t) {
    if (c == '\r') continue;
    out.push_back(static_cast<unsigned char>(c) < 32 && c != '\n' ? '?' : c);
  }
  return out;
}

// How a visit is to be stopped.
enum class Stop {
  kAtStart,     // SIGKILL at a moment after the start, wherever the door is
  kAtPrompt,    // SIGKILL while the door waits at a prompt
  kInCommand,   // SIGKILL a random few microseconds after an answer
  kInOutput,    // SIGKILL once part of the answer's output has come
  kQuit,        // Q and y
  kTerm,        // SIGTERM a few microseconds after an answer
  kHangUp,      // SIGHUP likewise
  kLineClosed,  // the caller's keys end
};

const char* StopName(Stop s) {
  switch (s) {
    case Stop::kAtStart:
      return "SIGKILL after the start";
    case Stop::kAtPrompt:
      return "SIGKILL at a prompt";
    case Stop::kInCommand:
      return "SIGKILL after an answer";
    case Stop::kInOutput:
      return "SIGKILL in the middle of output";
    case Stop::kQuit:
      return "quit";
    case Stop::kTerm:
      return "SIGTERM";
    case Stop::kHangUp:
      return "SIGHUP";
    case Stop::kLineClosed:
      return "the line closed";
  }
  return "?";
}

bool IsKill(Stop s) {
  return s == Stop::kAtStart || s == Stop::kAtPrompt || s == Stop::kInCommand || s == Stop::kInOutput;
}

struct Plan {
  Stop stop = Stop::kAtPrompt;
  int afterAnswers = 0;    // the stop comes at the prompt after this many answers
  int delayMs = 0;         // kAtStart: after the start; kAtPrompt: at the prompt
  int delayUs = 0;         // kInCommand, kTerm, kHangUp: after the answer
  size_t outputBytes = 0;  // kInOutput: bytes of output past the answer
};

Plan DrawPlan(FixedRandom& rng) {
  Plan plan;
  int r = rng.Draw(100);
  plan.stop = r < 15   ? Stop::kAtStart
              : r < 35 ? Stop::kAtPrompt
              : r < 60 ? Stop::kInCommand
              : r < 85 ? Stop::kInOutput
              : r < 90 ? Stop::kQuit
              : r < 94 ? Stop::kTerm
              : r < 97 ? Stop::kHangUp
                       : Stop::kLineClosed;
  // Many visits stop early, in or just after the login, where the door
  // writes most.
  plan.afterAnswers = rng.Draw(3) == 0 ? rng.Draw(4) : 1 + rng.Draw(45);
  // Half the starts stopped inside the start-up itself: the lock, the mend,
  // the check.
  plan.delayMs = plan.stop == Stop::kAtStart ? (rng.Draw(2) == 0 ? rng.Draw(40) : rng.Draw(2600)) : rng.Draw(20);
  // A command and the save at the next prompt take well under a
  // millisecond: half the kills fall in that time.
  plan.delayUs = rng.Draw(2) == 0 ? rng.Draw(600) : rng.Draw(4000);
  plan.outputBytes = 1 + static_cast<size_t>(rng.Draw(400));
  return plan;
}

// What a player must be found with at his next login.
struct Standing {
  bool known = false;
  bool destroyed = false;
  int16_t city = 1;
  std::vector<CourierRecord> missions;
  std::string from;  // the visit that left him so, for messages
};

// Phrases of the door's output that show a part of the game ran, the
// first ones often enough that every soak must show them.
constexpr const char* kReachPhrases[] = {
    "You DESTROYED",         // a round of an attack on a parked player or a defended city
    "Merging city defense",  // O
    "Courier Missions Available",
    "Entering city [",      // G
    "City defended by : ",  // a move against a defended city
    "Deleting ",            // an attack that destroyed a parked player
    "[ Fight Rangers/Nomads ]",
    " for completing the mission",
    "You have already played today",
};
constexpr size_t kMustReach = 5;
constexpr size_t kReachCount = std::size(kReachPhrases);

// What the soak did, over all worlds.
struct Tally {
  std::array<std::atomic<int>, kReachCount> reached{};
  std::atomic<int> kills{0}, killsInPlay{0}, cleanEnds{0}, mendedStarts{0}, nextDayChecks{0}, screenChecks{0},
      laterSaves{0}, leaksAfterKills{0}, notParkedAfterKills{0};
};

// ---------------------------------------------------------------- one world

class WorldSoak {
 public:
  WorldSoak(int index, uint32_t seed, int kills, Tally& tally)
      : index_(index), seed_(seed), quota_(kills), tally_(tally), rng_(seed) {}

  std::vector<std::string> failures;

  void Run() {
    int16_t turns = index_ % 2 == 0 ? 100 : 35;
    int code = RunProgram(
        {GRAVLOK_SYSOP_PATH, "init", dir_.path(), "--seed", std::to_string(seed_), "--turns", std::to_string(turns)});
    if (code != 0) return Fail("gravlok-sysop init failed");
    testing::WriteBytes(dir_.File("gravlok-line.cfg"),
                        {'p', 'o', 'r', 't', '0', ' ', '=', ' ', 's', 't', 'd', 'i', 'o', '\n'});
    for (int cycle = 0; kills_ < quota_ && cycle < quota_ * 4 && failures.empty(); ++cycle) Visit(cycle);
    if (failures.empty() && kills_ < quota_)
      Fail("only " + std::to_string(kills_) + " of " + std::to_string(quota_) + " visits could be killed");
  }

 private:
  std::string Name(int p) const { return "Robot Caller " + std::to_string(p + 1); }

  void Fail(const std::string& what) {
    std::string kept = (std::filesystem::temp_directory_path() /
                        ("gravlok-kill-soak-" + std::to_string(seed_) + "-" + std::to_string(visit_)))
                           .string();
    std::error_code ec;
    std::filesystem::remove_all(kept, ec);
    std::filesystem::copy(dir_.path(), kept, std::filesystem::copy_options::recursive, ec);
    failures.push_back("world " + std::to_string(index_) + " (seed " + std::to_string(seed_) + "), " + where_ + ": " +
                       what + (ec ? "" : "\n(the world is kept in " + kept + ")"));
  }

  void Visit(int cycle) {
    visit_ = cycle + 1;
    // The one killed last comes back at once half the time, so his next day
    // follows his kill with nothing in between.
    int player = lastKilled_ >= 0 && rng_.Draw(2) == 0 ? lastKilled_ : rng_.Draw(kPlayersPerWorld);
    const std::string name = Name(player);
    Plan plan = DrawPlan(rng_);
    Standing& standing = standings_[player];
    std::ostringstream where;
    where << "visit " << visit_ << " (" << name << ", " << StopName(plan.stop) << " after " << plan.afterAnswers
          << " answers, " << plan.delayMs << " ms, " << plan.delayUs << " us, " << plan.outputBytes << " bytes)";
    where_ = where.str();

    // Most days are new days; now and then he calls again the same day.
    bool sameDay = rng_.Draw(20) == 0;
    if (!sameDay) RewindLastVisit(dir_.path(), name);
    testing::MakeRemoteDropFile(dir_.path(), name);
    const std::optional<std::string> noteBefore = ReadText(dir_.File(kVisitNoteFileName));
    const size_t logBefore = LogLines(dir_.path()).size();
    WorldOnDisk before = testing::ReadWorld(dir_.path());
    std::vector<int16_t> others;
    for (const PlayerRecord& p : before.players)
      if (p.PlayerNo != -1 && p.Name != name && p.Destroyed != 'Y') others.push_back(p.City);

    int keys[2], screen[2];
    if (::pipe2(keys, O_CLOEXEC) != 0 || ::pipe2(screen, O_CLOEXEC) != 0) return Fail("pipe2 failed");
    Fd doorIn(keys[0]), doorOut(screen[1]);
    DoorFds fds;
    fds.in = doorIn.get();
    fds.out = doorOut.get();
    DoorProcess door(dir_.path(), fds);
    if (!door.Started()) return Fail("the door did not start");
    const auto started = SteadyClock::now();
    doorIn.Close();
    doorOut.Close();
    DoorLine line(screen[0], keys[1], door);
    Robot robot(seed_ * 31u + static_cast<uint32_t>(visit_) * 7919u, "Bot " + std::to_string(player + 1), others);

    bool bannerSeen = false;
    bool signalled = false;
    int answers = 0;
    size_t from = 0;               // output before this was answered
    std::optional<Held> atPrompt;  // the player on disk at his last command prompt
    std::string loginText;         // the output up to his first command prompt
    char lastCommand = 0;          // the command answered at the last command prompt
    size_t lastCommandAt = 0;      // where its output starts
    auto lastOutput = SteadyClock::now();
    size_t seen = 0;

    auto kill = [&](int sig) {
      door.Signal(sig);
      signalled = true;
    };

    while (!signalled) {
      int wait = kSilenceMs;
      if (plan.stop == Stop::kAtStart) wait = static_cast<int>(std::max<long long>(plan.delayMs - MsSince(started), 0));
      if (!line.Read(wait)) break;
      const std::string& text = line.Text();
      if (text.size() != seen) {
        seen = text.size();
        lastOutput = SteadyClock::now();
      }
      if (!bannerSeen && text.find(kBanner) != std::string::npos) {
        bannerSeen = true;
        AfterStartUp(noteBefore, logBefore);
        if (!failures.empty()) break;
      }
      if (plan.stop == Stop::kAtStart && MsSince(started) >= plan.delayMs) {
        kill(SIGKILL);
        break;
      }
      std::string prompt = PromptAt(text, from);
      if (prompt.empty()) {
        if (door.WaitEnd(0)) continue;  // Read drains what is left, then ends
        if (MsSince(lastOutput) > kSilenceMs) {
          Fail("the door waits at a line the robots do not know: \"" +
               Tail(text.substr(text.find_last_of('\n') + 1), 200) + "\"\n" + Tail(text));
          return;
        }
        continue;
      }
      if (prompt == kCommandPrompt) {
        WorldOnDisk w = testing::ReadWorld(dir_.path());
        std::optional<Held> held = HeldOnDisk(w, name);
        if (!held) return Fail("at a command prompt, player.dat does not hold " + name);
        if (!atPrompt) {
          loginText = text;
          CheckNextDay(standing, *held, loginText);
        } else {
          CheckScreen(lastCommand, text.substr(lastCommandAt), *held);
        }
        if (!failures.empty()) return;
        atPrompt = held;
      }
      const bool stopNow = answers >= plan.afterAnswers || answers >= kMaxAnswers;
      if (stopNow && plan.stop == Stop::kAtPrompt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(plan.delayMs));
        kill(SIGKILL);
        continue;
      }
      if (stopNow && plan.stop == Stop::kLineClosed) {
        line.CloseKeys();
        signalled = true;
        continue;
      }
      std::string answer = robot.Answer(prompt, text.substr(from), text);
      char command = robot.lastCommand;
      if (stopNow && plan.stop == Stop::kQuit) {
        if (prompt == kCommandPrompt) answer = "Q", command = 'Q';
        if (prompt == "Quit [N]? ") answer = "y";
      }
      if (prompt == kCommandPrompt) {
        lastCommand = command;
        lastCommandAt = text.size();
      }
      from = text.size();
      ++answers;
      if (!line.Type(answer + "\r")) break;
      if (!stopNow) continue;
      if (plan.stop == Stop::kInCommand || plan.stop == Stop::kTerm || plan.stop == Stop::kHangUp) {
        std::this_thread::sleep_for(std::chrono::microseconds(plan.delayUs));
        kill(plan.stop == Stop::kInCommand ? SIGKILL : plan.stop == Stop::kTerm ? SIGTERM : SIGHUP);
      } else if (plan.stop == Stop::kInOutput) {
        // Past the echo of the answer and its line end.
        const size_t want = from + answer.size() + 2 + plan.outputBytes;
        const auto until = SteadyClock::now() + std::chrono::milliseconds(kSilenceMs);
        // Or less, when the door is at its next prompt already.
        while (line.Text().size() < want && PromptAt(line.Text(), from + 1).empty() && SteadyClock::now() < until &&
               !door.Ended() && line.Read(5))
          door.WaitEnd(0);
        kill(SIGKILL);
      }
    }

    // The rest of what it says, then its end.
    auto deadline = SteadyClock::now() + std::chrono::milliseconds(kEndMs);
    while (line.Read(100) && SteadyClock::now() < deadline && !door.Ended()) door.WaitEnd(0);
    if (!door.WaitEnd(static_cast<int>(std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count()))))
      return Fail("the door did not end within " + std::to_string(kEndMs) + " ms\n" + Tail(line.Text()));
    AfterEnd(plan, door, line.Text(), name, standing, atPrompt, player, lastCommand, lastCommandAt, logBefore);
  }

  // Once the banner shows, the start-up is through and the login not begun:
  // whatever the last visit left has been mended and the world is sound.
  void AfterStartUp(const std::optional<std::string>& noteBefore, size_t logBefore) {
    std::vector<Finding> found;
    try {
      found = CheckDir(dir_.path());
    } catch (const ProgramExit& e) {
      return Fail("the check could not read the world: " + e.localMessage);
    }
    // Read between the mend and the login only if the login has not
    // written its note yet; else the look proves nothing either way.
    if (ReadText(dir_.File(kVisitNoteFileName))) return;
    if (!found.empty()) return Fail("after the start-up mended the world, the check finds:" + Lines(found));
    if (!noteBefore) return;
    ++tally_.mendedStarts;
    std::string who = noteBefore->substr(0, noteBefore->find('\n'));
    std::vector<std::string> log = LogLines(dir_.path());
    bool logged = false;
    for (size_t i = logBefore; i < log.size(); ++i)
      logged = logged || log[i].find("mended after a visit that did not end (" + who + "): ") != std::string::npos;
    if (!logged) Fail("the start found the note \"" + who + "\" and logged no mend");
  }

  // At his first prompt he is where his last visit left him, with the
  // missions he had then, unless he was destroyed or lost missions while
  // away (his login tells him so).
  void CheckNextDay(const Standing& standing, const Held& now, const std::string& login) {
    if (!standing.known) return;
    ++tally_.nextDayChecks;
    std::string why = " (left so by " + standing.from + ")\n" + Tail(login);
    bool destroyed = login.find(" destroyed your command vehicle!") != std::string::npos;
    int16_t city = destroyed ? int16_t{1} : standing.city;
    std::smatch m;
    static const std::regex kShownCity("City              : (\\d+)");
    if (!std::regex_search(login, m, kShownCity)) return Fail("the login showed no city" + why);
    if (std::stoi(m[1]) != city || now.record.City != city)
      return Fail("the next day he is shown in city " + m[1].str() + " and stands in city " +
                  std::to_string(now.record.City) + ", not " + std::to_string(city) + why);
    if (destroyed) {
      if (!now.missions.empty()) Fail("a destroyed player came back with missions" + why);
      return;
    }
    bool lostWhileAway = login.find(" from destroyed courrier missions") != std::string::npos;
    if (lostWhileAway) {
      std::multiset<MissionKey> had = Keys(standing.missions), has = Keys(now.missions);
      if (!std::includes(had.begin(), had.end(), has.begin(), has.end()))
        Fail("missions came from nowhere: had " + Describe(standing.missions) + ", has " + Describe(now.missions) +
             why);
    } else if (now.missions != standing.missions) {
      Fail("the next day he carries " + Describe(now.missions) + ", not " + Describe(standing.missions) + why);
    }
    if (now.record.MissionCount != static_cast<int16_t>(now.missions.size()))
      Fail("MissionCount " + std::to_string(now.record.MissionCount) + " for a chain of " +
           std::to_string(now.missions.size()) + why);
  }

  // What D and T showed him is what the prompt after them saved.
  void CheckScreen(char command, const std::string& shown, const Held& saved) {
    if (command == 'D') {
      std::smatch m;
      static const std::regex kCity("City              : (\\d+)");
      static const std::regex kTurns("Turns Left        : (\\d+)");
      if (!std::regex_search(shown, m, kCity)) return;
      ++tally_.screenChecks;
      if (std::stoi(m[1]) != saved.record.City)
        return Fail("D showed city " + m[1].str() + ", the prompt saved " + std::to_string(saved.record.City));
      if (std::regex_search(shown, m, kTurns) && std::stoi(m[1]) != saved.record.TurnsLeft)
        Fail("D showed " + m[1].str() + " turns left, the prompt saved " + std::to_string(saved.record.TurnsLeft));
    } else if (command == 'T') {
      std::vector<std::pair<int, int>> listed;
      static const std::regex kMission("[<>.]{10} *(\\d+) +(-?\\d+) +[*.]{5}  \\$ *-?\\d+");
      for (auto it = std::sregex_iterator(shown.begin(), shown.end(), kMission); it != std::sregex_iterator(); ++it)
        listed.emplace_back(std::stoi((*it)[1]), std::stoi((*it)[2]));
      std::vector<std::pair<int, int>> stored;
      for (const CourierRecord& c : saved.missions) stored.emplace_back(c.Destination, c.TurnsRemaining);
      ++tally_.screenChecks;
      if (listed != stored)
        Fail("T listed " + std::to_string(listed.size()) + " missions, the prompt saved " + Describe(saved.missions) +
             "\n" + Tail(shown, 800));
    }
  }

  void AfterEnd(const Plan& plan, const DoorProcess& door, const std::string& text, const std::string& name,
                Standing& standing, const std::optional<Held>& atPrompt, int player, char lastCommand,
                size_t lastCommandAt, size_t logBefore) {
    const int status = door.Status();
    const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    const bool exitedZero = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!killed && !exitedZero)
      return Fail(door.Describe() + " (a sound world, so no run-time error may stop it)\n" + Tail(text));
    if (killed && !IsKill(plan.stop)) return Fail("killed by SIGKILL without one sent");
    lastKilled_ = -1;
    if (killed) {
      ++kills_;
      ++tally_.kills;
      lastKilled_ = player;
    } else {
      ++tally_.cleanEnds;
    }

    for (size_t i = 0; i < kReachCount; ++i) tally_.reached[i] += static_cast<int>(Count(text, kReachPhrases[i]));
    // A visit that ended leaves nothing in its journal. What a killed one
    // left there the next start writes first: the world looked at here is
    // the one that start then plays.
    const std::optional<std::string> journal = ReadText(dir_.File(kJournalFileName));
    if (!killed && journal && !journal->empty())
      return Fail("the visit ended (" + door.Describe() + ") and left its journal");
    try {
      PosixFileSystem disk(dir_.path());
      RecoverWorld(disk);
    } catch (const ProgramExit& e) {
      return Fail("the journal could not be finished: " + e.localMessage);
    }
    const std::optional<std::string> note = ReadText(dir_.File(kVisitNoteFileName));
    std::vector<Finding> found;
    try {
      found = CheckDir(dir_.path());
    } catch (const ProgramExit& e) {
      return Fail("the check could not read the world: " + e.localMessage);
    }
    std::string who = note ? note->substr(0, note->find('\n')) : "";
    int16_t noted = note && who.rfind("player ", 0) == 0 ? static_cast<int16_t>(std::stoi(who.substr(7))) : -1;
    if (!killed && note) return Fail("the visit ended (" + door.Describe() + ") and left its note");
    std::vector<Finding> unexpected;
    for (const Finding& f : found) {
      bool mendable = note && (f.kind == FindingKind::kLeak || (f.rule == WorldRule::kNotParked && f.record == noted));
      if (!mendable) unexpected.push_back(f);
    }
    if (!unexpected.empty())
      return Fail(std::string(killed ? "killed" : "ended") +
                  (note ? " with the note \"" + who + "\"" : " with no note") +
                  ", the check finds more than the note leaves for mending:" + Lines(unexpected) +
                  "\nall findings:" + Lines(found) + "\n" + Tail(text));
    for (const Finding& f : found) {
      tally_.leaksAfterKills += f.kind == FindingKind::kLeak ? 1 : 0;
      tally_.notParkedAfterKills += f.rule == WorldRule::kNotParked ? 1 : 0;
    }
    // The sysop's own tool agrees.
    int code = RunProgram({GRAVLOK_SYSOP_PATH, "check", dir_.path()});
    if (code != (found.empty() ? 0 : 1))
      return Fail("gravlok-sysop check exits " + std::to_string(code) + " where the check finds" + Lines(found));

    WorldOnDisk w = testing::ReadWorld(dir_.path());
    std::optional<Held> now = HeldOnDisk(w, name);
    std::string tail = "\n" + Tail(text);
    if (!now) {
      // A new player killed before his record was written.
      if (atPrompt) Fail("player.dat no longer holds " + name + tail);
      return;
    }
    // Expected: as at his last command prompt in this visit, else as his
    // last visit left him.
    std::optional<Held> last = atPrompt;
    if (!last && standing.known && !standing.destroyed) {
      Held h{now->record, standing.missions};
      h.record.City = standing.city;
      last = h;
    }
    std::string after = text.substr(std::min(lastCommandAt, text.size()));
    if (last && now->record.Destroyed != 'Y') {
      // How the door says the visit ended: a lost line or a hang-up parks
      // him in city 1.
      std::string reason;
      std::vector<std::string> log = LogLines(dir_.path());
      for (size_t i = logBefore; i < log.size(); ++i)
        if (size_t at = log[i].find(" visit end: "); at != std::string::npos) reason = log[i].substr(at + 12);
      if (!killed && reason.empty()) return Fail("the visit ended and the log says nothing of its end" + tail);
      bool lostCarrier = !killed && (reason == "lost carrier" || reason == "signal");
      bool wipedOut =
          text.find(" wiped out") != std::string::npos || text.find("The scum anhilated you") != std::string::npos;
      int16_t city = lostCarrier ? int16_t{1} : last->record.City;
      bool same = now->record == last->record && now->missions == last->missions;
      // A battle round that destroyed something of the other side is saved
      // with his own side of it, before the next question.
      const bool roundSaved = after.find("You DESTROYED\r\n ") != std::string::npos ||
                              after.find("You DESTROYED :\r\n ") != std::string::npos;
      if (killed && plan.stop == Stop::kAtPrompt && atPrompt && !same && !roundSaved)
        return Fail(
            "killed while waiting at a prompt, his record or missions on disk changed from those the prompt "
            "saved: missions " +
            Describe(now->missions) + " for " + Describe(last->missions) + ", city " +
            std::to_string(now->record.City) + " for " + std::to_string(last->record.City) + tail);
      if (!same && atPrompt && killed) {
        // The save at the prompt after his last answer ran before the kill:
        // then that prompt is his last one.
        ++tally_.laterSaves;
        city = now->record.City;
      }
      if (!same || !killed) {
        // What may have gone with the command he was in: missions closed or
        // destroyed as its output says, one picked up by I.
        std::multiset<MissionKey> had = Keys(last->missions), has = Keys(now->missions), lost, gained;
        std::set_difference(had.begin(), had.end(), has.begin(), has.end(), std::inserter(lost, lost.end()));
        std::set_difference(has.begin(), has.end(), had.begin(), had.end(), std::inserter(gained, gained.end()));
        // Missions another player's attack destroyed since his last visit
        // are told in a message; stopped before his messages were shown, he
        // still has it unread.
        size_t unreadDestroyed = 0;
        for (const MessageRecord& m : w.messages)
          unreadDestroyed += m.Unread && m.Recipient == now->record.PlayerNo &&
                             m.Text.find(" from destroyed courrier missions") != std::string::npos;
        size_t closed = Count(after, " for completing the mission") +
                        Count(after, " for not completing a mission on time") +
                        std::max(Count(after, " from destroyed courrier missions"), unreadDestroyed);
        // A hang-up ends the line before the command he was in is over: the
        // turns it still took close missions he is never shown.
        if (lostCarrier && now->record.TurnsLeft < last->record.TurnsLeft) closed = lost.size();
        size_t picked = lastCommand == 'I' ? 1 : 0;
        if (lost.size() > closed || gained.size() > picked)
          return Fail("missions lost or gained beyond what his last command shows: had " + Describe(last->missions) +
                      ", has " + Describe(now->missions) + tail);
      }
      if (!wipedOut && now->record.City != city)
        return Fail("he stands in city " + std::to_string(now->record.City) + ", not " + std::to_string(city) +
                    ", where he was at his last prompt" + tail);
    }
    if (killed && atPrompt) ++tally_.killsInPlay;
    standing.known = true;
    standing.destroyed = now->record.Destroyed == 'Y';
    standing.city = now->record.City;
    standing.missions = standing.destroyed ? std::vector<CourierRecord>{} : now->missions;
    standing.from = where_;
  }

  int index_;
  uint32_t seed_;
  int quota_;
  Tally& tally_;
  FixedRandom rng_;
  TempDir dir_;
  int kills_ = 0;
  int visit_ = 0;
  int lastKilled_ = -1;
  std::string where_;
  std::map<int, Standing> standings_;
};

TEST(KillSoak, EveryStopLeavesOnlyWhatTheNextStartMends) {
  const int kills = static_cast<int>(std::min<uint32_t>(EnvNumber("GRAVLOK_KILLS", kDefaultKills), 1000000));
  const uint32_t seed = EnvNumber("GRAVLOK_SOAK_SEED", kDefaultSeed);
  const int worlds = std::min(kills, std::clamp(kills / 60, kMinWorlds, kMaxWorlds));
  std::cout << "[ kill soak ] " << kills << " kills in " << worlds << " worlds, seed " << seed << std::endl;
  const auto started = SteadyClock::now();
  Tally tally;
  // One round of worlds; a round that left a part every soak must reach
  // unreached (a loaded machine kills most visits early) is followed by
  // another with worlds of their own, twice at most.
  auto unreached = [&tally] {
    for (size_t i = 0; i < kMustReach; ++i)
      if (tally.reached[i] == 0) return true;
    return false;
  };
  bool failed = false;
  for (uint32_t round = 0; round < 3 && !failed && (round == 0 || unreached()); ++round) {
    const uint32_t roundSeed = seed + round * 104729u;
    std::vector<std::unique_ptr<WorldSoak>> soaks;
    for (int i = 0; i < worlds; ++i)
      soaks.push_back(std::make_unique<WorldSoak>(i, roundSeed + static_cast<uint32_t>(i) * 7919u,
                                                  kills / worlds + (i < kills % worlds ? 1 : 0), tally));
    std::vector<std::thread> threads;
    for (auto& s : soaks)
      threads.emplace_back([&s] {
        try {
          s->Run();
        } catch (const std::exception& e) {
          s->failures.push_back(std::string("the soak itself stopped: ") + e.what());
        }
      });
    for (std::thread& t : threads) t.join();
    for (auto& s : soaks) {
      for (const std::string& f : s->failures)
        ADD_FAILURE() << f << "\n(GRAVLOK_SOAK_SEED=" << seed << ", round " << round << ")";
      failed = failed || !s->failures.empty();
    }
  }
  std::cout << "[ kill soak ] " << tally.kills << " kills (" << tally.killsInPlay << " in play), " << tally.cleanEnds
            << " other ends, " << tally.mendedStarts << " starts that mended, " << tally.nextDayChecks
            << " next days checked, " << tally.screenChecks << " screens checked against the save, " << tally.laterSaves
            << " kills after the next save, " << tally.notParkedAfterKills << " players left unparked and "
            << tally.leaksAfterKills << " leaks by kills, in " << static_cast<double>(MsSince(started)) / 1000.0 << " s"
            << std::endl;
  std::cout << "[ kill soak ] reached:";
  for (size_t i = 0; i < kReachCount; ++i) std::cout << " \"" << kReachPhrases[i] << "\" " << tally.reached[i];
  std::cout << std::endl;
  if (HasFailure()) return;
  // A soak that never reached these parts proved nothing about them.
  EXPECT_GE(tally.kills, kills);  // more when later rounds ran
  EXPECT_GT(tally.killsInPlay, 0);
  EXPECT_GT(tally.mendedStarts, 0);
  EXPECT_GT(tally.notParkedAfterKills, 0);
  EXPECT_GT(tally.nextDayChecks, 0);
  EXPECT_GT(tally.screenChecks, 0);
  for (size_t i = 0; i < kMustReach; ++i)
    EXPECT_GT(tally.reached[i], 0) << "no visit reached \"" << kReachPhrases[i] << "\"";
}

}  // namespace
}  // namespace gravlok
