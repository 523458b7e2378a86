// What the caller's line costs: the CPU a door uses while it waits at a
// prompt, and how fast a long screen reaches a caller through the line
// layer beside a plain copy over the same kind of socket.
//
// The idle benchmark runs the real door and the sysop tool, found next to
// this program or named by GRAVLOK_DOOR and GRAVLOK_SYSOP.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/line_layer.h"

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
}
BENCHMARK(BM_IdleDoorAtPrompt)->Arg(3000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ------------------------------------------------------------ screens

// A connected TCP pair on loopback, and a reader on the caller's end that
// takes everything as it comes and says when a count of bytes is in.
class LoopbackReader {
 public:
  LoopbackReader() {
    Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(listener.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener.fd, 1);
    ::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&a), &len);
    caller_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(caller_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
      door_ = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    reader_ = std::thread([this] { Read(); });
  }
  ~LoopbackReader() {
    if (door_ >= 0) ::shutdown(door_, SHUT_WR);
    reader_.join();
    if (door_ >= 0) ::close(door_);
    ::close(caller_);
  }
  bool ok() const { return door_ >= 0; }
  int door() const { return door_; }
  // Waits until total bytes have come in all, at most ms.
  bool WaitFor(long long total, int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return received_ >= total; });
  }

 private:
  void Read() {
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(caller_, buf, sizeof buf);
      if (n <= 0) break;
      std::lock_guard<std::mutex> lock(mutex_);
      received_ += n;
      cv_.notify_all();
    }
  }
  int caller_ = -1, door_ = -1;
  std::mutex mutex_;
  std::condition_variable cv_;
  long long received_ = 0;
  std::thread reader_;
};

// A long screen of plain text lines, as a scoreboard or a help page is.
std::string LongScreen(size_t bytes) {
  std::string s;
  for (int n = 1; s.size() < bytes; ++n) {
    s += "    " + std::to_string(n) + "     < Wasteland Wanderer " + std::to_string(n * 7 % 1000) +
         "                    " + std::to_string(n * 37) + "\r\n";
  }
  s.resize(bytes);
  return s;
}

constexpr size_t kScreenBytes = 256 * 1024;

// Through the line layer, paced as the terminal routines send: a byte,
// then a wait while the layer holds output. Arg 1 speaks telnet, 0 passes
// the socket's bytes as they are.
void BM_ScreenThroughLineLayer(benchmark::State& state) {
  const std::string screen = LongScreen(kScreenBytes);
  LoopbackReader peer;
  gravlok::PortSettings port;
  port.way = gravlok::LineWay::kTelnet;
  port.fd = peer.door();
  port.telnetProtocol = state.range(0) != 0;
  std::unique_ptr<gravlok::SerialLink> link = peer.ok() ? gravlok::OpenPortLine(port) : nullptr;
  if (!link) {
    state.SkipWithError("cannot open the line");
    return;
  }
  long long total = 0;
  for (auto _ : state) {
    for (char c : screen) {
      if (!link->Carrier()) break;
      link->Send(static_cast<uint8_t>(c));
      while (link->Carrier() && link->OutputBusy()) link->WaitOutput(100);
    }
    total += static_cast<long long>(screen.size());
    if (!peer.WaitFor(total, 10000)) {
      state.SkipWithError("the screen did not reach the caller");
      break;
    }
  }
  state.SetBytesProcessed(total);
  // The layer does not own the socket; the reader closes it after Deinit.
  link->Deinit();
}
BENCHMARK(BM_ScreenThroughLineLayer)->ArgName("telnet")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same screen over the same kind of socket with plain write() calls of
// chunk bytes each: the whole screen at once, or one byte a call as the
// pacing of the terminal routines makes the layer do.
void BM_ScreenPlainCopy(benchmark::State& state) {
  const std::string screen = LongScreen(kScreenBytes);
  const size_t chunk = static_cast<size_t>(state.range(0));
  LoopbackReader peer;
  if (!peer.ok()) {
    state.SkipWithError("no loopback connection");
    return;
  }
  long long total = 0;
  for (auto _ : state) {
    size_t at = 0;
    while (at < screen.size()) {
      ssize_t n = ::write(peer.door(), screen.data() + at, std::min(chunk, screen.size() - at));
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    total += static_cast<long long>(screen.size());
    if (at < screen.size() || !peer.WaitFor(total, 10000)) {
      state.SkipWithError("the screen did not reach the caller");
      break;
    }
  }
  state.SetBytesProcessed(total);
}
BENCHMARK(BM_ScreenPlainCopy)
    ->ArgName("chunk")
    ->Arg(static_cast<int64_t>(kScreenBytes))
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
