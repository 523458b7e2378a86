// File calls that fail on purpose: the n-th call of one kind, counted from
// the moment the fault is armed, fails with a chosen errno, and with
// andAfter so does every later call of that kind, as on a full disk. Every
// other call goes to the system. Disarmed, nothing fails.
#pragma once

#include <cstddef>
#include <optional>
#include <set>

#include "platform/file_calls.h"
#include "platform/files.h"

namespace gravlok::testing {

// The same faults serve the in-memory files (FileFaults), an operation
// there counting as the call of its kind.
class FailingCalls : public FileCalls, public FileFaults {
 public:
  // open, stat and lstat (a name looked up); pread and read; pwrite and
  // write; fsync (of a file or a folder); rename; ftruncate; flock and the
  // reads and writes of the holder's note in a file once flock was asked
  // for (a lock file's own calls); a folder's listing; mkdir.
  enum class Kind { kOpen, kRead, kWrite, kSync, kRename, kTruncate, kLock, kList, kFolder };

  // The n-th call of kind from now on (1 is the next one) fails with err.
  void Arm(Kind kind, int n, int err, bool andAfter = false);
  // From now on the disk takes only bytes more of pwrite and write: the
  // call that reaches the limit writes what fits and returns that short
  // count, and every later one fails with ENOSPC. Every byte written
  // counts, over old data or not. Kept apart from the armed fault, so the
  // two can meet: a disk filling up while an ftruncate fails.
  void FillDiskAfter(size_t bytes);
  // Disarms the fault and gives the disk its room back.
  void Disarm();
  // True once a call was made to fail since the last Arm.
  bool Fired() const { return failures_ > 0; }
  int Failures() const { return failures_; }
  // Calls of the armed kind since the last Arm, the failed ones included.
  int Seen() const { return seen_; }

  int Open(const char* path, int flags, mode_t mode) override;
  ssize_t Pread(int fd, void* buf, size_t n, off_t at) override;
  ssize_t Pwrite(int fd, const void* buf, size_t n, off_t at) override;
  ssize_t Read(int fd, void* buf, size_t n) override;
  ssize_t Write(int fd, const void* buf, size_t n) override;
  int Fsync(int fd) override;
  int Ftruncate(int fd, off_t length) override;
  int Rename(const char* from, const char* to) override;
  int Stat(const char* path, struct stat* st) override;
  int Fault(FileOp op) override;
  int Lstat(const char* path, struct stat* st) override;
  int Flock(int fd, int op) override;
  int Close(int fd) override;
  int ListDir(const char* path, std::vector<std::string>* names) override;
  int Mkdir(const char* path, mode_t mode) override;

 private:
  // The kind a read, write or truncation of fd counts as.
  Kind Of(int fd, Kind plain) const { return lockFds_.count(fd) ? Kind::kLock : plain; }

  // Counts a call of kind; true (errno set) when it is to fail.
  bool Fails(Kind kind);
  // How much of a write of n bytes the disk takes; 0 with errno set when
  // it is full.
  size_t Room(size_t n);
  void Took(ssize_t put);

  bool armed_ = false;
  Kind kind_ = Kind::kOpen;
  int n_ = 0;
  int err_ = 0;
  bool andAfter_ = false;
  int seen_ = 0;
  int failures_ = 0;
  std::optional<size_t> room_;
  std::set<int> lockFds_;
};

}  // namespace gravlok::testing
