// The sysop tool beside real doors that share one world: the commands that
// run between the visits' commands, the ones that refuse the player who is
// playing, and the ones that wait for every visit to end.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "files/file_names.h"
#include "files/options_file.h"
#include "files/world_check.h"
#include "platform/visit_lock.h"
#include "support/door_process.h"
#include "support/league_boards.h"
#include "support/rig.h"
#include "support/robot_caller.h"
#include "support/sysop_cli.h"
#include "support/world_checks.h"

namespace gravlok {
namespace {

using testing::CliResult;
using testing::RunSysopProgram;
using testing::TempDir;

bool Has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A caller on a telnet socket, on his node, logged in by a DOOR32.SYS.
class Caller {
 public:
  Caller(const std::string& world, int node, const std::string& name) {
    std::ofstream(folder_.File("door32.sys"))
        << "2\n3\n38400\nBoard 1.0\n12\n" << name << "\n" << name << "\n50\n60\n1\n" << node << "\n";
    testing::DoorFds fds;
    fds.extra = {{socket_.door.get(), 3}};
    door_ = std::make_unique<testing::DoorProcess>(
        folder_.path(), fds,
        std::vector<std::string>{"--dir", world, "-d", folder_.path(), "-n", std::to_string(node)});
    socket_.door.Close();
    line_ = std::make_unique<testing::TelnetCaller>(socket_.caller.get(), door_.get());
  }

  ::testing::AssertionResult Answer(std::string_view prompt, const std::string& keys) {
    ::testing::AssertionResult r = line_->WaitFor(prompt, 10000);
    if (r) line_->Type(keys + "\r\n");
    return r << line_->Tail();
  }
  // A new caller enrols and comes to the command prompt.
  ::testing::AssertionResult Enrol(const std::string& alias) {
    if (auto r = Answer("<<<] ", alias); !r) return r;
    if (auto r = Answer("[N]? ", "y"); !r) return r;
    return line_->WaitFor("Command [Help] ", 10000);
  }
  // One command at the prompt, answered back to the prompt.
  ::testing::AssertionResult Command(const std::string& keys, int ms = 10000) {
    line_->Type(keys + "\r\n");
    return line_->WaitFor("Command [Help] ", ms);
  }
  ::testing::AssertionResult WaitForPrompt() { return line_->WaitFor("Command [Help] ", 10000); }
  ::testing::AssertionResult Quit() {
    line_->Type("q\r\n");
    if (auto r = Answer("Quit [N]? ", "y"); !r) return r;
    if (!line_->ReadToEnd(10000)) return ::testing::AssertionFailure() << "line open: " << line_->Tail();
    if (!door_->WaitEnd(10000) || !door_->ExitedWith(0) || !door_->StandardError().empty())
      return ::testing::AssertionFailure() << door_->Describe();
    return ::testing::AssertionSuccess();
  }

 private:
  TempDir folder_;
  testing::LoopbackConnection socket_;
  std::unique_ptr<testing::DoorProcess> door_;
  std::unique_ptr<testing::TelnetCaller> line_;
};

CliResult Sysop(const std::vector<std::string>& args) { return RunSysopProgram(args); }

// The faults a check of the world finds, one to a line.
std::string Faults(const std::string& world) {
  std::string faults;
  for (const Finding& f : testing::CheckDir(world))
    if (f.kind == FindingKind::kFault) faults += FindingLine(f) + "\n";
  return faults;
}

const PlayerRecord* Named(const testing::WorldOnDisk& w, const std::string& name) {
  for (const PlayerRecord& p : w.players)
    if (p.PlayerNo != -1 && p.Name == name) return &p;
  return nullptr;
}

// The player playing is kept from the commands that would change him under
// his visit, naming his node; another player is deleted beside that visit,
// and the world is whole when it ends.
TEST(SysopBesideVisits, ThePlayingPlayerIsRefusedNamingHisNodeAndAnotherIsDeleted) {
  TempDir world;
  testing::MakeWorld(world.path(), 21);
  const std::string w = world.path();
  Caller bob(w, 3, "Bob Leaves");
  ASSERT_TRUE(bob.Enrol("Bob Alias"));
  ASSERT_TRUE(bob.Quit());
  Caller ann(w, 2, "Ann Plays");
  ASSERT_TRUE(ann.Enrol("Ann Alias"));

  const std::vector<uint8_t> players = testing::ReadBytes(world.File(kPlayerFileName));
  const std::string plays = "gravlok-sysop: player 1 (Ann Plays, known as Ann Alias) is playing on node 2 in " + w;
  const struct {
    std::vector<std::string> args;
    std::string err;
  } refused[] = {
      {{"delete", w, "Ann Plays", "--yes"}, plays + "; nothing changed"},
      {{"again", w, "Ann Alias"}, plays + "; nothing changed"},
      {{"rename", w, "1", "Ann Renamed"}, plays + ", and his visit would write his old name back; nothing changed"},
  };
  for (const auto& c : refused) {
    CliResult r = Sysop(c.args);
    EXPECT_EQ(r.code, 1) << c.args[0];
    EXPECT_TRUE(Has(r.err, c.err)) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
  }
  EXPECT_EQ(testing::ReadBytes(world.File(kPlayerFileName)), players);

  CliResult gone = Sysop({"delete", w, "Bob Leaves", "--yes"});
  EXPECT_EQ(gone.code, 0) << gone.err;
  ASSERT_TRUE(ann.Command("d"));
  ASSERT_TRUE(ann.Quit());
  testing::WorldOnDisk after = testing::ReadWorld(w);
  EXPECT_EQ(Named(after, "Bob Leaves"), nullptr);
  EXPECT_NE(Named(after, "Ann Plays"), nullptr);
  EXPECT_EQ(Faults(w), "");
  // Once he is gone, what was refused goes through.
  CliResult again = Sysop({"again", w, "Ann Plays"});
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_TRUE(Has(again.out, "may play again today")) << again.out;
}

// The turns a day change while a caller plays: his visit goes on with the
// turns he came in with and leaves options.dat as the sysop wrote it, and
// the next caller gets the new turns.
TEST(SysopBesideVisits, SetLandsBesideAVisitAndOutlivesItsQuit) {
  TempDir world;
  testing::MakeWorld(world.path(), 22);
  const std::string w = world.path();
  Caller ann(w, 1, "Ann Sets");
  ASSERT_TRUE(ann.Enrol("Ann Alias"));
  CliResult set = Sysop({"set", w, "--turns", "77"});
  EXPECT_EQ(set.code, 0) << set.err;
  ASSERT_TRUE(ann.Command("d"));
  ASSERT_TRUE(ann.Quit());
  EXPECT_EQ(DecodeOptions(testing::ReadBytes(world.File(kOptionsFileName))).TurnsPerDay, 77);

  Caller cy(w, 2, "Cy Next");
  ASSERT_TRUE(cy.Enrol("Cy Alias"));
  ASSERT_TRUE(cy.Quit());
  testing::WorldOnDisk after = testing::ReadWorld(w);
  ASSERT_NE(Named(after, "Cy Next"), nullptr);
  EXPECT_EQ(Named(after, "Cy Next")->TurnsLeft, 77);
  ASSERT_NE(Named(after, "Ann Sets"), nullptr);
  EXPECT_NE(Named(after, "Ann Sets")->TurnsLeft, 77);
  EXPECT_TRUE(Has(ReadText(world.File("gravlok.log")), "set: 77 turns a day (was 100)"));
}

// The commands that replace the world or walk all its players keep out
// while any visit is in progress, and with --wait go through once it ends.
TEST(SysopBesideVisits, WholeWorldWritersWaitForTheVisitToEnd) {
  TempDir world;
  testing::MakeWorld(world.path(), 23);
  const std::string w = world.path();
  const std::vector<uint8_t> map = testing::ReadBytes(world.File(kMapFileName));
  Caller ann(w, 2, "Ann Stays");
  ASSERT_TRUE(ann.Enrol("Ann Alias"));
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"reset", w, "--yes"}, {"init", w, "--force"}, {"purge", w, "--days", "1", "--yes"}}) {
    CliResult r = Sysop(args);
    EXPECT_EQ(r.code, 1) << args[0];
    EXPECT_TRUE(Has(r.err, "a visit is in progress in " + w + " (node 2); nothing changed")) << r.err;
  }
  EXPECT_EQ(testing::ReadBytes(world.File(kMapFileName)), map);

  CliResult reset;
  std::thread waits([&] { reset = Sysop({"reset", w, "--yes", "--seed", "5", "--wait", "30"}); });
  ASSERT_TRUE(ann.Command("d"));
  ASSERT_TRUE(ann.Quit());
  waits.join();
  EXPECT_EQ(reset.code, 0) << reset.err;
  const std::string log = ReadText(world.File("gravlok.log"));
  const size_t quit = log.find("node 2 visit end: quit");
  ASSERT_NE(quit, std::string::npos) << log;
  EXPECT_NE(log.find("reset: a new season, seed 5", quit), std::string::npos) << log;
  EXPECT_EQ(Named(testing::ReadWorld(w), "Ann Stays"), nullptr) << "the new season has no players";
}

// While a command of the tool holds the world, a caller's command waits for
// it rather than being turned away, and goes on once it lets go.
TEST(SysopBesideVisits, AVisitsCommandWaitsForTheToolsUnit) {
  TempDir world;
  testing::MakeWorld(world.path(), 25);
  const std::string w = world.path();
  Caller ann(w, 1, "Ann Waits");
  ASSERT_TRUE(ann.Enrol("Ann Alias"));
  // As a unit of the tool holds it: no node named.
  VisitLockAttempt unit = TryLockVisit(w, 0);
  ASSERT_TRUE(unit.Acquired());
  EXPECT_FALSE(ann.Command("d", 700)) << "answered while the world was held";
  unit.lock.Release();
  EXPECT_TRUE(ann.WaitForPrompt());
  ASSERT_TRUE(ann.Quit());
  EXPECT_EQ(Faults(w), "");
}

// The league's packet is made between the visit's commands, with the
// caller's record as his visit last saved it.
TEST(SysopBesideVisits, LeagueExportRunsBesideAVisit) {
  testing::LeagueBoards league({"2:250/10", "2:250/20"});
  TempDir world;
  testing::MakeWorld(world.path(), 24);
  const std::string w = world.path();
  std::ofstream(world.File("gravlok-league.cfg")) << league.SettingsText(1);
  Caller ann(w, 3, "Ann Exports");
  ASSERT_TRUE(ann.Enrol("Ann Alias"));
  CliResult r = Sysop({"league", "export", w});
  EXPECT_EQ(r.code, 0) << r.err;
  std::string packet;
  for (const auto& e : std::filesystem::recursive_directory_iterator(league.Board(1).Outbound()))
    if (e.path().extension() == ".lgp") packet = ReadText(e.path().string());
  EXPECT_TRUE(Has(packet, "Ann Alias")) << packet;
  ASSERT_TRUE(ann.Command("d"));
  ASSERT_TRUE(ann.Quit());
  EXPECT_EQ(Faults(w), "");
}

}  // namespace
}  // namespace gravlok
