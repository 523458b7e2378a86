#include "support/failing_file.h"

#include <algorithm>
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

void FailingCalls::FillDiskAfter(size_t bytes) { room_ = bytes; }

void FailingCalls::Disarm() {
  armed_ = false;
  room_.reset();
}

bool FailingCalls::Fails(Kind kind) {
  if (!armed_ || kind != kind_) return false;
  ++seen_;
  if (seen_ < n_ || (seen_ > n_ && !andAfter_)) return false;
  ++failures_;
  errno = err_;
  return true;
}

size_t FailingCalls::Room(size_t n) {
  if (!room_) return n;
  if (*room_ == 0) errno = ENOSPC;
  return std::min(n, *room_);
}

void FailingCalls::Took(ssize_t put) {
  if (room_ && put > 0) *room_ -= static_cast<size_t>(put);
}

int FailingCalls::Open(const char* path, int flags, mode_t mode) {
  return Fails(Kind::kOpen) ? -1 : FileCalls::Open(path, flags, mode);
}

ssize_t FailingCalls::Pread(int fd, void* buf, size_t n, off_t at) {
  return Fails(Of(fd, Kind::kRead)) ? -1 : FileCalls::Pread(fd, buf, n, at);
}

ssize_t FailingCalls::Pwrite(int fd, const void* buf, size_t n, off_t at) {
  if (Fails(Of(fd, Kind::kWrite))) return -1;
  size_t fits = Room(n);
  if (fits == 0 && n > 0) return -1;
  ssize_t put = FileCalls::Pwrite(fd, buf, fits, at);
  Took(put);
  return put;
}

ssize_t FailingCalls::Read(int fd, void* buf, size_t n) {
  return Fails(Kind::kRead) ? -1 : FileCalls::Read(fd, buf, n);
}

ssize_t FailingCalls::Write(int fd, const void* buf, size_t n) {
  if (Fails(Kind::kWrite)) return -1;
  size_t fits = Room(n);
  if (fits == 0 && n > 0) return -1;
  ssize_t put = FileCalls::Write(fd, buf, fits);
  Took(put);
  return put;
}

int FailingCalls::Fsync(int fd) { return Fails(Kind::kSync) ? -1 : FileCalls::Fsync(fd); }

int FailingCalls::Rename(const char* from, const char* to) {
  return Fails(Kind::kRename) ? -1 : FileCalls::Rename(from, to);
}

int FailingCalls::Stat(const char* path, struct stat* st) {
  return Fails(Kind::kOpen) ? -1 : FileCalls::Stat(path, st);
}

int FailingCalls::Ftruncate(int fd, off_t length) {
  return Fails(Of(fd, Kind::kTruncate)) ? -1 : FileCalls::Ftruncate(fd, length);
}

static_assert(static_cast<int>(FileOp::kFolder) == static_cast<int>(FailingCalls::Kind::kFolder),
              "one kind for each operation of the in-memory files");

int FailingCalls::Fault(FileOp op) { return Fails(static_cast<Kind>(op)) ? err_ : 0; }

int FailingCalls::Lstat(const char* path, struct stat* st) {
  return Fails(Kind::kOpen) ? -1 : FileCalls::Lstat(path, st);
}

int FailingCalls::Flock(int fd, int op) {
  lockFds_.insert(fd);
  return Fails(Kind::kLock) ? -1 : FileCalls::Flock(fd, op);
}

int FailingCalls::Close(int fd) {
  lockFds_.erase(fd);
  return FileCalls::Close(fd);
}

int FailingCalls::ListDir(const char* path, std::vector<std::string>* names) {
  return Fails(Kind::kList) ? -1 : FileCalls::ListDir(path, names);
}

int FailingCalls::Mkdir(const char* path, mode_t mode) {
  return Fails(Kind::kFolder) ? -1 : FileCalls::Mkdir(path, mode);
}

}  // namespace gravlok::testing
