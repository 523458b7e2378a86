// The real door and the real sysop tool killed (SIGKILL) just before each
// of their writes, syncs, truncations, renames and removals in the game
// folder, found by tracing their system calls. After the next start of the
// door (or the next writing sysop command) the world equals, file for file,
// the world at the wait for the caller before the killed call or at the one
// after it (for the sysop, the world before the command or after it); the
// check finds nothing and no journal or temporary file is left.
//
// A visit is traced once: at each of its calls the folder is copied as a
// kill there would leave it, and at each wait for the caller the folder is
// what every kill up to the next wait must come back to. Each copy then
// gets its next start; so do the waits', the same way.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "door/drop_file.h"
#include "files/courier_file.h"
#include "files/file_names.h"
#include "files/journal.h"
#include "files/options_file.h"
#include "files/world_check.h"
#include "support/door_process.h"
#include "support/rig.h"
#include "support/robot_caller.h"
#include "support/small_world.h"
#include "support/syscall_tracer.h"

namespace gravlok {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::TracedRun;

// A folder's plain files by name.
using Folder = std::map<std::string, std::string>;

Folder Copy(const std::string& dir) {
  Folder f;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    f[e.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return f;
}

void Restore(const Folder& f, const std::string& dir) {
  for (const auto& [name, bytes] : f) std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
}

// The game's files, what a world is made of.
Folder WorldOf(const Folder& f) {
  Folder w;
  for (const char* name : {kOptionsFileName, kMapFileName, kPlayerFileName, kJoinFileName, kCourierFileName,
                           kMessageFileName, kGangFileName})
    if (auto at = f.find(name); at != f.end()) w[name] = at->second;
  return w;
}

// Where the next writer has finished what was left.
struct After {
  Folder world;
  std::vector<std::string> problems;  // findings of the check, files left behind
};

// The next start of the door, for a caller new to the world who is gone
// (a stop signal) at the first wait: nothing of his is saved.
void NextStart(const std::string& dir, std::vector<std::string>& problems) {
  testing::WriteBytes(dir + "/" + kDropFileName, EncodeDropRecord(DropRecord{0, "Nobody Here", 30, 'N'}));
  TracedRun run(GRAVLOK_DOOR_PATH, {}, dir);
  bool signalled = false;
  for (TracedRun::Stop s; (s = run.Next()) != TracedRun::Stop::kEnded;)
    if (s == TracedRun::Stop::kWait && !signalled) {
      run.Signal(SIGTERM);
      signalled = true;
    }
  if (!run.ExitedWith(0)) problems.push_back("the next start did not end with exit 0");
}

// The next writing sysop command: a repair.
void NextRepair(const std::string& dir, std::vector<std::string>& problems) {
  TracedRun run(GRAVLOK_SYSOP_PATH, {"repair", dir}, dir);
  while (run.Next() != TracedRun::Stop::kEnded) {
  }
  if (!run.ExitedWith(0)) problems.push_back("the next repair did not end with exit 0");
}

After Finish(const Folder& left, bool byRepair = false) {
  TempDir dir;
  Restore(left, dir.path());
  After a;
  if (byRepair) {
    NextRepair(dir.path(), a.problems);
  } else {
    NextStart(dir.path(), a.problems);
  }
  for (const auto& e : fs::directory_iterator(dir.path())) {
    const std::string name = e.path().filename().string();
    if (name == kJournalFileName || IsTemporaryName(name)) a.problems.push_back(name + " left");
  }
  for (const Finding& f : testing::CheckDir(dir.path())) a.problems.push_back(FindingLine(f));
  a.world = WorldOf(Copy(dir.path()));
  return a;
}

// Which of the files differ, for a failure's message.
std::string Differing(const Folder& a, const Folder& b) {
  std::string s;
  for (const auto& [name, bytes] : a)
    if (!b.count(name) || b.at(name) != bytes) s += " " + name;
  for (const auto& [name, bytes] : b)
    if (!a.count(name)) s += " " + name;
  return s;
}

// ---------------------------------------------------------------- visits

// How the traced caller answers: the first rule whose prompt ends what the
// door has sent answers it.
struct Rule {
  std::string prompt;
  std::function<std::string()> answer;
};

struct Visit {
  std::vector<std::string> commands;      // typed at the command prompt, in turn; then q
  std::vector<std::string> destinations;  // for the walks of G, in turn
  std::vector<std::string> moves;         // for the roads of M, in turn
  int attackRounds = 4;                   // rounds of each battle before it is left
};

struct Traced {
  std::vector<Folder> waits;  // the folder at each wait for the caller
  struct Kill {
    std::string call;
    size_t wait;  // the wait before it
    Folder left;
  };
  std::vector<Kill> kills;
  std::string screen;
  bool ended = false;
};

Traced TraceVisit(const std::string& dir, const std::string& name, const Visit& v) {
  testing::MakeRemoteDropFile(dir, name);
  int keys[2], screen[2];
  Traced t;
  if (::pipe2(keys, O_CLOEXEC) != 0 || ::pipe2(screen, O_CLOEXEC) != 0) return t;
  testing::Fd keysIn(keys[0]), keysOut(keys[1]), screenIn(screen[0]), screenOut(screen[1]);
  ::fcntl(screenIn.get(), F_SETFL, O_NONBLOCK);
  size_t command = 0, destination = 0, move = 0;
  int rounds = 0;
  const std::vector<Rule> rules = {
      {"Command [Help] ",
       [&] {
         rounds = 0;
         return command < v.commands.size() ? v.commands[command++] : std::string("q");
       }},
      {"Quit [N]? ", [] { return std::string("y"); }},
      {"Enter attack type [None] ", [&] { return ++rounds <= v.attackRounds ? std::string("1") : std::string(); }},
      {"to attack with [0] ", [] { return std::string("1000"); }},
      {"Enter [c,k,None] ", [] { return std::string("k"); }},
      {"Enter [C,K, or return to quit] ", [] { return std::string("k"); }},
      {"Command [A,R,?] ", [] { return std::string("a"); }},
      {"add how many? ", [] { return std::string("2"); }},
      {"Enter mission number to pickup [none] ", [] { return std::string("1"); }},
      {"Enter destination [None] ",
       [&] { return destination < v.destinations.size() ? v.destinations[destination++] : std::string(); }},
      {"Which city [None]? ", [&] { return move < v.moves.size() ? v.moves[move++] : std::string(); }},
      {"Still search [N]? ", [] { return std::string("n"); }},
      {"<Press enter>", [] { return std::string(); }},
      {"<<<] ", [] { return std::string("Crash Tester"); }},
      {" [N]? ", [] { return std::string("y"); }},
  };
  // Killed before its first call, the visit never was.
  t.waits.push_back(Copy(dir));
  TracedRun run(GRAVLOK_DOOR_PATH, {}, dir, keysIn.get(), screenOut.get());
  keysIn.Close();
  screenOut.Close();
  size_t answeredAt = 0;
  int answers = 0;
  for (;;) {
    std::string call;
    TracedRun::Stop s = run.Next(&call);
    if (s == TracedRun::Stop::kEnded) break;
    if (s == TracedRun::Stop::kWrite) {
      t.kills.push_back(Traced::Kill{call, t.waits.empty() ? 0 : t.waits.size() - 1, Copy(dir)});
      continue;
    }
    char buf[4096];
    for (ssize_t n; (n = ::read(screenIn.get(), buf, sizeof buf)) > 0;) t.screen.append(buf, static_cast<size_t>(n));
    if (t.screen.size() == answeredAt) continue;  // waiting on, or a pause
    for (const Rule& r : rules) {
      if (!t.screen.ends_with(r.prompt)) continue;
      Folder now = Copy(dir);
      if (t.waits.empty() || WorldOf(t.waits.back()) != WorldOf(now)) t.waits.push_back(std::move(now));
      std::string line = r.answer() + "\r";
      if (++answers > 200) line = "q\ry\r";
      if (::write(keysOut.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) return t;
      answeredAt = t.screen.size();
      break;
    }
  }
  t.ended = run.ExitedWith(0);
  t.waits.push_back(Copy(dir));
  return t;
}

// Every kill point of the visit comes back, after the next start, to the
// world at the wait before it or at the one after it.
void ExpectEveryKillWhole(const Traced& t, const std::string& what) {
  ASSERT_TRUE(t.ended) << what << ": the traced visit did not end by itself\n"
                       << t.screen.substr(t.screen.size() - std::min<size_t>(t.screen.size(), 1500));
  ASSERT_FALSE(t.kills.empty());
  std::cout << "[ crash points ] " << what << ": " << t.kills.size() << " kill points, " << t.waits.size()
            << " waits" << std::endl;
  std::vector<After> waits;
  for (const Folder& w : t.waits) waits.push_back(Finish(w));
  for (size_t i = 0; i < waits.size(); ++i)
    EXPECT_EQ(waits[i].problems, std::vector<std::string>{}) << what << ": wait " << i;
  // Under the sanitizers every start costs more: every other kill point.
#if defined(__SANITIZE_ADDRESS__)
  const size_t step = 2;
#else
  const size_t step = 1;
#endif
  for (size_t k = 0; k < t.kills.size(); k += step) {
    const Traced::Kill& kill = t.kills[k];
    // Now and then the next writer is the sysop's repair, not a visit.
    After a = Finish(kill.left, k % 5 == 4);
    SCOPED_TRACE(what + ": killed before call " + std::to_string(k + 1) + " of " + std::to_string(t.kills.size()) +
                 " (" + kill.call + "), after wait " + std::to_string(kill.wait));
    EXPECT_EQ(a.problems, std::vector<std::string>{});
    const Folder& before = waits[kill.wait].world;
    const Folder& after = waits[std::min(kill.wait + 1, waits.size() - 1)].world;
    EXPECT_TRUE(a.world == before || a.world == after)
        << "differs from the wait before in" << Differing(a.world, before) << " and from the one after in"
        << Differing(a.world, after);
    if (::testing::Test::HasFailure()) return;
  }
}

// Ann, parked in city 3 with a big fleet beside Bob, who is weak and holds
// city 6; Dan holds city 5 (Ann's force moved to him); her missions are due
// in city 5; the Rangers live in city 10.
void WriteBattleWorld(const TempDir& dir) {
  testing::SmallWorld w;
  PlayerRecord& ann = w.players[0];
  ann.Henchmen = 30000;
  ann.Motorcycles = 3000;
  ann.Cars = 3000;
  ann.DeployedHenchmen = 0;
  ann.DeployedCars = 0;
  PlayerRecord& bob = w.players[1];
  bob.Henchmen = 1;
  bob.DeployedHenchmen = 2;
  w.City(6).Defender = 1;
  w.City(6).DefenseHenchmen = 2;
  PlayerRecord& dan = w.players[4];
  dan.DeployedHenchmen = 4;
  dan.DeployedCars = 1;
  w.City(5).Defender = 4;
  for (CourierRecord& c : w.couriers) {
    c.Destination = 5;
    c.TurnsRemaining = 90;
    c.TurnsAllowed = 90;
  }
  w.WriteTo(dir);
  GameOptions o;
  o.TurnsPerDay = 100;
  testing::WriteBytes(dir.File(kOptionsFileName), EncodeOptions(o));
}

TEST(CrashPoints, AVisitOfBattlesMissionsAndAGangFight) {
  TempDir dir;
  WriteBattleWorld(dir);
  // Bob destroyed in his city, with his city released; city 5 assaulted
  // at its gate; the missions delivered there; a walk to the Rangers in
  // city 10 and a fight with them; an occupation.
  Visit v{{"a", "m", "m", "g", "f", "o"}, {"10"}, {"4", "5"}};
  Traced t = TraceVisit(dir.path(), "Ann", v);
  EXPECT_NE(t.screen.find("You DESTROYED"), std::string::npos);
  EXPECT_NE(t.screen.find("City defended by : "), std::string::npos);
  EXPECT_NE(t.screen.find(" for completing the mission"), std::string::npos);
  EXPECT_NE(t.screen.find("[ Fight Rangers/Nomads ]"), std::string::npos);
  if (const char* keep = std::getenv("GRAVLOK_CRASH_SCREEN")) std::ofstream(keep) << t.screen;
  ExpectEveryKillWhole(t, "battles");
}

TEST(CrashPoints, AnEnrolmentOccupationsAndAMissionPickUp) {
  TempDir dir;
  testing::MakeWorld(dir.path(), 11);
  // Occupied once, merged into the second time, a mission picked up, a
  // walk, and an occupation there.
  Visit v{{"o", "o", "i", "g", "o"}, {"42"}, {}};
  Traced t = TraceVisit(dir.path(), "Newcomer", v);
  EXPECT_NE(t.screen.find("Merging city defense"), std::string::npos);
  EXPECT_NE(t.screen.find("Starting you in city 1"), std::string::npos);
  ExpectEveryKillWhole(t, "enrolment");
}

// Ctrl-C at a console that is not raw is SIGINT: at the first thing the
// door does, it ends the visit as a stop does, logged, with exit 0 and the
// world saved as for a hang-up.
TEST(CrashPoints, SigintAtTheStartEndsTheVisitAsAStop) {
  TempDir dir;
  WriteBattleWorld(dir);
  testing::WriteBytes(dir.File(kDropFileName), EncodeDropRecord(DropRecord{0, "Ann", 30, 'N'}));
  TracedRun run(GRAVLOK_DOOR_PATH, {}, dir.path());
  ASSERT_EQ(run.Next(), TracedRun::Stop::kWrite) << "the drop file's removal";
  run.Signal(SIGINT);
  while (run.Next() != TracedRun::Stop::kEnded) {
  }
  EXPECT_TRUE(run.ExitedWith(0)) << run.Status();
  std::ifstream in(dir.File("gravlok.log"));
  std::string log(std::istreambuf_iterator<char>(in), {});
  EXPECT_NE(log.find("visit end: signal"), std::string::npos) << log;
  EXPECT_TRUE(testing::CheckDir(dir.path()).empty()) << "Ann parked again";
}

// ---------------------------------------------------------------- the sysop's commands

TEST(CrashPoints, EveryWritingSysopCommand) {
  TempDir base;
  WriteBattleWorld(base);
  const Folder start = Copy(base.path());
  const After before = Finish(start);
  ASSERT_EQ(before.problems, std::vector<std::string>{});
  const std::vector<std::vector<std::string>> commands = {
      {"delete", "Bob", "--yes"},
      {"purge", "--days", "1", "--yes"},
      {"set", "--turns", "50"},
      {"rename", "Ann", "Annie"},
      {"repair"},
      {"reset", "--yes", "--seed", "3"},
      {"init", "--force", "--seed", "4"},
  };
  for (const std::vector<std::string>& c : commands) {
    SCOPED_TRACE(c[0]);
    auto argsIn = [&c](const std::string& dir) {
      std::vector<std::string> a = {c[0], dir};
      a.insert(a.end(), c.begin() + 1, c.end());
      return a;
    };
    // Once to its end: the world after it, and how many calls it makes.
    TempDir whole;
    Restore(start, whole.path());
    int calls = 0;
    {
      TracedRun run(GRAVLOK_SYSOP_PATH, argsIn(whole.path()), whole.path());
      for (TracedRun::Stop s; (s = run.Next()) != TracedRun::Stop::kEnded;) calls += s == TracedRun::Stop::kWrite;
      ASSERT_TRUE(run.ExitedWith(0));
    }
    std::cout << "[ crash points ] " << c[0] << ": " << calls << " kill points" << std::endl;
    const After after = Finish(Copy(whole.path()));
    ASSERT_EQ(after.problems, std::vector<std::string>{});
    // A repair of a sound world has nothing to mend.
    if (c[0] != "repair") {
      ASSERT_TRUE(after.world != before.world) << "the command changes the world";
    }
    ASSERT_GT(calls, 0);
    for (int k = 1; k <= calls; ++k) {
      SCOPED_TRACE("killed before call " + std::to_string(k) + " of " + std::to_string(calls));
      TempDir dir;
      Restore(start, dir.path());
      std::string call;
      {
        TracedRun run(GRAVLOK_SYSOP_PATH, argsIn(dir.path()), dir.path());
        for (int seen = 0; seen < k;) {
          TracedRun::Stop s = run.Next(&call);
          ASSERT_NE(s, TracedRun::Stop::kEnded);
          seen += s == TracedRun::Stop::kWrite;
        }
        run.Kill();
      }
      // Alternately a visit and another sysop command come next.
      After a = Finish(Copy(dir.path()), k % 2 == 0);
      EXPECT_EQ(a.problems, std::vector<std::string>{}) << call;
      EXPECT_TRUE(a.world == before.world || a.world == after.world)
          << call << ": differs from before in" << Differing(a.world, before.world) << " and from after in"
          << Differing(a.world, after.world);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace gravlok
