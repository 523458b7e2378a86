#include "support/door_process.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace gravlok::testing {

void DefaultSignalsInChild() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig : {SIGPIPE, SIGHUP, SIGTERM, SIGINT, SIGCHLD}) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

namespace {

using SteadyClock = std::chrono::steady_clock;

int PidFd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

long long MsLeft(SteadyClock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return left < 0 ? 0 : left;
}

// In the child between fork and exec: only calls that are safe there.
// Puts each (from, to) in place, closes every other descriptor, and
// gives the program the signal state of a fresh process.
[[noreturn]] void ExecChild(const char* path, char* const argv[], const char* dir,
                            const std::vector<std::pair<int, int>>& fds, bool controllingTerminal) {
  ::setsid();
  int maxTarget = 2;
  int moved[16];
  size_t n = fds.size() < 16 ? fds.size() : 16;
  // First out of the way of every target, so no source is overwritten.
  for (size_t i = 0; i < n; ++i) {
    moved[i] = ::fcntl(fds[i].first, F_DUPFD_CLOEXEC, 64);
    if (moved[i] < 0) ::_exit(126);
    if (fds[i].second > maxTarget) maxTarget = fds[i].second;
  }
  for (size_t i = 0; i < n; ++i)
    if (::dup2(moved[i], fds[i].second) < 0) ::_exit(126);
  ::syscall(SYS_close_range, static_cast<unsigned>(maxTarget + 1), ~0U, 0U);
  if (controllingTerminal && ::ioctl(0, TIOCSCTTY, 0) != 0) ::_exit(126);

  DefaultSignalsInChild();

  if (dir && ::chdir(dir) != 0) ::_exit(126);
  ::execv(path, argv);
  ::_exit(127);
}

std::string Printable(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '\n') {
      out += "\\n\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 32 || c > 126) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace

void Fd::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int RunProgram(const std::vector<std::string>& args, int ms) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  Fd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  std::vector<std::pair<int, int>> fds = {{null.get(), 0}, {null.get(), 1}, {null.get(), 2}};
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) ExecChild(argv[0], argv.data(), nullptr, fds, false);
  Fd end(PidFd(pid));
  pollfd p{end.get(), POLLIN, 0};
  int status = 0;
  if (end.get() < 0 || ::poll(&p, 1, ms) <= 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
  }
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void MakeWorld(const std::string& dir, unsigned seed) {
  int code = RunProgram({GRAVLOK_SYSOP_PATH, "init", dir, "--seed", std::to_string(seed)});
  if (code != 0) throw std::runtime_error("gravlok-sysop init failed in " + dir);
}

void MakeRemoteDropFile(const std::string& dir, const std::string& name) {
  int code = RunProgram({GRAVLOK_SYSOP_PATH, "dropfile", dir, "--name", name, "--port", "1", "--minutes", "30"});
  if (code != 0) throw std::runtime_error("gravlok-sysop dropfile failed in " + dir);
}

// ---------------------------------------------------------------- door

DoorProcess::DoorProcess(const std::string& dir, const DoorFds& fds, const std::vector<std::string>& args) {
  stderrPath_ = dir + "/door-stderr.txt";
  Fd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  Fd err(::open(stderrPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (null.get() < 0 || err.get() < 0) return;
  std::vector<std::pair<int, int>> all = {
      {fds.in >= 0 ? fds.in : null.get(), 0}, {fds.out >= 0 ? fds.out : null.get(), 1}, {err.get(), 2}};
  all.insert(all.end(), fds.extra.begin(), fds.extra.end());
  static char door[] = GRAVLOK_DOOR_PATH;
  std::vector<char*> argv = {door};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) ExecChild(door, argv.data(), dir.c_str(), all, fds.controllingTerminal);
  if (pid_ > 0) pidFd_ = PidFd(pid_);
}

DoorProcess::~DoorProcess() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
  }
  if (pidFd_ >= 0) ::close(pidFd_);
}

bool DoorProcess::WaitEnd(int ms) {
  if (pid_ <= 0) return false;
  if (reaped_) return true;
  pollfd p{pidFd_, POLLIN, 0};
  if (::poll(&p, 1, ms) <= 0) return false;
  reaped_ = ::waitpid(pid_, &status_, 0) == pid_;
  return reaped_;
}

bool DoorProcess::ExitedWith(int code) const { return reaped_ && WIFEXITED(status_) && WEXITSTATUS(status_) == code; }

void DoorProcess::Signal(int sig) const {
  if (pid_ > 0 && !reaped_) ::kill(pid_, sig);
}

std::string DoorProcess::Describe() const {
  std::string s;
  if (pid_ <= 0) {
    s = "the door did not start";
  } else if (!reaped_) {
    s = "the door is still running";
  } else if (WIFEXITED(status_)) {
    s = "the door exited with " + std::to_string(WEXITSTATUS(status_));
  } else if (WIFSIGNALED(status_)) {
    s = "the door was killed by signal " + std::to_string(WTERMSIG(status_));
  }
  std::string err = StandardError();
  if (!err.empty()) s += "; its standard error:\n" + err;
  return s;
}

std::string DoorProcess::StandardError() const {
  std::ifstream in(stderrPath_);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// ---------------------------------------------------------------- caller

CallerEnd::CallerEnd(int readFd, int writeFd, const DoorProcess* door)
    : fd_(readFd), writeFd_(writeFd), door_(door) {}

bool CallerEnd::ReadOnce(int ms) {
  if (lineClosed_) return false;
  pollfd p[2] = {{fd_, POLLIN, 0}, {door_ ? door_->EndFd() : -1, POLLIN, 0}};
  int r = ::poll(p, 2, ms);
  if (r < 0 && errno == EINTR) return true;
  if (r <= 0) return true;
  if (p[0].revents) {
    char buf[4096];
    ssize_t got = ::read(fd_, buf, sizeof buf);
    if (got > 0) {
      Take(buf, static_cast<size_t>(got));
      return true;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    // End of the connection, or EIO from a pty nobody holds any more.
    lineClosed_ = true;
    return false;
  }
  // The door has ended and its line holds nothing more.
  return false;
}

::testing::AssertionResult CallerEnd::WaitFor(std::string_view text, int ms) { return WaitForAny({text}, nullptr, ms); }

::testing::AssertionResult CallerEnd::WaitForEither(std::string_view first, std::string_view second, int* which,
                                                    int ms) {
  return WaitForAny({first, second}, which, ms);
}

::testing::AssertionResult CallerEnd::WaitForAny(const std::vector<std::string_view>& texts, int* which, int ms) {
  auto deadline = SteadyClock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    // The one that starts earliest, so a later prompt is not taken for the
    // answer to an earlier one.
    size_t best = std::string::npos;
    size_t bestAt = std::string::npos;
    for (size_t i = 0; i < texts.size(); ++i) {
      size_t at = text_.find(texts[i], from_);
      if (at < bestAt) {
        best = i;
        bestAt = at;
      }
    }
    if (best != std::string::npos) {
      segment_ = text_.substr(from_, bestAt - from_);
      from_ = bestAt + texts[best].size();
      if (which) *which = static_cast<int>(best);
      return ::testing::AssertionSuccess();
    }
    long long left = MsLeft(deadline);
    if (left == 0 || !ReadOnce(static_cast<int>(left))) break;
  }
  auto failure = ::testing::AssertionFailure();
  for (size_t i = 0; i < texts.size(); ++i) failure << (i ? " or \"" : "\"") << Printable(texts[i]) << "\"";
  failure << " did not come within " << ms << " ms";
  if (lineClosed_) failure << " (the line closed)";
  if (door_) failure << " (" << door_->Describe() << ")";
  return failure << "; the caller's screen ends:\n" << Tail();
}

::testing::AssertionResult CallerEnd::ReadToEnd(int ms) {
  auto deadline = SteadyClock::now() + std::chrono::milliseconds(ms);
  while (ReadOnce(static_cast<int>(MsLeft(deadline)))) {
    if (MsLeft(deadline) == 0) {
      return ::testing::AssertionFailure() << "the line did not end within " << ms << " ms; the caller's screen ends:\n"
                                           << Tail();
    }
  }
  // The door is gone: whatever it left in the line is there to read now.
  if (!lineClosed_) {
    pollfd p{fd_, POLLIN, 0};
    char buf[4096];
    while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
      ssize_t got = ::read(fd_, buf, sizeof buf);
      if (got <= 0) break;
      Take(buf, static_cast<size_t>(got));
    }
  }
  return ::testing::AssertionSuccess();
}

void CallerEnd::WriteRaw(std::string_view bytes) {
  while (!bytes.empty()) {
    pollfd p{writeFd_, POLLOUT, 0};
    if (::poll(&p, 1, 2000) <= 0) {
      ADD_FAILURE() << "the door's line takes no more keys";
      return;
    }
    ssize_t put = ::send(writeFd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (put < 0 && errno == ENOTSOCK) put = ::write(writeFd_, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      ADD_FAILURE() << "typing on the caller's end failed: " << std::strerror(errno);
      return;
    }
    bytes.remove_prefix(static_cast<size_t>(put));
  }
}

std::string CallerEnd::Tail(size_t n) const {
  size_t from = text_.size() > n ? text_.size() - n : 0;
  return Printable(std::string_view(text_).substr(from));
}

// ---------------------------------------------------------------- telnet

namespace {

// A client in character mode: it lets the server echo and suppress
// go-ahead, suppresses go-ahead itself, and takes 8-bit text.
const telnet_telopt_t kClientOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

}  // namespace

TelnetCaller::TelnetCaller(int fd, const DoorProcess* door) : CallerEnd(fd, door) {
  telnet_ = telnet_init(kClientOptions, &TelnetCaller::OnEvent, 0, this);
  if (!telnet_) throw std::runtime_error("telnet_init failed");
}

TelnetCaller::~TelnetCaller() { telnet_free(telnet_); }

void TelnetCaller::Type(std::string_view keys) { telnet_send(telnet_, keys.data(), keys.size()); }
void TelnetCaller::Command(unsigned char cmd) { telnet_iac(telnet_, cmd); }
void TelnetCaller::Negotiate(unsigned char cmd, unsigned char option) { telnet_negotiate(telnet_, cmd, option); }
void TelnetCaller::Subnegotiate(unsigned char option, std::string_view payload) {
  telnet_subnegotiation(telnet_, option, payload.data(), payload.size());
}

void TelnetCaller::Take(const char* data, size_t n) {
  wire_.append(data, n);
  telnet_recv(telnet_, data, n);
}

void TelnetCaller::OnEvent(telnet_t*, telnet_event_t* ev, void* self) {
  auto* caller = static_cast<TelnetCaller*>(self);
  switch (ev->type) {
    case TELNET_EV_DATA:
      caller->text_.append(ev->data.buffer, ev->data.size);
      break;
    case TELNET_EV_SEND:
      caller->WriteRaw(std::string_view(ev->data.buffer, ev->data.size));
      break;
    case TELNET_EV_ERROR:
      ADD_FAILURE() << "the door broke the telnet protocol: " << ev->error.msg;
      break;
    default:
      break;
  }
}

int TelnetCaller::Negotiations(unsigned char cmd, unsigned char option) const {
  // Read off the wire, since libtelnet reports only the ones that change
  // an option's state.
  int count = 0;
  const auto* w = reinterpret_cast<const unsigned char*>(wire_.data());
  size_t n = wire_.size();
  for (size_t i = 0; i < n; ++i) {
    if (w[i] != TELNET_IAC || i + 1 >= n) continue;
    unsigned char c = w[++i];
    if (c >= TELNET_WILL && c <= TELNET_DONT && i + 1 < n) {
      if (c == cmd && w[i + 1] == option) ++count;
      ++i;
    } else if (c == TELNET_SB) {
      while (i + 1 < n && !(w[i] == TELNET_IAC && w[i + 1] == TELNET_SE)) ++i;
    }
  }
  return count;
}

// ---------------------------------------------------------------- socket

LoopbackConnection::LoopbackConnection() {
  Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener.get(), 1) != 0 ||
      ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  caller = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (::connect(caller.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    throw std::runtime_error("cannot connect to the door's port");
  // A client sends each key at once.
  int one = 1;
  ::setsockopt(caller.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  door = Fd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (door.get() < 0) throw std::runtime_error("accept failed");
}

}  // namespace gravlok::testing
