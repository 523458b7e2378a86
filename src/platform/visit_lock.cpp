// The lock itself is the file seam's (flock on the local disk): whole-file,
// owned by the open, carried by Linux NFS clients to the server, so nodes on
// two machines sharing the game directory still keep each other out.

#include "platform/visit_lock.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/stop_signal.h"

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

int ReadHolder(LockFile& file) {
  std::string text = file.ReadNote(32);
  return ParseHolder(text.data(), text.size());
}

// Best effort: a holder whose node could not be written still holds the lock;
// a refused caller is then told only that someone is playing.
void WriteHolder(LockFile& file, int node) {
  char text[32];
  int n = std::snprintf(text, sizeof text, "node %d\n", node);
  if (n <= 0) return;
  (void)file.WriteNote(std::string_view(text, static_cast<size_t>(n)));
}

std::string LockPath(const std::string& dir) { return (dir.empty() ? std::string(".") : dir) + "/" + kVisitLockFile; }

}  // namespace

int LockHolderNode(LockFile& file) { return ReadHolder(file); }

namespace {

constexpr std::string_view kNodePrefix = "gravlok.";
constexpr std::string_view kNodeSuffix = ".lck";

// The node of a node lock's file name, 0 for any other name.
int NodeOfName(std::string_view name) {
  if (name.size() <= kNodePrefix.size() + kNodeSuffix.size()) return 0;
  if (name.substr(0, kNodePrefix.size()) != kNodePrefix) return 0;
  if (name.substr(name.size() - kNodeSuffix.size()) != kNodeSuffix) return 0;
  std::string_view digits = name.substr(kNodePrefix.size(), name.size() - kNodePrefix.size() - kNodeSuffix.size());
  if (digits.size() > 4) return 0;
  int node = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    node = node * 10 + (c - '0');
  }
  return node;
}

}  // namespace

std::string NodeLockName(int node) {
  return std::string(kNodePrefix) + std::to_string(node) + std::string(kNodeSuffix);
}

std::vector<int> NodeLockFiles(FileSystem& files) {
  std::vector<std::string> names;
  std::vector<int> nodes;
  if (files.List("", &names) != 0) return nodes;
  for (const std::string& n : names)
    if (int node = NodeOfName(n); node > 0) nodes.push_back(node);
  return nodes;
}

int LiveNode(FileSystem& files, int except) {
  for (int node : NodeLockFiles(files)) {
    if (node == except) continue;
    int err = 0;
    std::unique_ptr<LockFile> f = files.OpenLock(NodeLockName(node), &err, LockOpen::kReadOnly);
    if (f && f->Lock(LockMode::kShared, false) == EWOULDBLOCK) return node;
  }
  return 0;
}

void ParseNodeNote(const std::string& text, std::string* name, int16_t* player) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    std::string_view line(text.data() + at, end - at);
    if (line.substr(0, 5) == "name ") {
      *name = std::string(line.substr(5));
    } else if (line.substr(0, 7) == "player ") {
      int p = 0;
      bool digits = line.size() > 7;
      for (char c : line.substr(7)) {
        if (c < '0' || c > '9' || p > 3276) digits = false;
        if (digits) p = p * 10 + (c - '0');
      }
      if (digits && p <= 32767) *player = static_cast<int16_t>(p);
    }
    at = end + 1;
  }
}

std::vector<NodeNote> ReadNodeNotes(FileSystem& files) {
  std::vector<NodeNote> notes;
  for (int node : NodeLockFiles(files)) {
    int err = 0;
    std::unique_ptr<LockFile> f = files.OpenLock(NodeLockName(node), &err, LockOpen::kReadOnly);
    if (!f) continue;
    NodeNote n;
    n.node = node;
    int e = f->Lock(LockMode::kShared, false);
    if (e != 0 && e != EWOULDBLOCK) continue;
    n.live = e == EWOULDBLOCK;
    ParseNodeNote(f->ReadNote(kNodeNoteBytes), &n.name, &n.player);
    if (!n.live) f->Unlock();
    if (!n.live && n.name.empty()) continue;
    notes.push_back(std::move(n));
  }
  return notes;
}

VisitLock::~VisitLock() { Release(); }

VisitLock::VisitLock(VisitLock&& other) noexcept
    : file_(std::move(other.file_)), shared_(std::exchange(other.shared_, false)) {}

VisitLock& VisitLock::operator=(VisitLock&& other) noexcept {
  if (this != &other) {
    Release();
    file_ = std::move(other.file_);
    shared_ = std::exchange(other.shared_, false);
  }
  return *this;
}

void VisitLock::Release() {
  if (!file_) return;
  std::unique_ptr<LockFile> file = std::move(file_);
  // Cleared while still held, so nobody reads our node after we left. A
  // reader named nobody and may not write the file.
  if (!std::exchange(shared_, false)) (void)file->WriteNote("");
  file->Unlock();
}

VisitLockAttempt TryLockVisit(const VisitLockPlace& place, int node) {
  const std::string path = LockPath(place.dir);
  int err = 0;
  std::unique_ptr<LockFile> file = place.files.OpenLock(kVisitLockFile, &err);
  if (!file) return FailedAttempt(err, "open", path);

  // The holder names its node only once it has the lock and clears it
  // before it lets go, so a caller who comes in at either moment finds no
  // node; two nodes started together meet that often. He tries again for a
  // little while: by then the holder has named itself, or has gone and he
  // gets in.
  constexpr int kTries = 50;
  constexpr int kNapMs = 5;  // 50 naps of 5 ms: a quarter second at most
  for (int tries = 1;; ++tries) {
    int error = file->Lock(LockMode::kExclusive, false);
    if (error == 0) break;
    VisitLockAttempt a;
    if (error != EWOULDBLOCK) {
      a = FailedAttempt(error, "lock", path);
    } else {
      a.outcome = VisitLockOutcome::Busy;
      a.holderNode = ReadHolder(*file);
      if (a.holderNode == 0 && tries < kTries) {
        place.clock.Sleep(kNapMs);
        continue;
      }
    }
    return a;
  }

  WriteHolder(*file, node);
  VisitLockAttempt a;
  a.outcome = VisitLockOutcome::Acquired;
  a.lock = VisitLock(std::move(file), false);
  return a;
}

VisitLockAttempt TryLockVisitShared(const VisitLockPlace& place) {
  const std::string path = LockPath(place.dir);
  int err = 0;
  std::unique_ptr<LockFile> file = place.files.OpenLock(kVisitLockFile, &err, LockOpen::kReadOnly);
  if (!file) return FailedAttempt(err, "open", path);
  int error = file->Lock(LockMode::kShared, false);
  VisitLockAttempt a;
  if (error == EWOULDBLOCK) {
    a.outcome = VisitLockOutcome::Busy;
    a.holderNode = ReadHolder(*file);
  } else if (error != 0) {
    a = FailedAttempt(error, "lock", path);
  } else {
    a.outcome = VisitLockOutcome::Acquired;
    a.lock = VisitLock(std::move(file), true);
  }
  return a;
}

VisitLockAttempt TryLockVisitShared(const std::string& dir) {
  PosixFileSystem files(dir);
  return TryLockVisitShared(VisitLockPlace{files, dir, MachineClock()});
}

VisitLockAttempt TryLockVisit(const std::string& dir, int node) {
  PosixFileSystem files(dir);
  return TryLockVisit(VisitLockPlace{files, dir, MachineClock()}, node);
}

VisitLockAttempt LockVisitWaiting(const VisitLockPlace& place, int node, int seconds) {
  using namespace std::chrono;
  const steady_clock::time_point deadline = place.clock.Monotonic() + std::chrono::seconds(seconds > 0 ? seconds : 0);
  for (;;) {
    VisitLockAttempt a = TryLockVisit(place, node);
    if (a.outcome != VisitLockOutcome::Busy) return a;
    steady_clock::time_point now = place.clock.Monotonic();
    // A stop signal cuts the clock's naps short; the wait ends with it
    // rather than trying again at once until the time is up.
    if (now >= deadline || StopSignalArrived()) return a;
    auto left = ceil<milliseconds>(deadline - now).count();
    place.clock.Sleep(static_cast<int>(std::min<long long>(left, kRetryMs)));
  }
}

VisitLockAttempt LockVisitWaiting(const std::string& dir, int node, int seconds) {
  PosixFileSystem files(dir);
  return LockVisitWaiting(VisitLockPlace{files, dir, MachineClock()}, node, seconds);
}

}  // namespace gravlok
