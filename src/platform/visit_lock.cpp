// The lock is flock() rather than an OFD fcntl lock: a whole-file lock is all
// we need, it takes no byte range to get right, it works on every Linux and
// BSD kernel (OFD locks came with Linux 3.15), and Linux NFS clients carry it
// to the server as a whole-file lock, so nodes on two machines sharing the
// game directory still keep each other out. Like an OFD lock it belongs to
// the open file description: closing some other descriptor of the same file
// does not drop it (as it would a classic fcntl lock), and two opens in one
// process exclude each other.

#include "platform/visit_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <utility>

namespace gravlok {

namespace {

constexpr int kRetryMs = 150;

VisitLockAttempt FailedAttempt(int error, const char* what, const std::string& path) {
  VisitLockAttempt a;
  a.outcome = VisitLockOutcome::Failed;
  a.error = error;
  a.message = std::string("cannot ") + what + " " + path + ": " + std::generic_category().message(error);
  return a;
}

// "node N" (a newline may follow); anything else is unknown.
int ParseHolder(const char* text, size_t size) {
  static constexpr char kPrefix[] = "node ";
  constexpr size_t kPrefixSize = sizeof(kPrefix) - 1;
  if (size <= kPrefixSize) return 0;
  for (size_t i = 0; i < kPrefixSize; ++i) {
    if (text[i] != kPrefix[i]) return 0;
  }
  int node = 0;
  size_t i = kPrefixSize;
  for (; i < size && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (i - kPrefixSize >= 9) return 0;  // more digits than any node has
    node = node * 10 + (text[i] - '0');
  }
  if (i == kPrefixSize) return 0;
  if (i < size && !(text[i] == '\n' && i + 1 == size)) return 0;
  return node;
}

int ReadHolder(int fd) {
  char text[32];
  ssize_t got;
  do {
    got = ::pread(fd, text, sizeof text, 0);
  } while (got < 0 && errno == EINTR);
  return got > 0 ? ParseHolder(text, static_cast<size_t>(got)) : 0;
}

// Best effort: a holder whose node could not be written still holds the lock;
// a refused caller is then told only that someone is playing.
void WriteHolder(int fd, int node) {
  if (::ftruncate(fd, 0) != 0) return;
  char text[32];
  int n = std::snprintf(text, sizeof text, "node %d\n", node);
  if (n <= 0) return;
  ssize_t put;
  do {
    put = ::pwrite(fd, text, static_cast<size_t>(n), 0);
  } while (put < 0 && errno == EINTR);
}

}  // namespace

VisitLock::~VisitLock() { Release(); }

VisitLock::VisitLock(VisitLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), shared_(std::exchange(other.shared_, false)) {}

VisitLock& VisitLock::operator=(VisitLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = std::exchange(other.fd_, -1);
    shared_ = std::exchange(other.shared_, false);
  }
  return *this;
}

void VisitLock::Release() {
  if (fd_ < 0) return;
  int fd = std::exchange(fd_, -1);
  // Cleared while still held, so nobody reads our node after we left. A
  // reader named nobody and may not write the file.
  if (!std::exchange(shared_, false)) (void)::ftruncate(fd, 0);
  // Unlocked explicitly: a forked child sharing the descriptor would keep the
  // lock past our close.
  ::flock(fd, LOCK_UN);
  ::close(fd);
}

VisitLockAttempt TryLockVisit(const std::string& dir, int node) {
  std::string path = (dir.empty() ? std::string(".") : dir) + "/" + kVisitLockFile;
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return FailedAttempt(errno, "open", path);
  // Only a plain file can be the lock: a FIFO or a device in its place is
  // refused rather than written to.
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return FailedAttempt(EACCES, "open", path);
  }

  // The holder names its node only once it has the lock and clears it
  // before it lets go, so a caller who comes in at either moment finds no
  // node; two nodes started together meet that often. He tries again for a
  // little while: by then the holder has named itself, or has gone and he
  // gets in.
  constexpr int kTries = 50;
  constexpr long kNapNs = 5'000'000;  // 50 naps of 5 ms: a quarter second at most
  for (int tries = 1;; ++tries) {
    int rc;
    do {
      rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) break;
    int error = errno;
    VisitLockAttempt a;
    if (error != EWOULDBLOCK && error != EAGAIN) {
      a = FailedAttempt(error, "lock", path);
    } else {
      a.outcome = VisitLockOutcome::Busy;
      a.holderNode = ReadHolder(fd);
      if (a.holderNode == 0 && tries < kTries) {
        timespec nap{0, kNapNs};
        ::nanosleep(&nap, nullptr);
        continue;
      }
    }
    ::close(fd);
    return a;
  }

  WriteHolder(fd, node);
  VisitLockAttempt a;
  a.outcome = VisitLockOutcome::Acquired;
  a.lock = VisitLock(fd, false);
  return a;
}

VisitLockAttempt TryLockVisitShared(const std::string& dir) {
  std::string path = (dir.empty() ? std::string(".") : dir) + "/" + kVisitLockFile;
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return FailedAttempt(errno, "open", path);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return FailedAttempt(EACCES, "open", path);
  }
  int rc;
  do {
    rc = ::flock(fd, LOCK_SH | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  VisitLockAttempt a;
  if (rc != 0) {
    int error = errno;
    if (error != EWOULDBLOCK && error != EAGAIN) {
      a = FailedAttempt(error, "lock", path);
    } else {
      a.outcome = VisitLockOutcome::Busy;
      a.holderNode = ReadHolder(fd);
    }
    ::close(fd);
    return a;
  }
  a.outcome = VisitLockOutcome::Acquired;
  a.lock = VisitLock(fd, true);
  return a;
}

VisitLockAttempt LockVisitWaiting(const std::string& dir, int node, int seconds) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds > 0 ? seconds : 0);
  for (;;) {
    VisitLockAttempt a = TryLockVisit(dir, node);
    if (a.outcome != VisitLockOutcome::Busy) return a;
    Clock::time_point now = Clock::now();
    if (now >= deadline) return a;
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now);
    auto nap = std::min<std::chrono::nanoseconds>(left, std::chrono::milliseconds(kRetryMs));
    timespec ts{static_cast<time_t>(nap.count() / 1000000000), static_cast<long>(nap.count() % 1000000000)};
    // An interrupted nap just means an earlier try.
    ::nanosleep(&ts, nullptr);
  }
}

}  // namespace gravlok
