// How fast a long screen reaches the caller: the door's own terminal
// routines writing a 1 MiB screen over the caller's line (a pipe, a pty,
// loopback telnet), beside a plain copy of the same bytes through the same
// kind of channel. Each prints its rate and CPU as ratios of the copy's,
// beside their targets. The door runs with the console a door without a
// terminal of its own has (the screen model only), and once more with no
// local screen at all, for the line's own share.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "door/door.h"
#include "door/terminal.h"
#include "platform/console.h"
#include "platform/event_wait.h"
#include "platform/files.h"
#include "platform/line_layer.h"
#include "platform/random.h"
#include "support/stdio_swap.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr size_t kScreenBytes = 1024 * 1024;
constexpr double kRateTarget = 0.5;  // the door's rate, at least this share of the copy's
constexpr double kCpuTarget = 5.0;   // the door's CPU, at most this many times the copy's

// A long screen of plain text lines, as a scoreboard or a help page is:
// the lines the game writes, and the bytes the caller gets for them.
struct Screen {
  std::vector<std::string> lines;
  std::string bytes;
};

Screen LongScreen() {
  Screen s;
  for (int n = 1; s.bytes.size() < kScreenBytes; ++n) {
    std::string line = "    " + std::to_string(n) + "     < Wasteland Wanderer " + std::to_string(n * 7 % 1000) +
                       "                    " + std::to_string(n * 37);
    s.bytes += line + "\r\n";
    s.lines.push_back(std::move(line));
  }
  return s;
}

double ThreadCpuS() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The caller's end: a thread that takes everything as it comes and says
// when a count of bytes is in.
class Reader {
 public:
  explicit Reader(int fd) : fd_(fd), thread_([this] { Run(); }) {}
  ~Reader() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    thread_.join();
  }
  bool WaitFor(long long total, int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return received_ >= total; });
  }

 private:
  void Run() {
    std::vector<char> buf(1 << 16);
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_) return;
      }
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      ssize_t n = ::read(fd_, buf.data(), buf.size());
      if (n <= 0) {
        // A pty whose other side is not open yet, or a closed end.
        if (n < 0 && errno == EAGAIN) continue;
        ::poll(nullptr, 0, 5);
        continue;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      received_ += n;
      cv_.notify_all();
    }
  }
  int fd_;
  std::mutex mutex_;
  std::condition_variable cv_;
  long long received_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

enum class Channel { kPipe, kPty, kTelnet };

const char* ChannelName(Channel c) {
  switch (c) {
    case Channel::kPipe: return "pipe";
    case Channel::kPty: return "pty";
    case Channel::kTelnet: return "telnet";
  }
  return "?";
}

// One channel of the given kind: the end the sender writes to and the
// caller's end. A pipe also has an input side that stays open (the line
// would see the end of input as a hang-up).
struct ChannelEnds {
  explicit ChannelEnds(Channel kind) {
    if (kind == Channel::kPipe) {
      int out[2], in[2];
      if (::pipe(out) != 0 || ::pipe(in) != 0) return;
      caller = out[0];
      send = out[1];
      input = in[0];
      inputWriter = in[1];
    } else if (kind == Channel::kPty) {
      int master = -1, slave = -1;
      if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
      termios t{};
      ::tcgetattr(slave, &t);
      ::cfmakeraw(&t);
      ::tcsetattr(slave, TCSANOW, &t);
      caller = master;
      send = slave;
    } else {
      int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t len = sizeof a;
      ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
      ::listen(listener, 1);
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
      caller = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (::connect(caller, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        send = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      }
      ::close(listener);
    }
  }
  ~ChannelEnds() {
    for (int fd : {caller, send, input, inputWriter})
      if (fd >= 0) ::close(fd);
  }
  bool ok() const { return caller >= 0 && send >= 0; }
  int caller = -1, send = -1, input = -1, inputWriter = -1;
};

using gravlok::testing::StdioSwap;

gravlok::EventWait& Events() {
  static gravlok::PollEventWait events;
  return events;
}

struct Pass {
  double wallS = 0;
  double cpuS = 0;
  bool ok = false;
};

// A plain copy: the whole screen in blocking writes.
Pass CopyPass(Channel kind, const Screen& screen) {
  Pass p;
  ChannelEnds ends(kind);
  if (!ends.ok()) return p;
  Reader reader(ends.caller);
  auto start = SteadyClock::now();
  double cpu0 = ThreadCpuS();
  size_t at = 0;
  while (at < screen.bytes.size()) {
    ssize_t n = ::write(ends.send, screen.bytes.data() + at, screen.bytes.size() - at);
    if (n <= 0) return p;
    at += static_cast<size_t>(n);
  }
  p.ok = reader.WaitFor(static_cast<long long>(screen.bytes.size()), 30000);
  p.cpuS = ThreadCpuS() - cpu0;
  p.wallS = std::chrono::duration<double>(SteadyClock::now() - start).count();
  return p;
}

// A console that keeps no screen: what the line alone costs the door.
class NoScreenConsole : public gravlok::Console {
 public:
  void PutChar(uint8_t) override {}
  void PutText(std::string_view) override {}
  void LineEnd() override {}
};

// The door: WriteLine for every line of the screen to a remote caller,
// then the pause before the next prompt; the local screen kept as a door
// without a terminal keeps it, or none.
Pass DoorPass(Channel kind, const Screen& screen, bool localScreen) {
  Pass p;
  ChannelEnds ends(kind);
  if (!ends.ok()) return p;
  std::unique_ptr<StdioSwap> swap;
  gravlok::PortSettings port;
  if (kind == Channel::kTelnet) {
    port.way = gravlok::LineWay::kTelnet;
    port.fd = ends.send;
  } else {
    swap = std::make_unique<StdioSwap>(kind == Channel::kPipe ? ends.input : ends.send, ends.send);
  }
  std::unique_ptr<gravlok::SerialLink> link = gravlok::OpenPortLine(port);
  if (!link) return p;
  gravlok::HeadlessConsole headless;
  NoScreenConsole noScreen;
  gravlok::Console& console = localScreen ? static_cast<gravlok::Console&>(headless) : noScreen;
  gravlok::SystemClock clock;
  gravlok::FixedRandom random;
  gravlok::PosixFileSystem files(std::filesystem::temp_directory_path().string());
  gravlok::Door d(gravlok::Platform{console, *link, clock, random, files, Events()});
  d.LocalMode = false;
  Reader reader(ends.caller);
  auto start = SteadyClock::now();
  double cpu0 = ThreadCpuS();
  for (const std::string& line : screen.lines) gravlok::WriteLine(d, line);
  gravlok::Delay(d, 0);
  p.ok = reader.WaitFor(static_cast<long long>(screen.bytes.size()), 60000);
  p.cpuS = ThreadCpuS() - cpu0;
  p.wallS = std::chrono::duration<double>(SteadyClock::now() - start).count();
  link->Deinit();
  return p;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Each iteration copies the screen once and has the door write it once;
// the medians stand for each, so that a pass the machine held up by other
// work does not decide the ratio.
void BM_Screen1MiB(benchmark::State& state) {
  const Channel kind = static_cast<Channel>(state.range(0));
  const bool localScreen = state.range(1) != 0;
  const Screen screen = LongScreen();
  std::vector<double> doorWall, doorCpu, copyWall, copyCpu;
  for (auto _ : state) {
    Pass copy = CopyPass(kind, screen);
    Pass door = DoorPass(kind, screen, localScreen);
    if (!copy.ok || !door.ok) {
      state.SkipWithError(copy.ok ? "the door's screen did not reach the caller" : "the copy did not reach the caller");
      return;
    }
    state.SetIterationTime(door.wallS);
    doorWall.push_back(door.wallS);
    doorCpu.push_back(door.cpuS);
    copyWall.push_back(copy.wallS);
    copyCpu.push_back(copy.cpuS);
  }
  const double bytes = static_cast<double>(screen.bytes.size());
  // The same bytes: the rates stand as the inverse of the times.
  const double rateX = Median(copyWall) / Median(doorWall);
  const double cpuX = Median(doorCpu) / Median(copyCpu);
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
  state.counters["door_MBps"] = bytes / Median(doorWall) / 1e6;
  state.counters["copy_MBps"] = bytes / Median(copyWall) / 1e6;
  state.counters["rate_x"] = rateX;
  state.counters["door_cpu_ms"] = Median(doorCpu) * 1e3;
  state.counters["copy_cpu_ms"] = Median(copyCpu) * 1e3;
  state.counters["cpu_x"] = cpuX;
  char label[160];
  std::snprintf(label, sizeof label, "%s%s: rate %.2fx of the copy (target >= %.1fx) %s, CPU %.2fx (target <= %.0fx) %s",
                ChannelName(kind), localScreen ? "" : ", line alone", rateX, kRateTarget,
                rateX >= kRateTarget ? "ok" : "MISSED", cpuX, kCpuTarget, cpuX <= kCpuTarget ? "ok" : "MISSED");
  state.SetLabel(label);
}
BENCHMARK(BM_Screen1MiB)
    ->ArgNames({"channel", "local_screen"})
    ->ArgsProduct({{static_cast<int>(Channel::kPipe), static_cast<int>(Channel::kPty), static_cast<int>(Channel::kTelnet)},
                   {1, 0}})
    ->Iterations(11)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
