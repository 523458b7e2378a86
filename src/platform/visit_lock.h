// The world's lock: a kernel lock on gravlok.lck in the game directory, held
// for the whole visit by a visit that keeps the world alone, and for one
// command at a time by visits that share it. The kernel drops it when the
// holding process ends however it ends, so a crashed visit never leaves a
// stale lock behind. A holder for the whole visit names its node in the
// file, so a refused caller can be told who is playing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"

namespace gravlok {

struct VisitLockAttempt;
struct VisitLockPlace;

inline constexpr const char* kVisitLockFile = "gravlok.lck";

// A held visit lock; move-only. Released by Release() or on destruction.
class VisitLock {
 public:
  VisitLock() = default;
  ~VisitLock();
  VisitLock(VisitLock&& other) noexcept;
  VisitLock& operator=(VisitLock&& other) noexcept;
  VisitLock(const VisitLock&) = delete;
  VisitLock& operator=(const VisitLock&) = delete;

  bool Held() const { return file_ != nullptr; }
  // A shared lock, taken by a reader: many may hold it together, and no
  // visit starts while one does.
  bool Shared() const { return shared_; }
  // Clears the holder's node from the file (a visit's lock only) and drops
  // the lock; a no-op when nothing is held.
  void Release();

 private:
  friend VisitLockAttempt TryLockVisit(const VisitLockPlace& place, int node);
  friend VisitLockAttempt TryLockVisitShared(const VisitLockPlace& place);
  VisitLock(std::unique_ptr<LockFile> file, bool shared) : file_(std::move(file)), shared_(shared) {}
  std::unique_ptr<LockFile> file_;
  bool shared_ = false;
};

enum class VisitLockOutcome {
  Acquired,  // lock holds the lock
  Busy,      // another visit holds it; holderNode names its node
  Failed,    // the lock file could not be opened or locked; see error/message
};

struct VisitLockAttempt {
  VisitLockOutcome outcome = VisitLockOutcome::Failed;
  VisitLock lock;
  int holderNode = 0;   // Busy: the node playing now, 0 when unknown
  int error = 0;        // Failed: the errno of the failing call
  std::string message;  // Failed: one line for the caller or the sysop

  bool Acquired() const { return outcome == VisitLockOutcome::Acquired; }
};

// Where the lock is taken: the game directory's files, the directory as
// the messages name it, and the clock its waits are measured and slept on.
struct VisitLockPlace {
  FileSystem& files;
  std::string dir;
  Clock& clock;
};

// Visits that share the world each hold a lock of their own node,
// gravlok.N.lck, for their whole life.
std::string NodeLockName(int node);
// The nodes that have such a file in the directory.
std::vector<int> NodeLockFiles(FileSystem& files);
// The node of a live visit that shares the world, 0 when none runs: whoever
// would hold the world for longer than a unit waits for them all to end.
// Any node but except.
int LiveNode(FileSystem& files, int except = 0);

// A node's file names its caller in "name NAME" and, once he has a record,
// "player P" lines; a line cut short says nothing. *player stays as it is
// when no line gives one.
void ParseNodeNote(const std::string& text, std::string* name, int16_t* player);
// The most of a node's note that is read.
inline constexpr size_t kNodeNoteBytes = 128;

// A node's file as anyone may read it: whether its visit runs, and whom it
// names. A file that names nobody and whose lock nobody holds is a node
// that ended cleanly; one that names a caller is a visit that was killed.
struct NodeNote {
  int node = 0;
  bool live = false;
  std::string name;
  int16_t player = -1;
};
// Every node's file but those of nodes that ended cleanly, read without
// taking any of them: the files are opened for reading only.
std::vector<NodeNote> ReadNodeNotes(FileSystem& files);

// The node a held lock file names ("node N"), 0 when it names none.
int LockHolderNode(LockFile& file);

// Takes the lock for node without waiting for the holder to leave; only a
// busy lock that names no holder is tried again, for up to a quarter of a
// second.
VisitLockAttempt TryLockVisit(const VisitLockPlace& place, int node);
// The same in the directory dir of the local disk, on the machine's clock.
VisitLockAttempt TryLockVisit(const std::string& dir, int node);

// A shared lock for a program that only reads the world: no visit starts
// while it is held, and readers do not keep each other out. The lock file
// is opened for reading only and never created, so a world the user may
// not write can still be read; Failed when it cannot be opened (error is
// ENOENT when there is none), Busy while a visit is in progress. It is
// tried once; a visit keeps the lock for its whole length.
VisitLockAttempt TryLockVisitShared(const VisitLockPlace& place);
VisitLockAttempt TryLockVisitShared(const std::string& dir);

// Takes the lock, waiting up to seconds for the holder to leave. It tries
// again every 150 ms and sleeps in between, so it takes the lock at most that
// long after the holder leaves. seconds <= 0 tries once. Any failure other
// than a busy lock returns at once.
VisitLockAttempt LockVisitWaiting(const VisitLockPlace& place, int node, int seconds);
VisitLockAttempt LockVisitWaiting(const std::string& dir, int node, int seconds);

}  // namespace gravlok
