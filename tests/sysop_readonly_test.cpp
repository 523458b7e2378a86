// The commands that only read work on a world the user may not write (a
// read-only mount, a backup, another user's folder) and leave no file in it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "files/file_names.h"
#include "files/options_file.h"
#include "platform/visit_lock.h"
#include "support/rig.h"
#include "support/small_world.h"
#include "support/sysop_cli.h"

namespace gravlok {
namespace {

namespace fs = std::filesystem;
using testing::Cli;
using testing::CliResult;
using testing::OtherUser;
using testing::RunSysopProgram;
using testing::SmallWorld;
using testing::TempDir;

std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// The folder may be read and entered by anyone and written by nobody while
// it lives; its owner gets it back to clean up.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(const std::string& dir) : dir_(dir) { ::chmod(dir_.c_str(), 0555); }
  ~ReadOnlyFolder() { ::chmod(dir_.c_str(), 0700); }

 private:
  std::string dir_;
};

// A reader the folder keeps out: root is stopped by no mode, so as root the
// program runs as an unprivileged user.
struct Reader {
  std::optional<OtherUser> as;
  bool possible = true;
};
Reader ReaderKeptOut() {
  if (::geteuid() != 0) return {};
  std::optional<OtherUser> other = testing::UnprivilegedUser();
  return {other, other.has_value()};
}

// Whether anybody may pass through every folder above path, as the other
// user must to reach the world at all.
bool PassableByAnyone(const fs::path& path) {
  for (fs::path p = path.parent_path(); !p.empty(); p = p.parent_path()) {
    struct stat st;
    if (::stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
    if (p == p.root_path()) break;
  }
  return true;
}

TEST(SysopReadOnly, EveryReadingCommandReadsAWorldItMayNotWrite) {
  Reader reader = ReaderKeptOut();
  if (!reader.possible) GTEST_SKIP() << "running as root with no unprivileged user to run as";
  TempDir world, elsewhere;
  if (reader.as && !PassableByAnyone(world.path()))
    GTEST_SKIP() << "the other user cannot reach " << world.path() << " through the folders above it";
  SmallWorld().WriteTo(world);
  GameOptions o;
  o.TurnsPerDay = 100;
  testing::WriteBytes(world.File(kOptionsFileName), EncodeOptions(o));
  ::chmod(elsewhere.path().c_str(), 0777);  // where scores --out may write
  const std::string d = world.path();
  const std::string bulletin = elsewhere.File("gravlok.ans");

  struct Case {
    std::vector<std::string> args;
    bool sameOutput;  // as on the writable world; the scoreboard's stamp is the time
  };
  const Case cases[] = {
      {{"check", d}, true},     {{"status", d}, true}, {{"players", d}, true},         {{"players", d, "--json"}, true},
      {{"show", d, "Ann"}, true}, {{"scores", d}, false}, {{"scores", d, "--out", bulletin}, true},
      {{"bulletin", d, "--out", elsewhere.path() + "/bulletins"}, true},
  };
  // Never played: no lock file, so no lock; then with one a visit left.
  for (bool lockFile : {false, true}) {
    SCOPED_TRACE(lockFile ? "with gravlok.lck" : "no gravlok.lck");
    if (lockFile) {
      ASSERT_TRUE(TryLockVisit(d, 1).Acquired());  // made, then let go
    }
    // First where they could write: they still create nothing, not the
    // lock file, not the log, not a file of their own.
    const std::set<std::string> before = Names(d);
    std::vector<std::string> expected;
    for (const Case& c : cases) expected.push_back(Cli(c.args).out);
    ASSERT_EQ(Names(d), before) << "nothing created in a world the user may write";
    ::chmod(elsewhere.File("bulletins").c_str(), 0777);  // made by the run above, for the reader's
    ReadOnlyFolder readOnly(d);
    for (size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(c.args[0] + (c.args.size() > 2 ? " " + c.args[2] : ""));
      CliResult r = RunSysopProgram(c.args, reader.as);
      EXPECT_EQ(r.code, 0) << r.err;
      if (c.sameOutput) {
        EXPECT_EQ(r.out, expected[i]);
      } else {
        EXPECT_NE(r.out.find("Ann"), std::string::npos) << r.out;
      }
      if (lockFile) {
        EXPECT_EQ(r.err, "") << "a shared lock through the lock file it may only read";
      } else {
        EXPECT_EQ(r.err.rfind("gravlok-sysop: note: no lock could be taken in " + d + " (cannot open " + d +
                                  "/gravlok.lck: No such file or directory); a visit that starts meanwhile may "
                                  "change what is shown\n",
                              0),
                  0u)
            << r.err;
      }
      EXPECT_EQ(Names(d), before) << "nothing created in the world";
    }
    EXPECT_TRUE(fs::exists(bulletin));
    EXPECT_TRUE(fs::exists(elsewhere.File("bulletins/GRAVMAP.ANS")));
  }
}

// While a reader holds its shared lock no visit starts, and readers do not
// keep each other out; a visit's lock keeps working as before.
TEST(SysopReadOnly, TheSharedLockKeepsVisitsOutAndLetsReadersIn) {
  TempDir world;
  ASSERT_TRUE(TryLockVisit(world.path(), 1).Acquired());
  VisitLockAttempt reader = TryLockVisitShared(world.path());
  ASSERT_TRUE(reader.Acquired()) << reader.message;
  EXPECT_TRUE(reader.lock.Shared());
  EXPECT_TRUE(TryLockVisitShared(world.path()).Acquired()) << "a second reader";
  VisitLockAttempt visit = TryLockVisit(world.path(), 2);
  EXPECT_EQ(visit.outcome, VisitLockOutcome::Busy);
  reader.lock.Release();
  visit = TryLockVisit(world.path(), 2);
  ASSERT_TRUE(visit.Acquired());
  EXPECT_FALSE(visit.lock.Shared());
  VisitLockAttempt during = TryLockVisitShared(world.path());
  EXPECT_EQ(during.outcome, VisitLockOutcome::Busy);
  EXPECT_EQ(during.holderNode, 2) << "the visit's node, read through the reader's open";

  TempDir never;
  VisitLockAttempt none = TryLockVisitShared(never.path());
  EXPECT_EQ(none.outcome, VisitLockOutcome::Failed);
  EXPECT_EQ(none.error, ENOENT);
  EXPECT_FALSE(fs::exists(never.File(kVisitLockFile))) << "never created by a reader";
}

}  // namespace
}  // namespace gravlok
