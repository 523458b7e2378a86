#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/visit_lock.h"
#include "support/rig.h"

namespace gravlok {
namespace {

using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;
using Ms = std::chrono::milliseconds;

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string LockText(const TempDir& dir) { return Text(ReadBytes(dir.File(kVisitLockFile))); }

Ms Elapsed(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - since);
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A child process that takes the lock for node and then waits to be killed;
// killed and reaped at the latest when the test ends.
class LockingChild {
 public:
  LockingChild(const std::string& dir, int node) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      VisitLockAttempt a = TryLockVisit(dir, node);
      char said = a.Acquired() ? 'y' : 'n';
      (void)!::write(ready[1], &said, 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char said = 0;
    if (pid_ > 0 && ::read(ready[0], &said, 1) == 1) locked_ = said == 'y';
    ::close(ready[0]);
  }
  ~LockingChild() { Kill(); }
  LockingChild(const LockingChild&) = delete;
  LockingChild& operator=(const LockingChild&) = delete;

  bool Locked() const { return locked_; }
  // SIGKILL, so nothing of ours runs in the child on the way out.
  bool Kill() {
    if (pid_ <= 0) return false;
    ::kill(pid_, SIGKILL);
    int status = 0;
    pid_t got = ::waitpid(std::exchange(pid_, -1), &status, 0);
    return got > 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

 private:
  pid_t pid_ = -1;
  bool locked_ = false;
};

TEST(VisitLock, OneVisitAtATimeAndTheRefusedAreToldWho) {
  TempDir dir;
  VisitLockAttempt first = TryLockVisit(dir.path(), 3);
  ASSERT_EQ(first.outcome, VisitLockOutcome::Acquired) << first.message;
  EXPECT_TRUE(first.lock.Held());
  EXPECT_EQ(LockText(dir), "node 3\n");
  struct stat st{};
  ASSERT_EQ(::stat(dir.File(kVisitLockFile).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0600, 0600u);
  EXPECT_EQ(st.st_mode & 0777 & ~0644u, 0u);

  VisitLockAttempt second = TryLockVisit(dir.path(), 5);
  EXPECT_EQ(second.outcome, VisitLockOutcome::Busy);
  EXPECT_FALSE(second.lock.Held());
  EXPECT_EQ(second.holderNode, 3);
  EXPECT_EQ(LockText(dir), "node 3\n") << "a refused visit must not overwrite the holder's node";

  // A moved lock stays held; the moved-from object lets go of nothing.
  {
    VisitLock moved = std::move(first.lock);
    EXPECT_FALSE(first.lock.Held());
    EXPECT_EQ(TryLockVisit(dir.path(), 5).outcome, VisitLockOutcome::Busy);
    moved.Release();
    EXPECT_FALSE(moved.Held());
    moved.Release();
  }
  EXPECT_EQ(LockText(dir), "") << "a free lock names nobody";

  {
    VisitLockAttempt third = TryLockVisit(dir.path(), 5);
    ASSERT_EQ(third.outcome, VisitLockOutcome::Acquired) << third.message;
    EXPECT_EQ(LockText(dir), "node 5\n");
    EXPECT_EQ(TryLockVisit(dir.path(), 7).holderNode, 5);
  }
  // Dropped with the attempt that held it.
  EXPECT_EQ(TryLockVisit(dir.path(), 7).outcome, VisitLockOutcome::Acquired);
}

TEST(VisitLock, HolderNodeAsTheFileGivesIt) {
  struct Case {
    std::string text;
    int node;
  };
  const std::vector<Case> cases = {
      {"node 3\n", 3}, {"node 250", 250}, {"", 0},         {"node \n", 0},
      {"node x\n", 0}, {"node 12x\n", 0}, {"nod 4\n", 0}, {"node -4\n", 0},
      {"node 1234567890\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TempDir dir;
    VisitLockAttempt holder = TryLockVisit(dir.path(), 1);
    ASSERT_TRUE(holder.Acquired()) << holder.message;
    WriteBytes(dir.File(kVisitLockFile), std::vector<uint8_t>(c.text.begin(), c.text.end()));
    VisitLockAttempt refused = TryLockVisit(dir.path(), 2);
    EXPECT_EQ(refused.outcome, VisitLockOutcome::Busy);
    EXPECT_EQ(refused.holderNode, c.node);
  }
}

// The holder names its node just after it takes the lock and clears it just
// before it lets go. A caller who comes in at one of those moments learns
// the node all the same, or gets in.
TEST(VisitLock, CallerBetweenTheHoldersLockAndItsNodeIsNotLeftGuessing) {
  for (bool holderLeaves : {false, true}) {
    SCOPED_TRACE(holderLeaves ? "the holder leaves" : "the holder names itself");
    TempDir dir;
    VisitLockAttempt holder = TryLockVisit(dir.path(), 1);
    ASSERT_TRUE(holder.Acquired()) << holder.message;
    WriteBytes(dir.File(kVisitLockFile), {});  // as just after the holder's flock(), or its clearing
    std::thread later([&dir, &holder, holderLeaves] {
      std::this_thread::sleep_for(Ms(20));
      if (holderLeaves) {
        holder.lock.Release();
      } else {
        const std::string text = "node 6\n";
        WriteBytes(dir.File(kVisitLockFile), std::vector<uint8_t>(text.begin(), text.end()));
      }
    });
    VisitLockAttempt caller = TryLockVisit(dir.path(), 2);
    later.join();
    if (holderLeaves) {
      EXPECT_EQ(caller.outcome, VisitLockOutcome::Acquired) << caller.message;
      EXPECT_EQ(LockText(dir), "node 2\n");
    } else {
      EXPECT_EQ(caller.outcome, VisitLockOutcome::Busy);
      EXPECT_EQ(caller.holderNode, 6);
    }
  }
}

TEST(VisitLock, KilledHolderLeavesNoStaleLock) {
  TempDir dir;
  LockingChild child(dir.path(), 12);
  ASSERT_TRUE(child.Locked());
  VisitLockAttempt refused = TryLockVisit(dir.path(), 3);
  EXPECT_EQ(refused.outcome, VisitLockOutcome::Busy);
  EXPECT_EQ(refused.holderNode, 12);

  ASSERT_TRUE(child.Kill());
  EXPECT_EQ(LockText(dir), "node 12\n") << "the killed holder could not clear its node";
  VisitLockAttempt after = TryLockVisit(dir.path(), 3);
  ASSERT_EQ(after.outcome, VisitLockOutcome::Acquired) << after.message;
  EXPECT_EQ(LockText(dir), "node 3\n") << "the dead holder's node is replaced, not written over";
}

TEST(VisitLock, WaitingTakesTheLockSoonAfterTheHolderLeaves) {
  TempDir dir;
  VisitLockAttempt holder = TryLockVisit(dir.path(), 8);
  ASSERT_TRUE(holder.Acquired()) << holder.message;
  auto start = std::chrono::steady_clock::now();
  std::thread leaves([&holder] {
    std::this_thread::sleep_for(Ms(300));
    holder.lock.Release();
  });
  VisitLockAttempt waited = LockVisitWaiting(dir.path(), 4, 60);
  leaves.join();
  EXPECT_EQ(waited.outcome, VisitLockOutcome::Acquired) << waited.message;
  EXPECT_LT(Elapsed(start), Ms(20000)) << "taken long after the holder left";
  EXPECT_EQ(LockText(dir), "node 4\n");
}

TEST(VisitLock, WaitingGivesUpAfterItsTimeWithoutSpinning) {
  TempDir dir;
  VisitLockAttempt holder = TryLockVisit(dir.path(), 9);
  ASSERT_TRUE(holder.Acquired()) << holder.message;

  auto start = std::chrono::steady_clock::now();
  double cpuBefore = CpuSeconds();
  VisitLockAttempt waited = LockVisitWaiting(dir.path(), 4, 1);
  double cpu = CpuSeconds() - cpuBefore;
  Ms took = Elapsed(start);
  EXPECT_EQ(waited.outcome, VisitLockOutcome::Busy);
  EXPECT_EQ(waited.holderNode, 9);
  EXPECT_GE(took, Ms(1000));
  EXPECT_LT(took, Ms(15000));
  EXPECT_LT(cpu, 0.5) << "the wait spins";

  // No time to wait is one try.
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(LockVisitWaiting(dir.path(), 4, 0).outcome, VisitLockOutcome::Busy);
  EXPECT_LT(Elapsed(start), Ms(1000));
}

TEST(VisitLock, FailuresAreReportedAtOnce) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.File("here").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.File(std::string("here/") + kVisitLockFile).c_str(), 0755), 0);
  struct Case {
    std::string dir;
    int error;
  };
  ASSERT_EQ(::mkdir(dir.File("fifo").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo(dir.File(std::string("fifo/") + kVisitLockFile).c_str(), 0644), 0);
  const std::vector<Case> cases = {
      {dir.File("missing"), ENOENT},
      {dir.File("here"), EISDIR},  // a directory where the lock file belongs
      {dir.File("fifo"), EACCES},  // a FIFO: refused, never waited on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    VisitLockAttempt a = TryLockVisit(c.dir, 1);
    EXPECT_EQ(a.outcome, VisitLockOutcome::Failed);
    EXPECT_FALSE(a.lock.Held());
    EXPECT_EQ(a.error, c.error);
    EXPECT_NE(a.message.find(c.dir + "/" + kVisitLockFile), std::string::npos) << a.message;

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(LockVisitWaiting(c.dir, 1, 60).outcome, VisitLockOutcome::Failed);
    EXPECT_LT(Elapsed(start), Ms(10000)) << "waited on a lock that cannot be had";
  }
}

}  // namespace
}  // namespace gravlok
