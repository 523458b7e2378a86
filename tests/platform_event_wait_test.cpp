#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <pthread.h>
#include <stdexcept>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/event_wait.h"
#include "platform/serial_link.h"
#include "platform/stop_signal.h"

namespace gravlok {
namespace {

using Ms = std::chrono::milliseconds;

struct Pipe {
  Pipe() { EXPECT_EQ(pipe(fd), 0); }
  ~Pipe() {
    CloseWrite();
    close(fd[0]);
  }
  void CloseWrite() {
    if (fd[1] >= 0) close(fd[1]);
    fd[1] = -1;
  }
  void Put() { EXPECT_EQ(write(fd[1], "k", 1), 1); }
  int fd[2] = {-1, -1};
};

class KeyboardOnFd : public HeadlessConsole {
 public:
  explicit KeyboardOnFd(int fd) : fd_(fd) {}
  int KeyFd() const override { return fd_; }
 private:
  int fd_;
};

class LineOnFd : public NoSerialLink {
 public:
  explicit LineOnFd(int fd) : fd_(fd) {}
  int InputFd() const override { return fd_; }
 private:
  int fd_;
};

Ms Elapsed(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - since);
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Sends a signal to the process from another thread a little later, while
// the main thread is blocked in its wait.
std::thread SignalSoon(int sig) {
  return std::thread([sig] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    std::this_thread::sleep_for(Ms(50));
    kill(getpid(), sig);
  });
}

std::thread TermSoon() { return SignalSoon(SIGTERM); }

// Keeps SIGTERM off the calling thread, so the handler runs elsewhere and
// only the wake-up pipe can end the wait (as when the signal comes just
// before poll() starts).
struct TermBlockedHere {
  TermBlockedHere() {
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, &old);
  }
  ~TermBlockedHere() { pthread_sigmask(SIG_SETMASK, &old, nullptr); }
  sigset_t old;
};

TEST(PollEventWait, StopSignalWakesALongWaitAtOnce) {
  PollEventWait events;
  HeadlessConsole console;
  EXPECT_FALSE(events.StopRequested());
  auto start = std::chrono::steady_clock::now();
  {
    TermBlockedHere blocked;
    std::thread sender = TermSoon();
    events.WaitForEvent(console, nullptr, 5000);
    sender.join();
  }
  EXPECT_LT(Elapsed(start), Ms(2000));
  EXPECT_TRUE(events.StopRequested());
  EXPECT_TRUE(StopSignalArrived());

  // Once stopped, every later wait returns at once.
  start = std::chrono::steady_clock::now();
  events.WaitForEvent(console, nullptr, 5000);
  EXPECT_LT(Elapsed(start), Ms(2000));
}

TEST(PollEventWait, HangupSignalStopsToo) {
  PollEventWait events;
  HeadlessConsole console;
  raise(SIGHUP);
  EXPECT_TRUE(events.StopRequested());
  auto start = std::chrono::steady_clock::now();
  events.WaitForEvent(console, nullptr, 5000);
  EXPECT_LT(Elapsed(start), Ms(2000));
}

class RefitCounter : public HeadlessConsole {
 public:
  void Refit() override { ++refits; }
  void Flush() override { flushedAfterRefit = refits > 0; }
  int refits = 0;
  bool flushedAfterRefit = false;
};

TEST(PollEventWait, ResizeWakesTheWaitAndRefitsTheConsole) {
  struct sigaction before {};
  sigaction(SIGWINCH, nullptr, &before);
  {
    PollEventWait events;
    RefitCounter console;
    auto start = std::chrono::steady_clock::now();
    std::thread sender = SignalSoon(SIGWINCH);
    events.WaitForEvent(console, nullptr, 5000);
    sender.join();
    EXPECT_LT(Elapsed(start), Ms(2000));
    EXPECT_EQ(console.refits, 1);
    EXPECT_TRUE(console.flushedAfterRefit) << "the new screen goes out before the wait returns";
    EXPECT_FALSE(events.StopRequested()) << "a resize is no reason to end the visit";

    // One resize, one redraw: the next wait is a quiet one.
    events.WaitForEvent(console, nullptr, 100);
    EXPECT_EQ(console.refits, 1);

    struct sigaction now {};
    sigaction(SIGWINCH, nullptr, &now);
    EXPECT_NE(now.sa_flags & SA_RESTART, 0) << "other calls are not cut short by a resize";
  }
  struct sigaction after {};
  sigaction(SIGWINCH, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST(PollEventWait, QuietWaitTimesOutWithoutSpinning) {
  PollEventWait events;
  Pipe keys, line;
  KeyboardOnFd console(keys.fd[0]);
  LineOnFd link(line.fd[0]);
  double cpu = CpuSeconds();
  auto start = std::chrono::steady_clock::now();
  events.WaitForEvent(console, &link, 300);
  EXPECT_GE(Elapsed(start), Ms(250));
  EXPECT_LT(CpuSeconds() - cpu, 0.1);
  EXPECT_FALSE(events.StopRequested());
}

TEST(PollEventWait, KeyLineByteOrDroppedLineEndsTheWait) {
  PollEventWait events;
  struct Case {
    const char* what;
    bool onKeyboard;
    bool drop;  // close the line's other end instead of sending
  };
  for (Case c : {Case{"key", true, false}, Case{"line byte", false, false}, Case{"dropped line", false, true}}) {
    SCOPED_TRACE(c.what);
    Pipe keys, line;
    KeyboardOnFd console(keys.fd[0]);
    LineOnFd link(line.fd[0]);
    if (c.drop) {
      line.CloseWrite();
    } else {
      (c.onKeyboard ? keys : line).Put();
    }
    auto start = std::chrono::steady_clock::now();
    events.WaitForEvent(console, &link, 5000);
    EXPECT_LT(Elapsed(start), Ms(2000));
  }
}

TEST(PollEventWait, OneAtATimeAndHandlersPutBack) {
  struct sigaction before {};
  sigaction(SIGTERM, nullptr, &before);
  {
    PollEventWait events;
    EXPECT_THROW(PollEventWait second, std::logic_error);
    struct sigaction now {};
    sigaction(SIGPIPE, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(now.sa_flags & SA_RESTART, 0);
    EXPECT_NE(now.sa_handler, before.sa_handler);
  }
  struct sigaction after {};
  sigaction(SIGTERM, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
  EXPECT_FALSE(StopSignalArrived());
  PollEventWait again;  // the first one is gone, so a new one may be made
  EXPECT_FALSE(again.StopRequested());
}

TEST(SystemClock, SleepsAndIsCutShortByAStopSignal) {
  SystemClock clock;
  auto start = std::chrono::steady_clock::now();
  clock.Sleep(200);
  EXPECT_GE(Elapsed(start), Ms(195));

  PollEventWait events;
  std::thread sender = TermSoon();
  start = std::chrono::steady_clock::now();
  clock.Sleep(5000);
  sender.join();
  EXPECT_LT(Elapsed(start), Ms(2000));
  EXPECT_TRUE(events.StopRequested());
}

TEST(SystemClock, DateAndTimeAreCalendarValues) {
  SystemClock clock;
  Date d = clock.Today();
  TimeOfDay t = clock.Now();
  EXPECT_GE(d.year, 2024);
  EXPECT_GE(d.month, 1);
  EXPECT_LE(d.month, 12);
  EXPECT_GE(d.day, 1);
  EXPECT_LE(d.day, 31);
  EXPECT_LE(t.hour, 23);
  EXPECT_LE(t.minute, 59);
  EXPECT_LE(t.second, 59);
  EXPECT_NE(clock.SeedValue(), clock.SeedValue());
}

}  // namespace
}  // namespace gravlok
