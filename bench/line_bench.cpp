// What the caller's line costs while nothing happens: the CPU and the
// wake-ups of a door waiting at a prompt (screen_bench.cpp has the rate of
// a long screen).
//
// The idle benchmark runs the real door and the sysop tool, found next to
// this program or named by GRAVLOK_DOOR and GRAVLOK_SYSOP.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>


namespace {

using SteadyClock = std::chrono::steady_clock;

std::string ProgramPath(const char* env, const char* name) {
  if (const char* p = std::getenv(env)) return p;
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (self.parent_path() / name).string();
}

struct Fd {
  explicit Fd(int f = -1) : fd(f) {}
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int fd;
};

// A program in a session of its own, its standard input and output on fd
// (or /dev/null), killed and reaped at the end if it is still there.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::string& dir, int fd) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    int io = fd >= 0 ? fd : null;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      ::dup2(io, 0);
      ::dup2(io, 1);
      ::dup2(null, 2);
      ::syscall(SYS_close_range, 3U, ~0U, 0U);
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      ::sigaction(SIGPIPE, &dfl, nullptr);
      if (!dir.empty() && ::chdir(dir.c_str()) != 0) ::_exit(126);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(null);
    if (pid_ > 0) end_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  }
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status_, 0);
    }
    if (end_ >= 0) ::close(end_);
  }
  pid_t pid() const { return pid_; }
  // The exit code within ms, or nothing.
  std::optional<int> Wait(int ms) {
    if (pid_ <= 0) return std::nullopt;
    pollfd p{end_, POLLIN, 0};
    if (!reaped_ && (end_ < 0 || ::poll(&p, 1, ms) <= 0)) return std::nullopt;
    if (!reaped_) reaped_ = ::waitpid(pid_, &status_, 0) == pid_;
    if (!reaped_ || !WIFEXITED(status_)) return std::nullopt;
    return WEXITSTATUS(status_);
  }

 private:
  pid_t pid_ = -1;
  int end_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

// Reads from fd until text has come, at most ms.
bool ReadUntil(int fd, std::string& seen, const std::string& text, int ms) {
  auto deadline = SteadyClock::now() + std::chrono::milliseconds(ms);
  size_t from = seen.size();
  while (seen.find(text, from > text.size() ? from - text.size() : 0) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    seen.append(buf, static_cast<size_t>(n));
  }
  return true;
}

// Reads what is left until the other end closes, at most ms.
bool DrainToEnd(int fd, int ms) {
  auto deadline = SteadyClock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char buf[4096];
    if (::read(fd, buf, sizeof buf) <= 0) return true;
  }
}

bool Type(int fd, const std::string& keys) {
  return ::send(fd, keys.data(), keys.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(keys.size());
}

// CPU time the process has used, in nanoseconds, from the scheduler's own
// count; and how often it gave up the processor to wait.
struct Usage {
  long long cpuNs = -1;
  long long waits = -1;
};

Usage UsageOf(pid_t pid) {
  Usage u;
  std::ifstream sched("/proc/" + std::to_string(pid) + "/schedstat");
  sched >> u.cpuNs;
  if (!sched) u.cpuNs = -1;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) u.waits = std::atoll(line.c_str() + 24);
  }
  return u;
}

constexpr double kIdleCpuTarget = 0.2;      // percent of one core
constexpr double kIdleWakeupTarget = 20.0;  // a second

// The real door, a new caller enrolled, waiting at the command prompt:
// what it uses over the idle seconds.
void BM_IdleDoorAtPrompt(benchmark::State& state) {
  const int idleMs = static_cast<int>(state.range(0));
  std::string door = ProgramPath("GRAVLOK_DOOR", "gravlok");
  std::string sysop = ProgramPath("GRAVLOK_SYSOP", "gravlok-sysop");
  std::string tmpl = (std::filesystem::temp_directory_path() / "gravlok-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::string dir = tmpl;
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } cleanup{dir};
  for (std::vector<std::string> args : {std::vector<std::string>{sysop, "init", dir, "--seed", "3"},
                                        {sysop, "dropfile", dir, "--name", "Idle Caller", "--port", "1", "--minutes", "30"}}) {
    Child tool(args, "", -1);
    if (tool.Wait(20000) != 0) {
      state.SkipWithError("gravlok-sysop failed (set GRAVLOK_SYSOP?)");
      return;
    }
  }
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    state.SkipWithError("no socket pair");
    return;
  }
  Fd caller(pair[0]), line(pair[1]);
  Child visit({door}, dir, line.fd);
  line.Close();
  std::string seen;
  bool atPrompt = ReadUntil(caller.fd, seen, "<<<] ", 10000) && Type(caller.fd, "Idle\r") &&
                  ReadUntil(caller.fd, seen, "[N]? ", 5000) && Type(caller.fd, "y\r") &&
                  ReadUntil(caller.fd, seen, "Command [Help] ", 5000);
  if (!atPrompt) {
    state.SkipWithError("the door did not reach its command prompt (set GRAVLOK_DOOR?)");
    return;
  }
  // Let the last line settle before the count starts.
  ::poll(nullptr, 0, 200);
  Usage before{}, after{};
  for (auto _ : state) {
    before = UsageOf(visit.pid());
    ::poll(nullptr, 0, idleMs);
    after = UsageOf(visit.pid());
  }
  bool quit = Type(caller.fd, "q\r") && ReadUntil(caller.fd, seen, "Quit [N]? ", 5000) && Type(caller.fd, "y\r");
  if (!quit || !DrainToEnd(caller.fd, 5000) || visit.Wait(5000) != 0) state.SkipWithError("the door did not end its visit cleanly");
  if (before.cpuNs < 0 || after.cpuNs < 0) {
    state.SkipWithError("no /proc/PID/schedstat to read the CPU time from");
    return;
  }
  double idleS = idleMs / 1000.0;
  state.counters["cpu_us"] = static_cast<double>(after.cpuNs - before.cpuNs) / 1000.0;
  state.counters["cpu_percent"] = static_cast<double>(after.cpuNs - before.cpuNs) / (idleS * 1e9) * 100.0;
  state.counters["wakeups_per_s"] = static_cast<double>(after.waits - before.waits) / idleS;
  const double cpuPercent = state.counters["cpu_percent"];
  const double wakeups = state.counters["wakeups_per_s"];
  char label[128];
  std::snprintf(label, sizeof label, "idle: %.3f%% of a core (target <= %.1f%%) %s, %.1f wake-ups/s (target <= %.0f) %s",
                cpuPercent, kIdleCpuTarget, cpuPercent <= kIdleCpuTarget ? "ok" : "MISSED", wakeups, kIdleWakeupTarget,
                wakeups <= kIdleWakeupTarget ? "ok" : "MISSED");
  state.SetLabel(label);
}
BENCHMARK(BM_IdleDoorAtPrompt)->Arg(3000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
