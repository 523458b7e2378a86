// Eight robot callers on eight nodes playing one world at once, round after
// round, some of them killed: after every round the world is whole, and
// every player's money and forces are what the screens said happened.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "files/file_names.h"
#include "files/player_file.h"
#include "files/world_check.h"
#include "support/door_process.h"
#include "support/ledger.h"
#include "support/rig.h"
#include "support/robot_caller.h"
#include "support/world_checks.h"

namespace gravlok {
namespace {

using testing::DoorFds;
using testing::DoorLine;
using testing::DoorProcess;
using testing::Fd;
using testing::Robot;
using testing::ScreenRecord;
using testing::TempDir;

constexpr int kNodes = 8;
// Two more callers than nodes: every round two of them stay parked, for
// the others to attack.
constexpr int kCallers = kNodes + 2;
constexpr int kRounds = 4;
constexpr int kAnswersPerVisit = 40;
constexpr int kSilenceMs = 8000;

using SteadyClock = std::chrono::steady_clock;

std::string Name(int caller) { return "Soak Caller " + std::to_string(caller); }

// A remote caller on the door's standard input and output.
void WriteDoor32(const std::string& folder, int node, int caller) {
  std::ofstream out(folder + "/door32.sys", std::ios::binary | std::ios::trunc);
  out << "1\n0\n38400\nBoard\n1\n" << Name(caller) << "\n" << Name(caller) << "\n100\n30\n1\n" << node << "\n";
}

// Every caller's next visit is a new day.
void RewindEveryone(const std::string& dir) {
  testing::WorldOnDisk w = testing::ReadWorld(dir);
  std::fstream f(dir + "/" + kPlayerFileName, std::ios::binary | std::ios::in | std::ios::out);
  for (size_t i = 0; i < w.players.size(); ++i) {
    PlayerRecord p = w.players[i];
    if (p.PlayerNo == -1) continue;
    p.LastYear = 2000;
    std::vector<uint8_t> bytes = EncodePlayer(p);
    f.seekp(static_cast<std::streamoff>(i) * kPlayerRecordSize);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
}

struct VisitEnd {
  bool killed = false;
  std::string failure;  // empty when the visit went as it should
};

// The few cities the robots keep going back to, so that they meet: parked
// players to attack, forces of each other's to assault, the same gangs.
const std::vector<int16_t> kMeetingCities = {1, 2, 41, 42, 43};

// One robot caller's visit on node: answers up to kAnswersPerVisit prompts, then
// quits, or is killed when killAt is reached. screen keeps what it showed.
VisitEnd RobotVisit(const std::string& world, const std::string& folder, int node, int caller, uint32_t seed,
                    int killAt, ScreenRecord& screen) {
  VisitEnd end;
  WriteDoor32(folder, node, caller);
  int keys[2], output[2];
  if (::pipe2(keys, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) return {false, "pipe2 failed"};
  Fd doorIn(keys[0]), doorOut(output[1]);
  DoorFds fds;
  fds.in = doorIn.get();
  fds.out = doorOut.get();
  DoorProcess door(folder, fds, {"--dir", world, "-d", folder, "-n", std::to_string(node)});
  if (!door.Started()) return {false, "the door did not start"};
  doorIn.Close();
  doorOut.Close();
  DoorLine line(output[0], keys[1], door);
  screen.alias = "Soak Alias " + std::to_string(caller);
  Robot robot(seed, screen.alias, kMeetingCities, true);
  int answers = 0;
  size_t from = 0;
  auto lastOutput = SteadyClock::now();
  size_t seen = 0;
  bool quitting = false;
  while (line.Read(50)) {
    const std::string& text = line.Text();
    if (text.size() != seen) {
      seen = text.size();
      lastOutput = SteadyClock::now();
      screen.arrivals.emplace_back(seen, lastOutput);
    }
    if (text.find("Another caller is playing") != std::string::npos) return {false, "turned away:\n" + text};
    std::string prompt = testing::PromptAt(text, from);
    if (prompt.empty()) {
      if (door.WaitEnd(0)) continue;
      if (SteadyClock::now() - lastOutput > std::chrono::milliseconds(kSilenceMs))
        return {false, "stuck at: " + text.substr(text.size() > 600 ? text.size() - 600 : 0) +
                           "\n(door: " + door.Describe() + ")"};
      continue;
    }
    if (answers == killAt) {
      door.Signal(SIGKILL);
      end.killed = screen.killed = true;
      break;
    }
    std::string answer = robot.Answer(prompt, text.substr(from), text);
    if (answers >= kAnswersPerVisit || quitting) {
      if (prompt == testing::kCommandPrompt) answer = "Q", quitting = true;
      if (prompt == "Quit [N]? ") answer = "y";
    }
    from = text.size();
    ++answers;
    screen.answers.push_back({from, prompt, answer, SteadyClock::now()});
    if (!line.Type(answer + "\r")) break;
  }
  const auto deadline = SteadyClock::now() + std::chrono::seconds(10);
  while (line.Read(100) && SteadyClock::now() < deadline && !door.Ended()) door.WaitEnd(0);
  screen.text = line.Text();
  if (screen.arrivals.empty() || screen.arrivals.back().first != screen.text.size())
    screen.arrivals.emplace_back(screen.text.size(), SteadyClock::now());
  if (!door.WaitEnd(10000)) return {end.killed, "the door did not end"};
  if (!end.killed && !door.ExitedWith(0)) return {false, "ended " + door.Describe()};
  return end;
}

// The faults a check finds, one to a line.
std::string Faults(const std::string& dir) {
  std::string out;
  for (const Finding& f : testing::CheckDir(dir))
    if (f.kind == FindingKind::kFault) out += "\n  " + FindingLine(f);
  return out;
}

TEST(SeveralNodesSoak, EightRobotsPlayOneWorldAtOnceAndItStaysWhole) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("random seed " + std::to_string(seed));
  std::mt19937 random(seed);
  TempDir world;
  ASSERT_EQ(testing::RunProgram(
                {GRAVLOK_SYSOP_PATH, "init", world.path(), "--seed", std::to_string(seed % 100000), "--turns", "100"}),
            0);
  // Money and forces change only by what the screens said happened.
  testing::Ledger ledger;
  std::vector<std::unique_ptr<TempDir>> folders;
  for (int k = 0; k < kNodes + 1; ++k) folders.push_back(std::make_unique<TempDir>());

  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    RewindEveryone(world.path());
    std::vector<VisitEnd> ends(kNodes);
    std::vector<ScreenRecord> screens(kNodes + 1);
    std::vector<int> callers(kCallers);
    for (int c = 0; c < kCallers; ++c) callers[static_cast<size_t>(c)] = c + 1;
    std::shuffle(callers.begin(), callers.end(), random);
    std::vector<std::thread> threads;
    for (int k = 0; k < kNodes; ++k) {
      // One visit in eight killed, somewhere in its answers.
      const int killAt = std::uniform_int_distribution<int>(0, 7)(random) == 0
                             ? std::uniform_int_distribution<int>(1, kAnswersPerVisit)(random)
                             : -1;
      const uint32_t robotSeed = static_cast<uint32_t>(random());
      const int caller = callers[static_cast<size_t>(k)];
      threads.emplace_back([&, k, caller, killAt, robotSeed] {
        ends[static_cast<size_t>(k)] = RobotVisit(world.path(), folders[static_cast<size_t>(k)]->path(), k + 1, caller,
                                                  robotSeed, killAt, screens[static_cast<size_t>(k)]);
      });
    }
    for (std::thread& t : threads) t.join();
    bool anyKilled = false;
    for (int k = 0; k < kNodes; ++k) {
      EXPECT_EQ(ends[static_cast<size_t>(k)].failure, "")
          << "node " << k + 1 << ", caller " << callers[static_cast<size_t>(k)];
      anyKilled = anyKilled || ends[static_cast<size_t>(k)].killed;
    }
    if (anyKilled) {
      // The next start, on a node of its own, mends what the killed left.
      RewindEveryone(world.path());
      VisitEnd mend = RobotVisit(world.path(), folders[kNodes]->path(), kNodes + 1, kCallers + 1,
                                 static_cast<uint32_t>(random()), 0, screens[kNodes]);
      EXPECT_EQ(mend.failure, "");
    }
    EXPECT_EQ(Faults(world.path()), "") << "after round " << round;
    // Every visit told its whole story: the ledger can be kept, whatever
    // the check found.
    bool told = true;
    for (const VisitEnd& e : ends) told = told && e.failure.empty();
    if (told) {
      std::vector<testing::Booking> bookings;
      int killed = 0;
      for (const ScreenRecord& s : screens) {
        std::vector<testing::Booking> b = testing::ReadScreen(s, s.killed ? killed++ : -1);
        bookings.insert(bookings.end(), b.begin(), b.end());
      }
      std::string settled = ledger.Settle(std::move(bookings), killed, testing::ReadWorld(world.path()));
      std::string lastWords;
      for (const ScreenRecord& s : screens)
        if (s.killed && !settled.empty())
          lastWords +=
              "\n" + s.alias + " was killed after:\n" + s.text.substr(s.text.size() > 700 ? s.text.size() - 700 : 0);
      EXPECT_EQ(settled, "") << "after round " << round << lastWords;
    }
    if (HasFailure()) {
      std::ifstream log(world.path() + "/gravlok.log");
      std::string all((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
      ADD_FAILURE() << "log:\n" << all.substr(all.size() > 3000 ? all.size() - 3000 : 0);
      return;
    }
  }
  testing::WorldOnDisk w = testing::ReadWorld(world.path());
  int players = 0;
  for (const PlayerRecord& p : w.players) players += p.PlayerNo != -1;
  EXPECT_GE(players, kNodes) << "every node's caller enrolled";
}

}  // namespace
}  // namespace gravlok
