// A real program run under ptrace, stopped before each of its system calls
// that writes to a folder (write, pwrite, fsync, fdatasync, ftruncate,
// rename, unlink and their kin on a file of the folder, or on the folder
// itself) and before each wait (poll, select, sleeps), so a test can look
// at the folder, answer the program, or kill it just before the call runs.
// The program needs no hook of its own.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace gravlok::testing {

class TracedRun {
 public:
  enum class Stop { kWrite, kWait, kEnded };

  // path with args, in folder dir (its working directory), standard input
  // and output from in and out (-1 for /dev/null), standard error to
  // /dev/null. folder is the one whose writes stop it (dir when empty).
  TracedRun(const std::string& path, const std::vector<std::string>& args, const std::string& dir, int in = -1,
            int out = -1, const std::string& folder = "");
  ~TracedRun();
  TracedRun(const TracedRun&) = delete;
  TracedRun& operator=(const TracedRun&) = delete;

  bool Started() const { return pid_ > 0; }
  // Lets it run to its next stop; *what names a write ("fsync map.dat").
  Stop Next(std::string* what = nullptr);
  // SIGKILL now, before the call it is stopped at runs; reaped.
  void Kill();
  // A signal it gets as it goes on.
  void Signal(int sig);
  // How it ended (a wait status), once Next said kEnded.
  int Status() const { return status_; }
  bool ExitedWith(int code) const;

 private:
  bool InFolder(const std::string& path) const;
  std::string FdPath(long fd) const;
  std::string PathArg(long dirfd, unsigned long address) const;

  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = 0;
  int pendingSignal_ = 0;
  std::string folder_;
};

}  // namespace gravlok::testing
