#include "support/syscall_tracer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <filesystem>

#include "support/door_process.h"

namespace gravlok::testing {

namespace {

namespace fs = std::filesystem;

std::string ReadLink(const std::string& path) {
  char buf[PATH_MAX];
  ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

std::string Real(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::canonical(path, ec);
  return ec ? fs::absolute(path).lexically_normal().string() : p.string();
}

}  // namespace

TracedRun::TracedRun(const std::string& path, const std::vector<std::string>& args, const std::string& dir, int in,
                     int out, const std::string& folder)
    : folder_(Real(folder.empty() ? dir : folder)) {
  std::vector<char*> argv;
  std::string program = path;
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The leak checker of a sanitized build traces the program itself at its
  // exit, which a traced program cannot: it is left out.
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).rfind("ASAN_OPTIONS=", 0) != 0) environment.emplace_back(*e);
  const char* asan = std::getenv("ASAN_OPTIONS");
  environment.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "detect_leaks=0");
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) return;
  if (pid_ == 0) {
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(in >= 0 ? in : null, 0);
    ::dup2(out >= 0 ? out : null, 1);
    ::dup2(null, 2);
    ::syscall(SYS_close_range, 3U, ~0U, 0U);
    ::setsid();
    DefaultSignalsInChild();
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(125);
    ::raise(SIGSTOP);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(pid_, &status, 0) != pid_ || !WIFSTOPPED(status)) {
    ended_ = true;
    status_ = status;
    return;
  }
  ::ptrace(PTRACE_SETOPTIONS, pid_, nullptr,
           reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC));
}

TracedRun::~TracedRun() {
  if (pid_ > 0 && !ended_) Kill();
}

void TracedRun::Kill() {
  if (pid_ <= 0 || ended_) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) == pid_) {
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
  }
  ended_ = true;
  status_ = status;
}

void TracedRun::Signal(int sig) {
  if (pid_ > 0 && !ended_) ::kill(pid_, sig);
}

bool TracedRun::ExitedWith(int code) const { return ended_ && WIFEXITED(status_) && WEXITSTATUS(status_) == code; }

bool TracedRun::InFolder(const std::string& path) const {
  if (path.empty()) return false;
  fs::path p = fs::path(path).lexically_normal();
  return p.string() == folder_ || p.parent_path().string() == folder_;
}

std::string TracedRun::FdPath(long fd) const {
  return ReadLink("/proc/" + std::to_string(pid_) + "/fd/" + std::to_string(fd));
}

std::string TracedRun::PathArg(long dirfd, unsigned long address) const {
  std::string name;
  const std::string mem = "/proc/" + std::to_string(pid_) + "/mem";
  int fd = ::open(mem.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char c;
  while (name.size() < PATH_MAX && ::pread(fd, &c, 1, static_cast<off_t>(address + name.size())) == 1 && c != 0)
    name.push_back(c);
  ::close(fd);
  if (!name.empty() && name[0] == '/') return name;
  std::string base = dirfd == AT_FDCWD ? ReadLink("/proc/" + std::to_string(pid_) + "/cwd") : FdPath(dirfd);
  return base + "/" + name;
}

TracedRun::Stop TracedRun::Next(std::string* what) {
  if (pid_ <= 0 || ended_) return Stop::kEnded;
  for (;;) {
    int sig = pendingSignal_;
    pendingSignal_ = 0;
    if (::ptrace(PTRACE_SYSCALL, pid_, nullptr, reinterpret_cast<void*>(static_cast<long>(sig))) != 0 &&
        errno == ESRCH) {
      // Gone meanwhile: reaped below.
    }
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) {
      ended_ = true;
      return Stop::kEnded;
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      ended_ = true;
      status_ = status;
      return Stop::kEnded;
    }
    if (!WIFSTOPPED(status)) continue;
    const int stopSig = WSTOPSIG(status);
    if (stopSig != (SIGTRAP | 0x80)) {
      // An event stop goes on as it is; a signal is handed on.
      if (stopSig != SIGTRAP && (status >> 16) == 0) pendingSignal_ = stopSig;
      continue;
    }
    __ptrace_syscall_info info{};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid_, reinterpret_cast<void*>(sizeof info), &info) <= 0) continue;
    if (info.op != PTRACE_SYSCALL_INFO_ENTRY) continue;
    const long nr = static_cast<long>(info.entry.nr);
    const auto* a = info.entry.args;
    std::string path, call;
    switch (nr) {
      case SYS_poll:
      case SYS_ppoll:
      case SYS_select:
      case SYS_pselect6:
      case SYS_nanosleep:
      case SYS_clock_nanosleep:
      case SYS_epoll_wait:
      case SYS_epoll_pwait:
        return Stop::kWait;
      case SYS_write:
      case SYS_pwrite64:
      case SYS_writev:
      case SYS_pwritev:
        call = "write";
        path = FdPath(static_cast<long>(a[0]));
        break;
      case SYS_fsync:
      case SYS_fdatasync:
        call = "sync";
        path = FdPath(static_cast<long>(a[0]));
        break;
      case SYS_ftruncate:
        call = "truncate";
        path = FdPath(static_cast<long>(a[0]));
        break;
      case SYS_rename:
        call = "rename";
        path = PathArg(AT_FDCWD, a[0]);
        if (!InFolder(path)) path = PathArg(AT_FDCWD, a[1]);
        break;
      case SYS_renameat:
      case SYS_renameat2:
        call = "rename";
        path = PathArg(static_cast<long>(static_cast<int>(a[0])), a[1]);
        if (!InFolder(path)) path = PathArg(static_cast<long>(static_cast<int>(a[2])), a[3]);
        break;
      case SYS_unlink:
        call = "unlink";
        path = PathArg(AT_FDCWD, a[0]);
        break;
      case SYS_unlinkat:
        call = "unlink";
        path = PathArg(static_cast<long>(static_cast<int>(a[0])), a[1]);
        break;
      default:
        continue;
    }
    if (!InFolder(path)) continue;
    if (what) *what = call + " " + fs::path(path).filename().string();
    return Stop::kWrite;
  }
}

}  // namespace gravlok::testing
