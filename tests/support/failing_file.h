// File calls that fail on purpose: the n-th call of one kind, counted from
// the moment the fault is armed, fails with a chosen errno, and with
// andAfter so does every later call of that kind, as on a full disk. Every
// other call goes to the system. Disarmed, nothing fails.
#pragma once

#include "platform/file_calls.h"

namespace gravlok::testing {

class FailingCalls : public FileCalls {
 public:
  // open; pread and read; pwrite, write and ftruncate; fsync; rename.
  enum class Kind { kOpen, kRead, kWrite, kSync, kRename };

  // The n-th call of kind from now on (1 is the next one) fails with err.
  void Arm(Kind kind, int n, int err, bool andAfter = false);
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

 private:
  // Counts a call of kind; true (errno set) when it is to fail.
  bool Fails(Kind kind);

  bool armed_ = false;
  Kind kind_ = Kind::kOpen;
  int n_ = 0;
  int err_ = 0;
  bool andAfter_ = false;
  int seen_ = 0;
  int failures_ = 0;
};

}  // namespace gravlok::testing
