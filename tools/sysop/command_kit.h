// What every command of gravlok-sysop is made of: its command line read one
// way, numbers read one way, the world's lock taken one way, the world's
// files opened one way, and one error that knows the exit code it ends in.
#pragma once

#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "files/courier_file.h"
#include "files/file_names.h"
#include "files/gang_file.h"
#include "files/journal.h"
#include "files/join_file.h"
#include "files/map_file.h"
#include "files/message_file.h"
#include "files/options_file.h"
#include "files/player_file.h"
#include "files/world_check.h"
#include "platform/clock.h"
#include "platform/exit.h"
#include "platform/file_calls.h"
#include "platform/files.h"
#include "platform/visit_lock.h"
#include "platform/visit_log.h"
#include "sysop/cli.h"
#include "sysop/world.h"

namespace gravlok {

inline constexpr const char* kSysopProgram = "gravlok-sysop";
// The longest --wait any command takes: a day.
inline constexpr int kMaxWaitSeconds = 24 * 60 * 60;
// The --wait line of a command's --help.
inline constexpr const char* kWaitHelp =
    "      --wait SECONDS  wait that long for a visit in progress to end (default: refuse)\n";

// ---------------------------------------------------------------- errors

// Why a command stops: a bad command line (exit 2, told with a pointer to
// the command's --help) or a failure (exit 1 as a rule; check says 2 when
// it could not look).
class CommandError : public std::runtime_error {
 public:
  static CommandError BadLine(const std::string& what) { return CommandError(true, kSysopExitUsage, what); }
  static CommandError Failed(const std::string& what, int exitCode = kSysopExitFailure) {
    return CommandError(false, exitCode, what);
  }
  bool BadCommandLine() const { return badLine_; }
  int ExitCode() const { return exitCode_; }

 private:
  CommandError(bool badLine, int exitCode, const std::string& what)
      : std::runtime_error(what), badLine_(badLine), exitCode_(exitCode) {}
  bool badLine_;
  int exitCode_;
};

// A run-time error of the file layer in the words the tool shows it:
// "Runtime error 2 (open npc.dat)".
std::string FileLayerText(const ProgramExit& e);

// Runs body as the command named (as in "see gravlok-sysop NAME --help") and
// turns whatever stops it into one line on err and its exit code.
int RunCommand(const std::string& name, std::ostream& err, const std::function<int()>& body);

// ---------------------------------------------------------------- the command line

// What a command takes after its name: words in order (each named as its
// "needs ..." message says it: "a directory", "a player"), options with a
// value, flags. wait adds --wait SECONDS.
struct ArgRules {
  std::string command;  // "show", "league check"
  std::vector<std::string> words = {"a directory"};
  std::set<std::string> valued = {};
  std::set<std::string> flags = {};
  bool wait = false;
};

struct Args {
  std::vector<std::string> words;
  std::map<std::string, std::string> values;
  std::set<std::string> flags;
  bool help = false;  // --help or -h anywhere before "--": nothing else is looked at

  const std::string& Dir() const { return words.at(0); }
  bool Has(const std::string& option) const { return flags.count(option) > 0 || values.count(option) > 0; }
  // The option's value read as a whole number from low to high, or
  // fallback when it was not given; anything else is a bad command line.
  long long Number(const std::string& option, long long low, long long high, long long fallback = 0) const;
  // --wait SECONDS, 0 (refuse at once) when not given.
  int WaitSeconds() const { return static_cast<int>(Number("--wait", 0, kMaxWaitSeconds, 0)); }
};

// Reads args[first..]. Options may come before, between or after the words;
// "--" ends them, so a player named "-x" can be given. Throws a bad command
// line for an unknown option, one given twice, one short of its value, a
// word missing or one too many; --help wins over all of these.
Args ReadArgs(const ArgRules& rules, const std::vector<std::string>& args, size_t first = 1);

// A signed decimal number, digits only after the sign; nothing for anything
// else or for one far past every range the tool takes.
std::optional<long long> ParseNumber(const std::string& text);
// The same from low to high, else the bad command line
// "OPTION must be a whole number from LOW to HIGH, not 'TEXT'".
long long NumberIn(const std::string& option, const std::string& text, long long low, long long high);

// "Usage: gravlok-sysop SYNOPSIS" and the lines of text: one command's --help.
std::string UsageOf(const std::string& synopsis, const std::string& text);

// ---------------------------------------------------------------- the lock

// The directory of a world, which must be there: a failure otherwise.
void RequireWorldDirectory(const std::string& dir);

// The world's lock, the one every visit holds, for a command that writes
// the whole world or walks every player: it runs beside no visit. It refuses at once while a visit is in
// progress, or waits up to waitSeconds for it to end; the tool's own node is 0.
// Held, it first finishes what a stopped writer left (journal.h), which the
// log tells.
VisitLock HoldWorld(const std::string& dir, int waitSeconds);

// ---------------------------------------------------------------- beside visits

// The visits in progress as their nodes' files tell them, read while the
// world's lock is held, so no visit starts or logs in meanwhile.
class VisitsBeside {
 public:
  explicit VisitsBeside(std::vector<NodeNote> nodes) : nodes_(std::move(nodes)) {}
  // The node whose visit plays p (its file names his record or his board
  // name), 0 when none does.
  int Playing(const PlayerRecord& p) const;
  // The node whose caller goes by this board name, 0 when none does.
  int PlayingAs(const std::string& name) const;
  // Whether p stands in no city's list because a visit of his runs, or
  // was killed and waits for the next start to park him again.
  bool Away(const PlayerRecord& p) const;
  // The killed nodes whose files name p.
  std::vector<int> KilledNaming(const PlayerRecord& p) const;
  // Whether a node's file names p: his record, or his board name before
  // his visit has found his record.
  static bool Names(const NodeNote& n, const PlayerRecord& p);

 private:
  std::vector<NodeNote> nodes_;
};

// Thrown by a unit, before it has written anything, when a visit in
// progress keeps it from going on: who plays on which node, and why that
// matters where it is not plain (", and his visit ...").
struct VisitInTheWay {
  std::string who;
  int node = 0;
  std::string why;
};

// Runs unit as a visit runs one of its commands: under the world's lock,
// taken as soon as the visit holding it for a moment lets it go (for up to
// kUnitWaitSeconds, or waitSeconds when longer), with the journal of a
// stopped writer finished first; the lock goes when unit returns. A visit
// that holds the world for its whole life keeps the unit out as it keeps
// out HoldWorld. A unit that finds a visit in its way is tried again until
// waitSeconds are up, then refused.
inline constexpr int kUnitWaitSeconds = 10;
int RunBesideVisits(const std::string& dir, int waitSeconds, const std::function<int(const VisitsBeside&)>& unit);

// Clears what the files of killed nodes say of p, who is gone: the next
// start must not park the one who is given his record after him.
void ForgetKilledVisitsOf(const std::string& dir, const VisitsBeside& visits, const PlayerRecord& p);

// What a command that only reads finds of the lock: a shared lock, held
// while it reads (no visit starts meanwhile), or none because a visit is
// in progress (visitNode names its node when known), or none because the
// lock file cannot be opened (a world the user may not write, one never
// played), which is told on err. It never creates the lock file.
struct ReadingLock {
  VisitLock lock;
  bool visit = false;
  int visitNode = 0;
};
ReadingLock LockForReading(const std::string& dir, std::ostream& err);

// ---------------------------------------------------------------- the log

// Who runs the tool: USER, else LOGNAME, else the name of the uid (or
// "uidN" when it has none).
std::string SysopLoginName();

// The changes a command makes, each one line in the world's gravlok.log as
// "... sysop USER: COMMAND: what changed", written once the change is on
// the disk. A log that cannot be written stops nothing; it is told on err
// once.
class ChangeLog {
 public:
  ChangeLog(const std::string& dir, Clock& clock, std::ostream& err);
  void Write(const std::string& change);

 private:
  VisitLog log_;
  std::string user_;
  std::ostream& err_;
  bool told_ = false;
};

// ---------------------------------------------------------------- the world's files

// The calls under a command that only reads: every file opened for reading,
// and nothing created, written, renamed or removed, whatever the layers
// above ask for.
class ReadOnlyCalls : public FileCalls {
 public:
  explicit ReadOnlyCalls(FileCalls& inner) : inner_(inner) {}
  int Open(const char* path, int flags, mode_t mode) override;
  ssize_t Pread(int fd, void* buf, size_t n, off_t at) override { return inner_.Pread(fd, buf, n, at); }
  ssize_t Pwrite(int, const void*, size_t, off_t) override;
  ssize_t Read(int fd, void* buf, size_t n) override { return inner_.Read(fd, buf, n); }
  ssize_t Write(int, const void*, size_t) override;
  int Fstat(int fd, struct stat* st) override { return inner_.Fstat(fd, st); }
  int Close(int fd) override { return inner_.Close(fd); }
  int Unlink(const char*) override;
  int Fsync(int fd) override { return inner_.Fsync(fd); }
  int Ftruncate(int, off_t) override;
  int Rename(const char*, const char*) override;
  int Stat(const char* path, struct stat* st) override { return inner_.Stat(path, st); }
  int Fcntl(int fd, int cmd, int arg) override { return inner_.Fcntl(fd, cmd, arg); }
  void* Map(int fd, size_t n) override { return inner_.Map(fd, n); }
  int Unmap(void* at, size_t n) override { return inner_.Unmap(at, n); }
  int Populate(void* at, size_t n) override { return inner_.Populate(at, n); }

 private:
  FileCalls& inner_;
};

enum class Access { kRead, kWrite };

// The world's record files as the commands open them: each file when a
// command needs it, all of them for a check or a change of the lists, and
// on the disk before the lock lets a visit in. Opened for writing, the
// command's writes are one unit of the journal, committed at its first
// Sync (of the world or of any file). Opened for reading, no file is opened
// for writing and none is created.
class OpenWorld {
 public:
  explicit OpenWorld(const std::string& dir, FileCalls& calls = SystemFileCalls(), Access access = Access::kWrite);
  OpenWorld(const OpenWorld&) = delete;
  OpenWorld& operator=(const OpenWorld&) = delete;

  // The six files of the lists and the gangs.
  void OpenAll();
  void OpenOptions() { options = Open(kOptionsFileName, kOptionsRecordSize); }
  void OpenPlayers() { players = Open(kPlayerFileName, kPlayerRecordSize); }
  void OpenMap() { map = Open(kMapFileName, kCityRecordSize); }
  void OpenCourier() { courier = Open(kCourierFileName, kCourierRecordSize); }
  void OpenMessages() { messages = Open(kMessageFileName, kMessageRecordSize); }
  void OpenGangs() { gangs = Open(kGangFileName, kNpcRecordSize); }

  WorldFiles Files() { return WorldFiles{*players, *map, *join, *courier, gangs.get(), messages.get()}; }
  // On the disk before the lock lets a visit in.
  void Sync();
  // The same, then closed, so a failing close is heard too.
  void SyncAndClose();
  void Close();

  const std::string& Dir() const { return dir_; }

 private:
  std::unique_ptr<RecordFile> Open(const std::string& name, int recordSize) {
    return journal_ ? journal_->Open(name, recordSize) : fs.OpenRecords(name, recordSize);
  }

  std::string dir_;
  std::unique_ptr<ReadOnlyCalls> readOnly_;  // under fs when opened for reading

 public:
  PosixFileSystem fs;

 private:
  std::unique_ptr<Journal> journal_;  // when opened for writing; outlives the files

 public:
  std::unique_ptr<RecordFile> options, players, map, join, courier, gangs, messages;
};

}  // namespace gravlok
