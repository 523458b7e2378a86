#include "support/failing_file.h"

#include <cerrno>
#include <stdexcept>

namespace gravlok::testing {

void FailingCalls::Arm(Kind kind, int n, int err, bool andAfter) {
  if (n < 1 || err == 0) throw std::invalid_argument("a fault needs a call number from 1 and an errno");
  armed_ = true;
  kind_ = kind;
  n_ = n;
  err_ = err;
  andAfter_ = andAfter;
  seen_ = 0;
  failures_ = 0;
}

void FailingCalls::Disarm() { armed_ = false; }

bool FailingCalls::Fails(Kind kind) {
  if (!armed_ || kind != kind_) return false;
  ++seen_;
  if (seen_ < n_ || (seen_ > n_ && !andAfter_)) return false;
  ++failures_;
  errno = err_;
  return true;
}

int FailingCalls::Open(const char* path, int flags, mode_t mode) {
  return Fails(Kind::kOpen) ? -1 : FileCalls::Open(path, flags, mode);
}

ssize_t FailingCalls::Pread(int fd, void* buf, size_t n, off_t at) {
  return Fails(Kind::kRead) ? -1 : FileCalls::Pread(fd, buf, n, at);
}

ssize_t FailingCalls::Pwrite(int fd, const void* buf, size_t n, off_t at) {
  return Fails(Kind::kWrite) ? -1 : FileCalls::Pwrite(fd, buf, n, at);
}

ssize_t FailingCalls::Read(int fd, void* buf, size_t n) {
  return Fails(Kind::kRead) ? -1 : FileCalls::Read(fd, buf, n);
}

ssize_t FailingCalls::Write(int fd, const void* buf, size_t n) {
  return Fails(Kind::kWrite) ? -1 : FileCalls::Write(fd, buf, n);
}

int FailingCalls::Fsync(int fd) { return Fails(Kind::kSync) ? -1 : FileCalls::Fsync(fd); }

int FailingCalls::Ftruncate(int fd, off_t length) {
  return Fails(Kind::kWrite) ? -1 : FileCalls::Ftruncate(fd, length);
}

int FailingCalls::Rename(const char* from, const char* to) {
  return Fails(Kind::kRename) ? -1 : FileCalls::Rename(from, to);
}

}  // namespace gravlok::testing
