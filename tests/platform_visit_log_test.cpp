#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "platform/visit_log.h"
#include "support/fakes.h"
#include "support/rig.h"

namespace gravlok {
namespace {

using testing::FakeClock;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

std::vector<std::string> Lines(const std::string& path) {
  std::vector<uint8_t> bytes = ReadBytes(path);
  std::string text(bytes.begin(), bytes.end());
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(text.substr(at, end - at));
  }
  EXPECT_EQ(at, text.size()) << "the log ends in the middle of a line";
  return lines;
}

TEST(VisitLog, AppendsStampedLinesInOrderAfterWhatIsThere) {
  TempDir dir;
  const std::string old = "2026-12-01T08:00:00 node 1 visit start: Earlier Caller (local)\n";
  WriteBytes(dir.File(kVisitLogFile), std::vector<uint8_t>(old.begin(), old.end()));

  FakeClock clock(2026, 12, 23, 15, 4, 5);
  {
    VisitLog log(dir.path(), clock);
    EXPECT_EQ(log.Path(), dir.File(kVisitLogFile));
    log.Write(2, "visit start: Jane Caller (socket)");
    clock.Set(2027, 1, 2, 3, 4, 5);
    log.Write(11, "visit end");
    EXPECT_FALSE(log.Failed());
  }
  // The next run's log goes on where this one stopped.
  VisitLog next(dir.path(), clock);
  next.Write(2, "");
  EXPECT_FALSE(next.Failed());

  EXPECT_EQ(Lines(dir.File(kVisitLogFile)),
            (std::vector<std::string>{
                "2026-12-01T08:00:00 node 1 visit start: Earlier Caller (local)",
                "2026-12-23T15:04:05 node 2 visit start: Jane Caller (socket)",
                "2027-01-02T03:04:05 node 11 visit end",
                "2027-01-02T03:04:05 node 2 ",
            }));
}

// A clock at 23:59:59 on 22 December that turns to midnight right after the
// given number of readings.
class MidnightClock : public Clock {
 public:
  explicit MidnightClock(int tickAfter) : tickAfter_(tickAfter) { Tick(); }
  Date Today() override {
    Date d{2026, 12, static_cast<int16_t>(past_ ? 23 : 22)};
    Tick();
    return d;
  }
  TimeOfDay Now() override {
    TimeOfDay t = past_ ? TimeOfDay{0, 0, 0} : TimeOfDay{23, 59, 59};
    Tick();
    return t;
  }
  void Sleep(int) override {}
  uint32_t SeedValue() override { return 1; }
  std::chrono::steady_clock::time_point Monotonic() override { return {}; }

 private:
  void Tick() {
    if (readings_++ == tickAfter_) past_ = true;
  }
  int tickAfter_;
  int readings_ = 0;
  bool past_ = false;
};

TEST(VisitLog, LineWrittenAtMidnightHasOneMoment) {
  for (int tickAfter = 0; tickAfter <= 5; ++tickAfter) {
    SCOPED_TRACE(tickAfter);
    TempDir dir;
    MidnightClock clock(tickAfter);
    VisitLog log(dir.path(), clock);
    log.Write(1, "tick");
    std::vector<std::string> lines = Lines(dir.File(kVisitLogFile));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0] == "2026-12-22T23:59:59 node 1 tick" || lines[0] == "2026-12-23T00:00:00 node 1 tick")
        << lines[0];
  }
}

TEST(VisitLog, EventIsOneLineOfPrintableText) {
  struct Case {
    std::string event;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"name: Jane\r\n2026-12-23T15:04:05 node 1 sysop", "name: Jane??2026-12-23T15:04:05 node 1 sysop"},
      {"\x1b[2J\x1b]0;owned\x07", "?[2J?]0;owned?"},
      {"a\tb\bc\x7f", "a?b?c?"},
      {std::string("nul\0here", 8), "nul?here"},
      {"Zo\xc3\xab K\xf6nig", "Zo\xc3\xab K\xf6nig"},  // bytes above the controls are the caller's letters
      {std::string(VisitLog::kMaxEvent, 'x') + "cut", std::string(VisitLog::kMaxEvent, 'x')},
      {std::string(VisitLog::kMaxEvent - 1, 'y') + "\n", std::string(VisitLog::kMaxEvent - 1, 'y') + "?"},
  };
  TempDir dir;
  FakeClock clock(2026, 12, 23, 15, 4, 5);
  VisitLog log(dir.path(), clock);
  for (const Case& c : cases) log.Write(4, c.event);
  EXPECT_FALSE(log.Failed());

  std::vector<std::string> lines = Lines(dir.File(kVisitLogFile));
  ASSERT_EQ(lines.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(lines[i], "2026-12-23T15:04:05 node 4 " + cases[i].logged) << "case " << i;
  }
}

TEST(VisitLog, UnwritableLogFailsQuietly) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.File(kVisitLogFile).c_str(), 0755), 0);
  TempDir fifoDir;
  ASSERT_EQ(::mkfifo(fifoDir.File(kVisitLogFile).c_str(), 0644), 0);
  const std::vector<std::string> dirs = {
      dir.path(),               // a directory where the log belongs
      dir.File("missing"),      // no game directory
      fifoDir.path(),           // a FIFO nobody reads: must not hold the door
  };
  FakeClock clock;
  for (const std::string& d : dirs) {
    SCOPED_TRACE(d);
    VisitLog log(d, clock);
    EXPECT_NO_THROW(log.Write(1, "visit start: Jane Caller (socket)"));
    EXPECT_TRUE(log.Failed());
    EXPECT_NO_THROW(log.Write(1, "visit end"));
    EXPECT_TRUE(log.Failed());
  }
}

TEST(VisitLog, TwoNodesWritingAtOnceKeepWholeLines) {
  TempDir dir;
  constexpr int kLines = 2000;
  const std::string padding(200, 'p');
  std::vector<pid_t> children;
  for (int node = 1; node <= 2; ++node) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      FakeClock clock(2026, 12, 23, 15, 4, 5);
      VisitLog log(dir.path(), clock);
      for (int i = 0; i < kLines; ++i) log.Write(node, "line " + std::to_string(i) + " " + padding);
      ::_exit(log.Failed() ? 1 : 0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  std::vector<std::string> lines = Lines(dir.File(kVisitLogFile));
  ASSERT_EQ(lines.size(), 2u * kLines);
  int next[3] = {0, 0, 0};
  for (const std::string& line : lines) {
    int node = line.size() > 26 ? line[25] - '0' : 0;
    ASSERT_TRUE(node == 1 || node == 2) << line;
    ASSERT_EQ(line, "2026-12-23T15:04:05 node " + std::to_string(node) + " line " + std::to_string(next[node]) +
                        " " + padding);
    ++next[node];
  }
}

}  // namespace
}  // namespace gravlok
