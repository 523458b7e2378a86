#include "files/journal.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "files/file_names.h"
#include "files/map_file.h"
#include "platform/exit.h"

namespace gravlok {

namespace {

constexpr uint32_t kUnitMagic = 0x4C4E4A47;  // "GJNL"
constexpr uint8_t kRecordUnit = 1;
constexpr uint8_t kRenameUnit = 2;
constexpr uint8_t kWriteEntry = 1;
constexpr uint8_t kCutEntry = 2;
// magic, body length; the checksum after the body.
constexpr size_t kUnitHead = 8;
constexpr size_t kUnitTail = 8;
// Where a city's number and roads lie in its record.
constexpr size_t kRoadsFrom = 2;
constexpr size_t kRoadsTo = 12;

uint64_t Fnv(const uint8_t* p, size_t n, uint64_t h = 0xcbf29ce484222325ull) {
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

void Put(std::vector<uint8_t>& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutName(std::vector<uint8_t>& out, const std::string& name) {
  Put(out, name.size(), 1);
  out.insert(out.end(), name.begin(), name.end());
}

// Reads what a unit holds; every read past its end marks it bad.
struct Reader {
  const uint8_t* p;
  size_t n;
  size_t at = 0;
  bool bad = false;
  uint64_t Get(int bytes) {
    if (n - at < static_cast<size_t>(bytes)) {
      bad = true;
      return 0;
    }
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint64_t{p[at + static_cast<size_t>(i)]} << (8 * i);
    at += static_cast<size_t>(bytes);
    return v;
  }
  std::string Name() {
    size_t len = static_cast<size_t>(Get(1));
    if (bad || n - at < len) {
      bad = true;
      return "";
    }
    std::string s(reinterpret_cast<const char*>(p + at), len);
    at += len;
    return s;
  }
  std::vector<uint8_t> Bytes(size_t len) {
    if (bad || n - at < len) {
      bad = true;
      return {};
    }
    std::vector<uint8_t> v(p + at, p + at + len);
    at += len;
    return v;
  }
};

struct Entry {
  uint8_t op = kWriteEntry;
  std::string file;  // the record file; for a rename, the name renamed from
  std::string to;    // for a rename, the final name
  int recordSize = 0;
  int32_t record = 0;  // the record written, or the count cut to
  std::vector<uint8_t> bytes;
};

struct Unit {
  uint64_t identity = 0;
  uint8_t kind = kRecordUnit;
  std::vector<Entry> entries;
};

std::vector<uint8_t> EncodeUnit(const Unit& u) {
  std::vector<uint8_t> body;
  Put(body, u.identity, 8);
  Put(body, u.kind, 1);
  Put(body, u.entries.size(), 4);
  for (const Entry& e : u.entries) {
    if (u.kind == kRenameUnit) {
      PutName(body, e.file);
      PutName(body, e.to);
      continue;
    }
    Put(body, e.op, 1);
    PutName(body, e.file);
    Put(body, static_cast<uint32_t>(e.recordSize), 4);
    Put(body, static_cast<uint32_t>(e.record), 4);
    if (e.op == kWriteEntry) body.insert(body.end(), e.bytes.begin(), e.bytes.end());
  }
  std::vector<uint8_t> out;
  Put(out, kUnitMagic, 4);
  Put(out, body.size(), 4);
  out.insert(out.end(), body.begin(), body.end());
  Put(out, Fnv(out.data(), out.size()), 8);
  return out;
}

// The whole units from the start of the journal; *torn when bytes follow
// the last of them that make no whole unit.
std::vector<Unit> DecodeUnits(const std::string& text, bool* torn) {
  std::vector<Unit> units;
  const auto* data = reinterpret_cast<const uint8_t*>(text.data());
  size_t at = 0;
  *torn = false;
  while (at < text.size()) {
    Reader head{data + at, text.size() - at};
    const uint64_t magic = head.Get(4);
    const size_t length = static_cast<size_t>(head.Get(4));
    if (head.bad || magic != kUnitMagic || text.size() - at - kUnitHead < length ||
        text.size() - at - kUnitHead - length < kUnitTail) {
      *torn = true;
      break;
    }
    Reader sum{data + at + kUnitHead + length, kUnitTail};
    if (sum.Get(8) != Fnv(data + at, kUnitHead + length)) {
      *torn = true;
      break;
    }
    Reader r{data + at + kUnitHead, length};
    Unit u;
    u.identity = r.Get(8);
    u.kind = static_cast<uint8_t>(r.Get(1));
    const uint64_t count = r.Get(4);
    for (uint64_t i = 0; i < count && !r.bad; ++i) {
      Entry e;
      if (u.kind == kRenameUnit) {
        e.file = r.Name();
        e.to = r.Name();
      } else {
        e.op = static_cast<uint8_t>(r.Get(1));
        e.file = r.Name();
        e.recordSize = static_cast<int>(r.Get(4));
        e.record = static_cast<int32_t>(static_cast<uint32_t>(r.Get(4)));
        if (e.recordSize <= 0 || e.record < 0 || (e.op != kWriteEntry && e.op != kCutEntry)) r.bad = true;
        if (e.op == kWriteEntry && !r.bad) e.bytes = r.Bytes(static_cast<size_t>(e.recordSize));
      }
      u.entries.push_back(std::move(e));
    }
    // A unit that sums right but reads wrong was written by no writer of ours.
    if (r.bad || r.at != length || (u.kind != kRecordUnit && u.kind != kRenameUnit)) {
      *torn = true;
      break;
    }
    units.push_back(std::move(u));
    at += kUnitHead + length + kUnitTail;
  }
  return units;
}

[[noreturn]] void JournalError(const char* op, int err) {
  RunTimeError(RunTimeErrorFromErrno(err, kWriteFailure), std::string(op) + " " + kJournalFileName,
               ExitCause{op, kJournalFileName, err, "", "", ""});
}

// One unit added at the journal's end and on the disk before anyone acts
// on it; a journal made now (its first) gets its name on the disk too.
void AppendUnit(FileSystem& files, const std::vector<uint8_t>& bytes, bool first) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (int err = files.Append(kJournalFileName, text, AppendWay{true, false}); err != 0) JournalError("write", err);
  if (first) {
    if (int err = files.SyncFolder(""); err != 0) JournalError("sync", err);
  }
}

// The journal removed, and its going on the disk: nothing in it is needed
// any more.
void EmptyJournal(FileSystem& files) {
  if (int err = files.Remove(kJournalFileName); err != 0 && err != ENOENT) JournalError("delete", err);
  if (int err = files.SyncFolder(""); err != 0) JournalError("sync", err);
}

uint64_t IdentityOfBytes(const std::vector<uint8_t>& map) {
  const size_t count = map.size() / kCityRecordSize;
  if (count == 0) return 0;
  uint64_t h = Fnv(reinterpret_cast<const uint8_t*>(&count), 0);
  for (size_t n = 0; n < count; ++n)
    h = Fnv(map.data() + n * kCityRecordSize + kRoadsFrom, kRoadsTo - kRoadsFrom, h);
  return h == 0 ? 1 : h;
}

std::vector<uint8_t> AllRecords(RecordFile& file) {
  const int32_t count = file.RecordCount();
  std::vector<uint8_t> bytes(static_cast<size_t>(count) * static_cast<size_t>(file.RecordSize()));
  if (count > 0) file.ReadRecords(0, count, bytes.data());
  return bytes;
}

// The map as a unit leaves it, in memory.
void ApplyToMap(std::vector<uint8_t>& map, const Unit& u) {
  for (const Entry& e : u.entries) {
    if (e.file != kMapFileName || e.recordSize != kCityRecordSize) continue;
    const size_t at = static_cast<size_t>(e.record) * kCityRecordSize;
    if (e.op == kCutEntry) {
      map.resize(std::min(map.size(), at));
    } else {
      if (map.size() < at + kCityRecordSize) map.resize(at + kCityRecordSize);
      std::copy(e.bytes.begin(), e.bytes.end(), map.begin() + static_cast<std::ptrdiff_t>(at));
    }
  }
}

bool MachineAlive(int pid) { return pid == ::getpid() || ::kill(pid, 0) == 0 || errno == EPERM; }

// The writer's process id in a temporary name, 0 for none.
int TemporaryPid(const std::string& name) {
  static constexpr std::string_view kMark = ".new-";
  if (name.size() < 2 || name[0] != '.') return 0;
  const size_t at = name.rfind(kMark);
  if (at == std::string::npos || at < 2 || at + kMark.size() >= name.size()) return 0;
  long pid = 0;
  for (size_t i = at + kMark.size(); i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9' || pid > 100000000) return 0;
    pid = pid * 10 + (name[i] - '0');
  }
  return static_cast<int>(pid);
}

}  // namespace

// ---------------------------------------------------------------- the files of a unit

class JournaledFile : public RecordFile {
 public:
  JournaledFile(Journal& journal, std::unique_ptr<RecordFile> base, std::string name)
      : journal_(journal), base_(std::move(base)), name_(std::move(name)), isMap_(name_ == kMapFileName) {}
  ~JournaledFile() override {
    // Gone with writes held: the unit cannot be whole any more.
    if (Held()) journal_.Discard();
    journal_.Forget(this);
  }

  int RecordSize() const override { return base_->RecordSize(); }
  int32_t RecordCount() override {
    if (!Held()) return base_->RecordCount();
    return static_cast<int32_t>(ByteSize() / RecordSize());
  }
  int64_t ByteSize() override {
    if (!Held()) return base_->ByteSize();
    const int64_t size = RecordSize();
    int64_t bytes = cut_ ? int64_t{*cut_} * size : base_->ByteSize();
    if (!staged_.empty()) bytes = std::max(bytes, (int64_t{staged_.rbegin()->first} + 1) * size);
    return bytes;
  }
  void Read(int32_t n, uint8_t* buf) override {
    if (auto at = staged_.find(n); at != staged_.end()) {
      std::memcpy(buf, at->second.data(), at->second.size());
      return;
    }
    if (cut_ && n >= *cut_) PastEnd(n);
    base_->Read(n, buf);
  }
  void ReadRecords(int32_t first, int32_t count, uint8_t* buf) override {
    if (!Held()) return base_->ReadRecords(first, count, buf);
    const size_t size = static_cast<size_t>(RecordSize());
    // What the file holds below its cut in one read, then the unit's own.
    int32_t fromBase = count;
    if (cut_) fromBase = std::clamp(*cut_ - first, 0, count);
    const int32_t baseCount = base_->RecordCount();
    fromBase = std::min(fromBase, std::max(0, baseCount - first));
    if (fromBase > 0) base_->ReadRecords(first, fromBase, buf);
    for (int32_t i = 0; i < count; ++i) {
      auto at = staged_.find(first + i);
      if (at != staged_.end()) {
        std::memcpy(buf + static_cast<size_t>(i) * size, at->second.data(), size);
      } else if (i >= fromBase) {
        PastEnd(first + i);
      }
    }
  }
  void Write(int32_t n, const uint8_t* buf) override {
    if (n < 0) RunTimeError(kWriteFailure, "write " + name_ + " record " + std::to_string(n));
    const size_t size = static_cast<size_t>(RecordSize());
    if (isMap_) {
      // The world's identity is its roads: only a write that changes them
      // makes it to be worked out again.
      bool same = false;
      if (n < RecordCount()) {
        std::vector<uint8_t> old(size);
        Read(n, old.data());
        same = std::equal(buf + kRoadsFrom, buf + kRoadsTo, old.begin() + kRoadsFrom);
      }
      if (!same) journal_.MapChanged();
    }
    staged_[n].assign(buf, buf + size);
  }
  void Truncate(int32_t count) override {
    if (count < 0) RunTimeError(kWriteFailure, "truncate " + name_);
    if (count >= RecordCount() && (cut_ || base_->ByteSize() == int64_t{RecordCount()} * RecordSize())) return;
    staged_.erase(staged_.lower_bound(count), staged_.end());
    cut_ = cut_ ? std::min(*cut_, count) : count;
    if (isMap_) journal_.MapChanged();
  }
  // The file's own view while the unit holds nothing of it; a record the
  // unit writes after is not seen there (no scan reads back a record it
  // wrote), and while it holds some the records are read instead.
  std::unique_ptr<RecordView> View() override { return Held() ? nullptr : base_->View(); }
  void WarmView() override { base_->WarmView(); }
  void Sync() override { journal_.Checkpoint(); }
  void Close() override {
    journal_.Checkpoint();
    base_->Close();
  }

  bool Held() const { return cut_.has_value() || !staged_.empty(); }
  const std::string& Name() const { return name_; }

  // The unit's entries for this file, in the order they are made.
  void AddEntries(std::vector<Entry>& to) const {
    if (cut_) to.push_back(Entry{kCutEntry, name_, "", RecordSize(), *cut_, {}});
    for (const auto& [n, bytes] : staged_) to.push_back(Entry{kWriteEntry, name_, "", RecordSize(), n, bytes});
  }
  // Written to the file itself; returns the file to sync at the checkpoint.
  RecordFile* Apply() {
    if (cut_) base_->Truncate(*cut_);
    for (const auto& [n, bytes] : staged_) base_->Write(n, bytes.data());
    Drop();
    return base_.get();
  }
  void Drop() {
    staged_.clear();
    cut_.reset();
  }
  RecordFile* Base() { return base_.get(); }

 private:
  [[noreturn]] void PastEnd(int32_t n) {
    RunTimeError(kReadFailure, "read " + name_ + " record " + std::to_string(n),
                 ExitCause{"read", name_, 0, "ends before record " + std::to_string(n), "", ""});
  }

  Journal& journal_;
  std::unique_ptr<RecordFile> base_;
  std::string name_;
  bool isMap_;
  std::map<int32_t, std::vector<uint8_t>> staged_;
  std::optional<int32_t> cut_;  // the shortest the unit cut the file to
};

Journal::Journal(FileSystem& files) : files_(files) {}

Journal::~Journal() = default;

std::unique_ptr<RecordFile> Journal::Open(const std::string& name, int recordSize) {
  auto file = std::make_unique<JournaledFile>(*this, files_.OpenRecords(name, recordSize), name);
  open_.push_back(file.get());
  if (name == kMapFileName) identity_.reset();
  return file;
}

bool Journal::Pending() const {
  return std::any_of(open_.begin(), open_.end(), [](const JournaledFile* f) { return f->Held(); });
}

void Journal::Forget(JournaledFile* file) {
  open_.erase(std::remove(open_.begin(), open_.end(), file), open_.end());
  // Written and never synced: the journal must stay until a later writer
  // has it written again.
  if (unsynced_.erase(file->Base()) > 0) lost_ = true;
  if (file->Name() == kMapFileName) identity_.reset();
}

uint64_t Journal::Identity() {
  if (identity_) return *identity_;
  for (JournaledFile* f : open_) {
    if (f->Name() == kMapFileName) {
      identity_ = WorldIdentity(*f);
      return *identity_;
    }
  }
  if (files_.Look(kMapFileName).kind != FileKind::kFile) return *(identity_ = 0);
  std::unique_ptr<RecordFile> map = files_.OpenRecords(kMapFileName, kCityRecordSize);
  identity_ = WorldIdentity(*map);
  return *identity_;
}

void Journal::Commit() {
  Unit u;
  for (const JournaledFile* f : open_)
    if (f->Held()) f->AddEntries(u.entries);
  if (u.entries.empty()) return;
  u.identity = Identity();
  if (shared_) NoteOthers();
  const std::vector<uint8_t> bytes = EncodeUnit(u);
  AppendUnit(files_, bytes, !written_);
  mine_ += static_cast<int64_t>(bytes.size());
  ++units_;
  written_ = true;
  for (JournaledFile* f : open_)
    if (f->Held()) unsynced_.insert(f->Apply());
}

void Journal::Checkpoint() {
  Commit();
  if (shared_) {
    NoteOthers();
    // The journal ends units of others too, written to files this writer
    // may never have touched.
    if (others_)
      for (JournaledFile* f : open_) unsynced_.insert(f->Base());
  }
  for (RecordFile* f : unsynced_) f->Sync();
  unsynced_.clear();
  if (!written_ || lost_) return;
  EmptyJournal(files_);
  written_ = false;
  units_ = 0;
  mine_ = 0;
  others_ = false;
}

void Journal::NoteOthers() {
  FileLook look = files_.Look(kJournalFileName);
  if (look.kind == FileKind::kNone) {
    // Removed by another writer's checkpoint or recovery, all of it on the
    // disk: the next unit starts a journal of its own.
    written_ = false;
    others_ = false;
    mine_ = 0;
  } else if (!written_ || look.size != mine_) {
    written_ = true;
    others_ = true;
    mine_ = look.size;
  }
}

void Journal::Discard() {
  for (JournaledFile* f : open_) f->Drop();
}

// ---------------------------------------------------------------- identity, leftovers

uint64_t WorldIdentity(RecordFile& map) {
  if (map.RecordSize() != kCityRecordSize) return 0;
  return IdentityOfBytes(AllRecords(map));
}

uint64_t WorldIdentityOf(const std::vector<uint8_t>& map) { return IdentityOfBytes(map); }

bool IsTemporaryName(const std::string& name) { return TemporaryPid(name) > 0; }

std::vector<std::string> LeftoverFiles(FileSystem& files, const std::function<bool(int)>& alive) {
  std::vector<std::string> names, left;
  if (files.List("", &names) != 0) return left;
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const int pid = TemporaryPid(name);
    if (pid > 0 && !alive(pid) && files.Look(name, false).kind == FileKind::kFile) left.push_back(name);
  }
  return left;
}

std::vector<std::string> LeftoverFiles(FileSystem& files) { return LeftoverFiles(files, MachineAlive); }

// ---------------------------------------------------------------- recovery

namespace {

std::string Plural(int n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

// The renames of a whole new world not made yet.
void FinishRenames(FileSystem& files, const Unit& u, Recovery& r) {
  for (const Entry& e : u.entries) {
    if (files.Look(e.file, false).kind != FileKind::kFile) continue;  // made already
    if (int err = files.Rename(e.file, e.to); err != 0)
      RunTimeError(RunTimeErrorFromErrno(err, kWriteFailure), "rename " + e.file,
                   ExitCause{"rename", e.file, err, "", "", ""});
    ++r.renames;
  }
  if (int err = files.SyncFolder(""); err != 0) JournalError("sync", err);
}

// The map a set of renames puts in place, as it stands now.
uint64_t IdentityAfterRenames(FileSystem& files, const Unit& u) {
  std::string map = kMapFileName;
  for (const Entry& e : u.entries)
    if (e.to == kMapFileName && files.Look(e.file, false).kind == FileKind::kFile) map = e.file;
  if (files.Look(map).kind != FileKind::kFile) return 0;
  std::unique_ptr<RecordFile> file = files.OpenRecords(map, kCityRecordSize);
  return WorldIdentity(*file);
}

void ReplayRecords(FileSystem& files, const std::vector<Unit>& units, Recovery& r) {
  std::map<std::string, std::unique_ptr<RecordFile>> open;
  for (const Unit& u : units) {
    for (const Entry& e : u.entries) {
      std::unique_ptr<RecordFile>& f = open[e.file];
      if (!f) f = files.OpenRecords(e.file, e.recordSize);
      if (e.op == kCutEntry) {
        f->Truncate(e.record);
      } else {
        f->Write(e.record, e.bytes.data());
      }
      ++r.records;
    }
    ++r.units;
  }
  for (auto& [name, f] : open) {
    f->Sync();
    f->Close();
  }
}

}  // namespace

Recovery RecoverWorld(FileSystem& files, const std::function<bool(int)>& alive) {
  Recovery r;
  std::optional<std::string> text;
  if (files.Look(kJournalFileName, false).kind == FileKind::kFile) text = files.TryReadAll(kJournalFileName);
  // Made and stopped before its first byte: nothing to finish.
  if (text && text->empty()) EmptyJournal(files);
  if (text && !text->empty()) {
    r.found = true;
    std::vector<Unit> units = DecodeUnits(*text, &r.torn);
    if (!units.empty() && units.front().kind == kRenameUnit) {
      const Unit& u = units.front();
      if (u.identity != 0 && IdentityAfterRenames(files, u) != u.identity) {
        r.foreign = true;
      } else {
        FinishRenames(files, u, r);
        r.units = 1;
      }
    } else if (!units.empty()) {
      // Each unit must fit the map as the ones before it leave it.
      std::vector<uint8_t> map;
      if (files.Look(kMapFileName).kind == FileKind::kFile) {
        std::unique_ptr<RecordFile> file = files.OpenRecords(kMapFileName, kCityRecordSize);
        map = AllRecords(*file);
      }
      size_t fit = 0;
      for (; fit < units.size() && units[fit].kind == kRecordUnit; ++fit) {
        ApplyToMap(map, units[fit]);
        if (IdentityOfBytes(map) != units[fit].identity) break;
      }
      if (fit == 0) r.foreign = true;
      units.resize(fit);
      ReplayRecords(files, units, r);
    }
    EmptyJournal(files);
    if (r.foreign) {
      r.lines.push_back(std::string(kJournalFileName) +
                        " belongs to another world (its map differs): dropped, nothing written");
    } else if (r.renames > 0 || (r.units > 0 && r.records == 0)) {
      r.lines.push_back(std::string(kJournalFileName) + ": a new world put in place by a stopped writer finished (" +
                        Plural(r.renames, "rename", "renames") + " made)");
    } else if (r.units > 0) {
      r.lines.push_back(std::string(kJournalFileName) + ": " + Plural(r.units, "change", "changes") +
                        " of a stopped writer written again (" + Plural(r.records, "record", "records") + ")");
    }
    if (r.torn)
      r.lines.push_back(std::string(kJournalFileName) +
                        ": a change cut off while it was journalled dropped (it had touched no game file)");
  }
  r.removed = LeftoverFiles(files, alive);
  for (const std::string& name : r.removed) {
    if (int err = files.Remove(name); err != 0 && err != ENOENT)
      RunTimeError(RunTimeErrorFromErrno(err, kWriteFailure), "delete " + name,
                   ExitCause{"delete", name, err, "", "", ""});
    r.lines.push_back("removed " + name + ", left by a writer that was stopped");
  }
  if (!r.removed.empty()) {
    if (int err = files.SyncFolder(""); err != 0) JournalError("sync", err);
  }
  return r;
}

Recovery RecoverWorld(FileSystem& files) { return RecoverWorld(files, MachineAlive); }

int RenameAsOne(FileSystem& files, const std::vector<std::pair<std::string, std::string>>& renames,
                uint64_t identity, size_t* failedAt) {
  Unit u;
  u.kind = kRenameUnit;
  u.identity = identity;
  for (const auto& [from, to] : renames) u.entries.push_back(Entry{kWriteEntry, from, to, 0, 0, {}});
  bool made = files.Look(kJournalFileName, false).kind == FileKind::kNone;
  std::vector<uint8_t> bytes = EncodeUnit(u);
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (int err = files.Append(kJournalFileName, text, AppendWay{true, false}); err != 0) return err;
  if (made) {
    if (int err = files.SyncFolder(""); err != 0) return err;
  }
  for (size_t i = 0; i < renames.size(); ++i) {
    if (int err = files.Rename(renames[i].first, renames[i].second); err != 0) {
      if (failedAt) *failedAt = i;
      // Nothing renamed yet: the unit never happened.
      if (i == 0) (void)files.Remove(kJournalFileName);
      return err;
    }
  }
  if (int err = files.SyncFolder(""); err != 0) return err;
  EmptyJournal(files);
  return 0;
}

}  // namespace gravlok
