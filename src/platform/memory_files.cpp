/*
 * Keeps a tree of files in maps: files_ leads from a full name to a shared Node with the bytes and
 * lock counts, and folders_ holds the folder names. Opening a file hands out a record or lock
 * object that shares the Node, so writes through one open show in the others, and the Node lives
 * on after its name is deleted or replaced. Record files and the whole-file calls that return no
 * code raise a run-time error through Failed, while the others return an errno-style code.
 * Injected faults are asked for before the bytes or maps are changed, so a failed step leaves them
 * as they were.
 */
#include "platform/memory_files.h"

#include <algorithm>
#include <cerrno>

#include "platform/exit.h"

namespace gravlok {

namespace {

using Node = MemoryFileSystem::Node;

// The run-time error of a failed operation, worded as the disk's are.
[[noreturn]] void Failed(int code, const char* op, const std::string& name, int err, int32_t record = -1,
                         std::string reason = "") {
  // With record 2 the detail reads "read NAME record 2"; the default of -1 leaves the record out.
  std::string detail = std::string(op) + " " + name;
  if (record >= 0) detail += " record " + std::to_string(record);
  RunTimeError(code, detail, ExitCause{op, name, err, std::move(reason), "", ""});
}

// One open of a file as fixed-size records. Every call that touches the bytes goes through Open
// first, so use after Close raises an error instead of following a null node.
class MemoryRecordFile : public RecordFile {
 public:
  MemoryRecordFile(std::shared_ptr<Node> node, int size, std::string name, FileFaults* faults)
      : node_(std::move(node)), size_(size), name_(std::move(name)), faults_(faults) {}
  int RecordSize() const override { return size_; }
  // The division drops a partial record at the end: 300 bytes in records of 128 count as 2.
  int32_t RecordCount() override { return static_cast<int32_t>(ByteSize() / size_); }
  int64_t ByteSize() override {
    Open("size of");
    return static_cast<int64_t>(node_->bytes.size());
  }
  void Read(int32_t n, uint8_t* buf) override { ReadRecords(n, 1, buf); }
  void ReadRecords(int32_t first, int32_t count, uint8_t* buf) override {
    Open("read");
    if (first < 0 || count < 0) Failed(kReadFailure, "read", name_, 0, first);
    if (int err = Fault(FileOp::kRead)) Failed(RunTimeErrorFromErrno(err, kReadFailure), "read", name_, err, first);
    const size_t at = static_cast<size_t>(first) * static_cast<size_t>(size_);
    const size_t want = static_cast<size_t>(count) * static_cast<size_t>(size_);
    // All or nothing: buf is not touched unless every wanted record is there in full.
    if (at + want > node_->bytes.size()) {
      // Counts the whole records still there, to name the one that falls short. With records of
      // 128 in a file of 300 bytes, reading 2 from record 1 needs bytes 128 to 383; 172 are left,
      // which is 1 whole record, so record 2 is named.
      const size_t whole = node_->bytes.size() > at ? (node_->bytes.size() - at) / static_cast<size_t>(size_) : 0;
      const int32_t record = first + static_cast<int32_t>(whole);
      Failed(kReadFailure, "read", name_, 0, record, "ends inside record " + std::to_string(record));
    }
    node_->bytes.copy(reinterpret_cast<char*>(buf), want, at);
  }
  void Write(int32_t n, const uint8_t* buf) override {
    Open("write");
    if (n < 0) Failed(kWriteFailure, "write", name_, EINVAL, n);
    if (int err = Fault(FileOp::kWrite)) Failed(RunTimeErrorFromErrno(err, kWriteFailure), "write", name_, err, n);
    const size_t at = static_cast<size_t>(n) * static_cast<size_t>(size_);
    // Writing past the end grows the file, and any gap is filled with zeros. With records of 100
    // in a file of 100 bytes, writing record 3 makes it 400 bytes long, with 100 to 299 zero.
    if (node_->bytes.size() < at + static_cast<size_t>(size_)) node_->bytes.resize(at + static_cast<size_t>(size_));
    node_->bytes.replace(at, static_cast<size_t>(size_), reinterpret_cast<const char*>(buf), static_cast<size_t>(size_));
  }
  void Truncate(int32_t count) override {
    Open("truncate");
    if (count < 0) Failed(kWriteFailure, "truncate", name_, EINVAL);
    if (int err = Fault(FileOp::kTruncate)) Failed(RunTimeErrorFromErrno(err, kWriteFailure), "truncate", name_, err);
    // A count above the present one lengthens the file with zero bytes.
    node_->bytes.resize(static_cast<size_t>(count) * static_cast<size_t>(size_));
  }
  // Lets go of this open's share only; the file and other opens of it are unaffected.
  void Close() override { node_.reset(); }
  void Sync() override {
    Open("sync");
    if (int err = Fault(FileOp::kSync)) Failed(kWriteFailure, "sync", name_, err);
  }

 private:
  void Open(const char* op) {
    // The first letter of op picks the error code: "read" and "size of" count as read failures,
    // "write" and "truncate" as write failures.
    if (!node_) Failed(op[0] == 'r' || op[0] == 's' ? kReadFailure : kWriteFailure, op, name_, EBADF);
  }
  int Fault(FileOp op) { return faults_ ? faults_->Fault(op) : 0; }

  std::shared_ptr<Node> node_;
  int size_;
  std::string name_;
  FileFaults* faults_;
};

// One open of a lock file. The lock state sits in the shared Node, while holds_ and held_ record
// what this open added to it, so that Unlock takes back exactly that and two opens of one file can
// exclude each other.
class MemoryLockFile : public LockFile {
 public:
  MemoryLockFile(std::shared_ptr<Node> node, FileFaults* faults) : node_(std::move(node)), faults_(faults) {}
  ~MemoryLockFile() override { Unlock(); }
  int Lock(LockMode mode, bool wait) override {
    // Asked before the old lock is dropped, so an injected failure leaves a held lock in place.
    if (int err = Fault(FileOp::kLock)) return err;
    Unlock();  // as flock, a held lock is converted, not stacked
    // Our own hold is already gone here, so what is counted belongs to other opens. Shared needs
    // only the absence of an exclusive holder; exclusive needs no holder at all. When refused,
    // this open holds nothing, not even its former lock.
    const bool free = mode == LockMode::kShared ? !node_->exclusive : !node_->exclusive && node_->shared == 0;
    // One process has nobody else to wait for: waiting would never end.
    if (!free) return wait ? EDEADLK : EWOULDBLOCK;
    if (mode == LockMode::kShared) {
      ++node_->shared;
    } else {
      node_->exclusive = true;
    }
    held_ = mode;
    holds_ = true;
    return 0;
  }
  void Unlock() override {
    // Makes a second call harmless; without it the destructor after an explicit Unlock would take
    // the shared count below zero or clear another open's exclusive lock.
    if (!holds_) return;
    if (held_ == LockMode::kShared) {
      --node_->shared;
    } else {
      node_->exclusive = false;
    }
    holds_ = false;
  }
  std::string ReadNote(size_t max) override {
    if (Fault(FileOp::kLock)) return "";
    return node_->bytes.substr(0, max);
  }
  bool WriteNote(std::string_view text) override {
    if (Fault(FileOp::kLock)) return false;
    node_->bytes.assign(text);
    return true;
  }
  bool OverwriteNote(std::string_view text) override {
    if (Fault(FileOp::kLock)) return false;
    // Writes over the start without shortening the file: "ab" over "12345" leaves "ab345". A text
    // longer than the file replaces all of it and extends it.
    node_->bytes.replace(0, std::min(text.size(), node_->bytes.size()), text);
    return true;
  }

 private:
  int Fault(FileOp op) { return faults_ ? faults_->Fault(op) : 0; }
  std::shared_ptr<Node> node_;
  FileFaults* faults_;
  bool holds_ = false;
  LockMode held_ = LockMode::kExclusive;
};

}  // namespace

std::string MemoryFileSystem::FolderOf(const std::string& name) {
  // "a/b/c" lies in "a/b", and a name without a slash lies in the top folder.
  size_t slash = name.find_last_of('/');
  return slash == std::string::npos ? "" : name.substr(0, slash);
}

std::string& MemoryFileSystem::Bytes(const std::string& name) {
  // Creates a missing file, asking for neither its folder nor a fault. The reference lasts only as
  // long as this Node, so do not keep it across a WriteTextFile or Remove of the same name.
  std::shared_ptr<Node>& node = files_[name];
  if (!node) node = std::make_shared<Node>();
  return node->bytes;
}

std::unique_ptr<RecordFile> MemoryFileSystem::OpenRecords(const std::string& name, int recordSize) {
  if (folders_.count(name)) {
    RunTimeError(kAccessDenied, "open " + name,
                 ExitCause{"open", name, 0, "is not a plain file", "only a plain file may stand under that name", ""});
  }
  if (int err = Fault(FileOp::kOpen)) Failed(RunTimeErrorFromErrno(err, kFileNotFound), "open", name, err);
  auto it = files_.find(name);
  // Opening records never creates a file; a missing one is an error.
  if (it == files_.end()) Failed(RunTimeErrorFromErrno(ENOENT, kFileNotFound), "open", name, ENOENT);
  return std::make_unique<MemoryRecordFile>(it->second, recordSize, name, faults_);
}

void MemoryFileSystem::WriteTextFile(const std::string& name, const std::string& bytes) {
  // Every step the disk's way takes may fail, and then the old file stays.
  if (!FolderThere(FolderOf(name))) Failed(kPathNotFound, "write", name, ENOENT);
  if (int err = Fault(FileOp::kOpen)) Failed(RunTimeErrorFromErrno(err, kPathNotFound), "write", name, err);
  if (int err = Fault(FileOp::kWrite)) Failed(RunTimeErrorFromErrno(err, kWriteFailure), "write", name, err);
  if (int err = Fault(FileOp::kSync)) Failed(kWriteFailure, "sync", name, err);
  if (int err = Fault(FileOp::kRename)) Failed(RunTimeErrorFromErrno(err, kWriteFailure), "rename", name, err);
  // A new node: whoever holds the old file open keeps reading the old bytes.
  auto node = std::make_shared<Node>();
  node->bytes = bytes;
  files_[name] = std::move(node);
}

std::optional<std::string> MemoryFileSystem::TryReadAll(const std::string& name) {
  // A failed open looks the same as a missing file and gives nothing, whereas a failed read of a
  // file that is there raises an error.
  if (Fault(FileOp::kOpen)) return std::nullopt;
  auto it = files_.find(name);
  if (it == files_.end()) return std::nullopt;
  if (int err = Fault(FileOp::kRead)) Failed(RunTimeErrorFromErrno(err, kReadFailure), "read", name, err);
  return it->second->bytes;
}

bool MemoryFileSystem::Exists(const std::string& name) { return !Fault(FileOp::kOpen) && files_.count(name) > 0; }

void MemoryFileSystem::Delete(const std::string& name) {
  if (int err = Remove(name)) Failed(RunTimeErrorFromErrno(err, kFileNotFound), "delete", name, err);
}

std::unique_ptr<LockFile> MemoryFileSystem::OpenLock(const std::string& name, int* err, LockOpen way) {
  *err = folders_.count(name) ? EACCES : !FolderThere(FolderOf(name)) ? ENOENT : Fault(FileOp::kOpen);
  // Only a read-only open insists that the file exists; any other way creates it empty below.
  if (!*err && way == LockOpen::kReadOnly && !files_.count(name)) *err = ENOENT;
  if (*err) return nullptr;
  std::shared_ptr<Node>& node = files_[name];
  if (!node) node = std::make_shared<Node>();
  // Locks follow the Node, not the name: once the file is replaced or removed, a new open gets
  // another Node and does not conflict with locks held on the old one.
  return std::make_unique<MemoryLockFile>(node, faults_);
}

int MemoryFileSystem::Append(const std::string& name, std::string_view bytes, AppendWay way) {
  if (folders_.count(name)) return EACCES;
  if (!FolderThere(FolderOf(name))) return ENOENT;
  if (int err = Fault(FileOp::kOpen)) return err;
  if (int err = Fault(FileOp::kWrite)) return err;
  if (way.sync) {
    if (int err = Fault(FileOp::kSync)) return err;
  }
  // Reached only when every step has passed, so the bytes are added whole or not at all. A missing
  // file is created here.
  Bytes(name).append(bytes);
  return 0;
}

int MemoryFileSystem::CreateNew(const std::string& name) {
  if (files_.count(name) || folders_.count(name)) return EEXIST;
  if (!FolderThere(FolderOf(name))) return ENOENT;
  if (int err = Fault(FileOp::kOpen)) return err;
  files_[name] = std::make_shared<Node>();
  return 0;
}

int MemoryFileSystem::List(const std::string& folder, std::vector<std::string>* names) {
  if (files_.count(folder)) return ENOTDIR;
  if (!FolderThere(folder)) return ENOENT;
  if (int err = Fault(FileOp::kList)) return err;
  // Cleared only after the checks, so a failed call leaves the caller's list alone.
  names->clear();
  const std::string prefix = folder.empty() ? "" : folder + "/";
  auto add = [&](const std::string& name) {
    // Keeps direct children only, without the folder part: listing "data" turns "data/x" into "x"
    // and skips "data/old/y", which has a further slash.
    if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
        name.find('/', prefix.size()) == std::string::npos)
      names->push_back(name.substr(prefix.size()));
  };
  for (const auto& [name, node] : files_) add(name);
  for (const std::string& name : folders_) add(name);
  return 0;
}

int MemoryFileSystem::Rename(const std::string& from, const std::string& to) {
  auto it = files_.find(from);
  if (it == files_.end()) return ENOENT;
  if (folders_.count(to)) return EISDIR;
  if (!FolderThere(FolderOf(to))) return ENOENT;
  if (int err = Fault(FileOp::kRename)) return err;
  // The Node is held here before its entry is erased, which would otherwise free it. A file
  // already named to is replaced, and those who have it open keep its old bytes.
  std::shared_ptr<Node> node = it->second;
  files_.erase(it);
  files_[to] = std::move(node);
  return 0;
}

int MemoryFileSystem::SyncFolder(const std::string& folder) {
  if (!FolderThere(folder)) return ENOENT;
  return Fault(FileOp::kSync);
}

int MemoryFileSystem::MakeFolder(const std::string& folder) {
  // The empty name is the top folder, which is always there.
  if (folder.empty() || files_.count(folder) || folders_.count(folder)) return EEXIST;
  // Parents are not created on the way: "a/b" needs "a" to have been made first.
  if (!FolderThere(FolderOf(folder))) return ENOENT;
  if (int err = Fault(FileOp::kFolder)) return err;
  folders_.insert(folder);
  return 0;
}

FileLook MemoryFileSystem::Look(const std::string& name, bool) {
  FileLook look;
  if (int err = Fault(FileOp::kOpen)) {
    look.err = err;
    return look;
  }
  // When neither branch matches, look goes back with its default kind and no error, so a missing
  // name is not a failure here.
  if (name.empty() || folders_.count(name)) {
    look.kind = FileKind::kFolder;
  } else if (auto it = files_.find(name); it != files_.end()) {
    look.kind = FileKind::kFile;
    look.size = static_cast<int64_t>(it->second->bytes.size());
  }
  return look;
}

int MemoryFileSystem::Remove(const std::string& name) {
  if (folders_.count(name)) return EISDIR;
  auto it = files_.find(name);
  if (it == files_.end()) return ENOENT;
  // Only the name goes; opens that share the Node can still read and write it.
  files_.erase(it);
  return 0;
}

int MemoryFileSystem::ReadSmall(const std::string& name, size_t maxBytes, std::string* text, bool) {
  if (folders_.count(name)) return kNotPlainFile;
  if (int err = Fault(FileOp::kOpen)) return err;
  auto it = files_.find(name);
  if (it == files_.end()) return ENOENT;
  if (int err = Fault(FileOp::kRead)) return err;
  *text = it->second->bytes;
  // The text has been copied by now, so after kTooLarge the caller's string holds the whole
  // content and not a shortened one.
  if (text->size() > maxBytes) return kTooLarge;
  return 0;
}

}  // namespace gravlok
