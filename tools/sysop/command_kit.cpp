#include "sysop/command_kit.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <sstream>

#include "platform/stop_signal.h"

namespace gravlok {

std::string FileLayerText(const ProgramExit& e) {
  return e.localMessage + (e.detail.empty() ? "" : " (" + e.detail + ")");
}

void TellCommandError(const std::string& name, std::ostream& err, const CommandError& e) {
  err << kSysopProgram << ": " << e.what();
  if (e.BadCommandLine()) err << " (see " << kSysopProgram << " " << name << " --help)";
  err << "\n";
}

int RunCommand(const std::string& name, std::ostream& err, const std::function<int()>& body) {
  try {
    return body();
  } catch (const CommandError& e) {
    TellCommandError(name, err, e);
    return e.ExitCode();
  } catch (const WorldError& e) {
    // The world's builder checks its values too; a bad one came from the line.
    const bool badValue = e.kind() == WorldError::Kind::kBadValue;
    TellCommandError(name, err, badValue ? CommandError::BadLine(e.what()) : CommandError::Failed(e.what()));
    return badValue ? kSysopExitUsage : kSysopExitFailure;
  } catch (const ProgramExit& e) {
    TellCommandError(name, err, CommandError::Failed(FileLayerText(e)));
    return kSysopExitFailure;
  }
}

// ---------------------------------------------------------------- the command line

std::optional<long long> ParseNumber(const std::string& text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return std::nullopt;
  long long v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    v = v * 10 + (text[i] - '0');
    if (v > 100000000000LL) return std::nullopt;  // far past every range we take
  }
  return negative ? -v : v;
}

long long NumberIn(const std::string& option, const std::string& text, long long low, long long high) {
  std::optional<long long> v = ParseNumber(text);
  if (!v || *v < low || *v > high)
    throw CommandError::BadLine(option + " must be a whole number from " + std::to_string(low) + " to " +
                                std::to_string(high) + ", not '" + text + "'");
  return *v;
}

long long Args::Number(const std::string& option, long long low, long long high, long long fallback) const {
  auto at = values.find(option);
  return at == values.end() ? fallback : NumberIn(option, at->second, low, high);
}

Args ReadArgs(const ArgRules& rules, const std::vector<std::string>& args, size_t first) {
  Args a;
  std::optional<std::string> wrong;  // the first fault; told unless --help comes
  auto fault = [&](const std::string& what) {
    if (!wrong) wrong = what;
  };
  bool optionsEnd = false;
  for (size_t i = first; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (optionsEnd || s.size() < 2 || s[0] != '-') {
      a.words.push_back(s);
      continue;
    }
    if (s == "--") {
      optionsEnd = true;
    } else if (s == "--help" || s == "-h") {
      a.help = true;
      return a;
    } else if (rules.valued.count(s) || (rules.wait && s == "--wait")) {
      if (i + 1 >= args.size()) {
        fault(s + " needs a value");
      } else if (!a.values.emplace(s, args[++i]).second) {
        fault(s + " given twice");
      }
    } else if (rules.flags.count(s)) {
      if (!a.flags.insert(s).second) fault(s + " given twice");
    } else {
      fault("unknown option '" + s + "' for " + rules.command);
    }
  }
  if (wrong) throw CommandError::BadLine(*wrong);
  for (size_t w = 0; w < rules.words.size(); ++w)
    if (a.words.size() <= w || a.words[w].empty()) throw CommandError::BadLine(rules.command + " needs " + rules.words[w]);
  if (a.words.size() > rules.words.size())
    throw CommandError::BadLine("unexpected argument '" + a.words[rules.words.size()] + "'");
  // Read now, so a bad value is told before anything is asked or touched.
  if (rules.wait) a.WaitSeconds();
  return a;
}

std::string UsageOf(const std::string& synopsis, const std::string& text) {
  return std::string("Usage: ") + kSysopProgram + " " + synopsis + "\n" + text;
}

// ---------------------------------------------------------------- the lock

void RequireWorldDirectory(const std::string& dir) {
  FileLook look = MachineFiles().Look(dir);
  if (look.kind == FileKind::kNone && (look.err == 0 || look.err == ENOENT))
    throw CommandError::Failed("cannot open " + dir + ": no such directory");
  if (look.kind != FileKind::kFolder) throw CommandError::Failed("cannot open " + dir + ": not a directory");
}

namespace {

std::string OnNode(int node) { return node > 0 ? " (node " + std::to_string(node) + ")" : ""; }

// A command kept out by a visit in progress.
CommandError VisitRefusal(const std::string& dir, int waitSeconds, int node) {
  if (waitSeconds > 0)
    return CommandError::Failed("a visit is still in progress in " + dir + OnNode(node) + " after " +
                                std::to_string(waitSeconds) + " seconds; nothing changed");
  return CommandError::Failed("a visit is in progress in " + dir + OnNode(node) +
                              "; nothing changed: try again when it is over, or wait for it with --wait SECONDS");
}

// What a writer that was stopped left is finished before anything of the
// world is read; the log tells what was done.
void FinishStoppedWriter(const std::string& dir) {
  PosixFileSystem files(dir);
  Recovery r = RecoverWorld(files);
  if (!r.lines.empty()) {
    SystemClock clock;
    VisitLog log(dir, clock);
    for (const std::string& line : r.lines) log.WriteSysop(SysopLoginName(), "recovery: " + line);
  }
}

}  // namespace

namespace {

// The world's lock, held while no visit is in progress: visits that share
// the world let it go between their commands, and a writing command must
// not change the world under them.
VisitLockAttempt LockWorldBetweenVisits(const std::string& dir, int waitSeconds) {
  PosixFileSystem files(dir);
  SystemClock clock;
  const auto deadline = clock.Monotonic() + std::chrono::seconds(waitSeconds > 0 ? waitSeconds : 0);
  for (;;) {
    VisitLockAttempt attempt = waitSeconds > 0 ? LockVisitWaiting(dir, 0, waitSeconds) : TryLockVisit(dir, 0);
    if (!attempt.Acquired()) return attempt;
    const int live = LiveNode(files);
    if (live == 0) return attempt;
    attempt.lock.Release();
    if (waitSeconds <= 0 || clock.Monotonic() >= deadline) {
      VisitLockAttempt busy;
      busy.outcome = VisitLockOutcome::Busy;
      busy.holderNode = live;
      return busy;
    }
    clock.Sleep(150);
  }
}

}  // namespace

VisitLock HoldWorld(const std::string& dir, int waitSeconds) {
  RequireWorldDirectory(dir);
  VisitLockAttempt attempt = LockWorldBetweenVisits(dir, waitSeconds);
  if (attempt.outcome == VisitLockOutcome::Failed) throw CommandError::Failed(attempt.message + "; nothing changed");
  if (attempt.outcome == VisitLockOutcome::Busy) throw VisitRefusal(dir, waitSeconds, attempt.holderNode);
  FinishStoppedWriter(dir);
  return std::move(attempt.lock);
}

// ---------------------------------------------------------------- beside visits

bool VisitsBeside::Names(const NodeNote& n, const PlayerRecord& p) {
  return (n.player >= 0 && n.player == p.PlayerNo) || (!n.name.empty() && n.name == p.Name);
}

int VisitsBeside::Playing(const PlayerRecord& p) const {
  for (const NodeNote& n : nodes_)
    if (n.live && Names(n, p)) return n.node;
  return 0;
}

int VisitsBeside::PlayingAs(const std::string& name) const {
  for (const NodeNote& n : nodes_)
    if (n.live && n.name == name) return n.node;
  return 0;
}

bool VisitsBeside::Away(const PlayerRecord& p) const {
  for (const NodeNote& n : nodes_)
    if (Names(n, p)) return true;
  return false;
}

std::vector<int> VisitsBeside::KilledNaming(const PlayerRecord& p) const {
  std::vector<int> killed;
  for (const NodeNote& n : nodes_)
    if (!n.live && Names(n, p)) killed.push_back(n.node);
  return killed;
}

namespace {

using Deadline = std::chrono::steady_clock::time_point;

// A nap between tries, no longer than what is left.
void NapUntil(Clock& clock, Deadline end) {
  const long long left = std::chrono::ceil<std::chrono::milliseconds>(end - clock.Monotonic()).count();
  if (left > 0) clock.Sleep(static_cast<int>(std::min<long long>(left, 150)));
}

// The world's lock for a unit: an unnamed holder (a visit's command, a
// visit starting, another command of this tool) is over in a moment and
// waited out until unitEnd; a visit that names its node holds the world
// for its whole life and is waited for only until visitEnd.
VisitLockAttempt LockWorldForUnit(const std::string& dir, Clock& clock, Deadline visitEnd, Deadline unitEnd) {
  PosixFileSystem files(dir);
  const VisitLockPlace place{files, dir, clock};
  for (;;) {
    // An unnamed holder is napped on inside the try, up to a quarter second.
    VisitLockAttempt attempt = TryLockVisit(place, 0);
    if (attempt.outcome != VisitLockOutcome::Busy) return attempt;
    const Deadline now = clock.Monotonic();
    const Deadline end = attempt.holderNode > 0 ? visitEnd : unitEnd;
    if (now >= end || StopSignalArrived()) return attempt;
    if (attempt.holderNode > 0) NapUntil(clock, end);
  }
}

}  // namespace

int RunBesideVisits(const std::string& dir, int waitSeconds, const std::function<int(const VisitsBeside&)>& unit) {
  RequireWorldDirectory(dir);
  SystemClock clock;
  const Deadline start = clock.Monotonic();
  const Deadline visitEnd = start + std::chrono::seconds(waitSeconds);
  const Deadline unitEnd = start + std::chrono::seconds(std::max(waitSeconds, kUnitWaitSeconds));
  for (;;) {
    VisitLockAttempt attempt = LockWorldForUnit(dir, clock, visitEnd, unitEnd);
    if (attempt.outcome == VisitLockOutcome::Failed) throw CommandError::Failed(attempt.message + "; nothing changed");
    if (attempt.outcome == VisitLockOutcome::Busy && attempt.holderNode == 0)
      throw CommandError::Failed("the world in " + dir + " stayed busy for " +
                                 std::to_string(std::max(waitSeconds, kUnitWaitSeconds)) +
                                 " seconds (a visit's command or another command of " + kSysopProgram +
                                 "); nothing changed: try again, or wait longer with --wait SECONDS");
    if (attempt.outcome == VisitLockOutcome::Busy) throw VisitRefusal(dir, waitSeconds, attempt.holderNode);
    FinishStoppedWriter(dir);
    PosixFileSystem files(dir);
    VisitsBeside visits(ReadNodeNotes(files));
    try {
      return unit(visits);
    } catch (const VisitInTheWay& in) {
      attempt.lock.Release();
      if (clock.Monotonic() < visitEnd && !StopSignalArrived()) {
        NapUntil(clock, visitEnd);
        continue;
      }
      const std::string where = " on node " + std::to_string(in.node) + " in " + dir;
      if (waitSeconds > 0)
        throw CommandError::Failed(in.who + " is still playing" + where + " after " + std::to_string(waitSeconds) +
                                   " seconds" + in.why + "; nothing changed");
      throw CommandError::Failed(in.who + " is playing" + where + in.why +
                                 "; nothing changed: try again when his visit is over, or wait for it with --wait "
                                 "SECONDS");
    }
  }
}

void ForgetKilledVisitsOf(const std::string& dir, const VisitsBeside& visits, const PlayerRecord& p) {
  PosixFileSystem files(dir);
  for (int node : visits.KilledNaming(p)) {
    int err = 0;
    std::unique_ptr<LockFile> f = files.OpenLock(NodeLockName(node), &err);
    // Best effort: a file left names a free record, which the next start
    // passes over unless a newcomer has taken it by then.
    if (!f || f->Lock(LockMode::kExclusive, false) != 0) continue;
    NodeNote n;
    ParseNodeNote(f->ReadNote(kNodeNoteBytes), &n.name, &n.player);
    if (VisitsBeside::Names(n, p)) (void)f->WriteNote("");
    f->Unlock();
  }
}

ReadingLock LockForReading(const std::string& dir, std::ostream& err) {
  RequireWorldDirectory(dir);
  ReadingLock r;
  VisitLockAttempt attempt = TryLockVisitShared(dir);
  // A visit that shares the world holds it for a command at most, naming
  // no node: the reader waits that moment out.
  SystemClock clock;
  for (int tries = 0; attempt.outcome == VisitLockOutcome::Busy && attempt.holderNode == 0 && tries < 50; ++tries) {
    clock.Sleep(5);
    attempt = TryLockVisitShared(dir);
  }
  if (attempt.outcome == VisitLockOutcome::Busy) {
    r.visit = true;
    r.visitNode = attempt.holderNode;
  } else if (attempt.Acquired()) {
    // Visits that share the world read it between their commands too: what
    // is shown is whole, but may change as soon as the reader is done.
    PosixFileSystem files(dir);
    if (int live = LiveNode(files); live > 0) {
      r.visit = true;
      r.visitNode = live;
    }
  } else if (attempt.outcome == VisitLockOutcome::Failed) {
    // Read all the same: a visit could start meanwhile, which the sysop
    // is told, but a backup or another user's world is worth a look.
    err << kSysopProgram << ": note: no lock could be taken in " << dir << " (" << attempt.message
        << "); a visit that starts meanwhile may change what is shown\n";
  }
  r.lock = std::move(attempt.lock);
  return r;
}

// ---------------------------------------------------------------- the log

namespace {

// The account of uid in /etc/passwd, read line by line: the tool is linked
// statically, and the C library's lookup would then need at run time the
// shared modules of the very C library it was built with.
std::optional<std::string> AccountName(uid_t uid) {
  constexpr size_t kMaxPasswd = 16 << 20;
  std::string text;
  if (MachineFiles().ReadSmall("/etc/passwd", kMaxPasswd, &text) != 0) return std::nullopt;
  std::istringstream in(text);
  const std::string id = std::to_string(uid);
  for (std::string line; std::getline(in, line);) {
    // name:password:uid:...
    const size_t name = line.find(':');
    const size_t password = name == std::string::npos ? name : line.find(':', name + 1);
    const size_t number = password == std::string::npos ? password : line.find(':', password + 1);
    if (number == std::string::npos || name == 0) continue;
    if (line.compare(password + 1, number - password - 1, id) == 0) return line.substr(0, name);
  }
  return std::nullopt;
}

}  // namespace

std::string SysopLoginName() {
  for (const char* name : {"USER", "LOGNAME"}) {
    const char* v = std::getenv(name);
    if (v && *v) return v;
  }
  // A cron job or a board's event may run with neither.
  const uid_t uid = ::getuid();
  if (std::optional<std::string> account = AccountName(uid)) return *account;
  return "uid" + std::to_string(uid);
}

ChangeLog::ChangeLog(const std::string& dir, Clock& clock, std::ostream& err)
    : log_(dir, clock), user_(SysopLoginName()), err_(err) {}

void ChangeLog::Write(const std::string& change) {
  log_.WriteSysop(user_, change);
  if (log_.Failed() && !told_) {
    told_ = true;
    err_ << kSysopProgram << ": note: the change is made, but " << log_.Path() << " could not be written\n";
  }
}

// ---------------------------------------------------------------- the world's files

namespace {

int Refused() {
  errno = EROFS;
  return -1;
}

}  // namespace

int ReadOnlyCalls::Open(const char* path, int flags, mode_t mode) {
  if (flags & (O_CREAT | O_TRUNC)) return Refused();
  return inner_.Open(path, (flags & ~O_ACCMODE) | O_RDONLY, mode);
}
ssize_t ReadOnlyCalls::Pwrite(int, const void*, size_t, off_t) { return Refused(); }
ssize_t ReadOnlyCalls::Write(int, const void*, size_t) { return Refused(); }
int ReadOnlyCalls::Unlink(const char*) { return Refused(); }
int ReadOnlyCalls::Ftruncate(int, off_t) { return Refused(); }
int ReadOnlyCalls::Rename(const char*, const char*) { return Refused(); }

OpenWorld::OpenWorld(const std::string& dir, FileCalls& calls, Access access)
    : dir_(dir),
      readOnly_(access == Access::kRead ? std::make_unique<ReadOnlyCalls>(calls) : nullptr),
      fs(dir, readOnly_ ? *readOnly_ : calls),
      journal_(access == Access::kWrite ? std::make_unique<Journal>(fs) : nullptr) {}

void OpenWorld::OpenAll() {
  OpenPlayers();
  OpenMap();
  join = Open(kJoinFileName, kJoinRecordSize);
  OpenCourier();
  OpenGangs();
  OpenMessages();
}

void OpenWorld::Sync() {
  // The command's unit committed, the files it wrote synced, the journal
  // emptied.
  if (journal_) return journal_->Checkpoint();
  for (RecordFile* f : {options.get(), players.get(), map.get(), join.get(), courier.get(), gangs.get(), messages.get()})
    if (f) f->Sync();
}

void OpenWorld::SyncAndClose() {
  Sync();
  Close();
}

void OpenWorld::Close() {
  // A file closed already closes nothing again.
  for (RecordFile* f : {options.get(), players.get(), map.get(), join.get(), courier.get(), gangs.get(), messages.get()})
    if (f) f->Close();
}

}  // namespace gravlok
