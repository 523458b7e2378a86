#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/exit.h"
#include "platform/file_calls.h"
#include "platform/files.h"
#include "platform/map_guard.h"

namespace gravlok {

std::vector<uint8_t> RecordFile::Read(int32_t n) {
  std::vector<uint8_t> bytes(static_cast<size_t>(RecordSize()));
  Read(n, bytes.data());
  return bytes;
}

void RecordFile::Write(int32_t n, const std::vector<uint8_t>& bytes) {
  if (bytes.size() != static_cast<size_t>(RecordSize())) RunTimeError(kWriteFailure);
  Write(n, bytes.data());
}

void RecordFile::ReadRecords(int32_t first, int32_t count, uint8_t* buf) {
  for (int32_t i = 0; i < count; ++i) Read(first + i, buf + static_cast<size_t>(i) * static_cast<size_t>(RecordSize()));
}

int64_t RecordFile::ByteSize() { return int64_t{RecordCount()} * RecordSize(); }

void RecordFile::Truncate(int32_t) { RunTimeError(kWriteFailure, "truncate"); }

namespace {

class ReadBytes : public FileBytes {
 public:
  explicit ReadBytes(std::string bytes) : bytes_(std::move(bytes)) { text_ = bytes_; }

 private:
  std::string bytes_;
};

}  // namespace

std::unique_ptr<FileBytes> FileSystem::TryMapAll(const std::string& name) {
  std::optional<std::string> text = TryReadAll(name);
  if (!text) return nullptr;
  return std::make_unique<ReadBytes>(std::move(*text));
}

namespace {

// Stops with the run-time error; the operation and the file go to the log,
// and with the system's errno (0 for none) or a reason to the sysop's
// screen. The code and errno are worked out by the caller before anything
// here can touch errno.
[[noreturn]] void FileError(int code, const char* op, const std::string& name, int err, int32_t record = -1,
                            std::string reason = "") {
  std::string detail = std::string(op) + " " + name;
  if (record >= 0) detail += " record " + std::to_string(record);
  RunTimeError(code, detail, ExitCause{op, name, err, std::move(reason), "", ""});
}

// A name that holds something other than a plain file.
[[noreturn]] void NotAFile(const std::string& name) {
  RunTimeError(kAccessDenied, "open " + name,
               ExitCause{"open", name, 0, "is not a plain file", "only a plain file may stand under that name", ""});
}

// A name that should be a regular file, opened without waiting on what it
// turns out to be: opening a FIFO waits for its other end and a device may
// block or take over the caller's terminal. fd is -1 with err set when it
// could not be opened; notRegular when something else is there (closed
// again).
struct Opened {
  int fd = -1;
  int err = 0;
  bool notRegular = false;
  int64_t size = 0;  // the length when opened
};

Opened OpenRegular(FileCalls& calls, const std::string& path, int flags) {
  Opened o;
  int fd = calls.Open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  if (fd < 0) {
    o.err = errno;
    return o;
  }
  struct stat st;
  if (calls.Fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    calls.Close(fd);
    o.notRegular = true;
    return o;
  }
  // Reads and writes of a regular file do not heed it; cleared all the
  // same, so nothing below ever sees EAGAIN.
  int fl = calls.Fcntl(fd, F_GETFL, 0);
  if (fl < 0 || calls.Fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    o.err = errno;
    calls.Close(fd);
    return o;
  }
  o.fd = fd;
  o.size = st.st_size;
  return o;
}

// A file's first length bytes mapped, guarded before anyone reads them,
// and unmapped when the last holder (a view, the file for a mapping it
// keeps, a look through a screen) lets go.
struct PosixMapping {
  PosixMapping(FileCalls& c, void* a, size_t l, int32_t n, std::unique_ptr<MapGuard> g)
      : calls(c), at(a), length(l), count(n), guard(std::move(g)) {}
  ~PosixMapping() {
    guard.reset();
    calls.Unmap(at, length);
  }
  FileCalls& calls;
  void* at;
  size_t length;
  int32_t count;  // the whole records in it, for a record file
  std::unique_ptr<MapGuard> guard;
};

// None where the file cannot be mapped, or no guard is free: unguarded, a
// fault would end the program, and the file is read instead.
std::shared_ptr<PosixMapping> MapGuarded(FileCalls& calls, int fd, size_t length, int32_t count) {
  void* at = calls.Map(fd, length);
  if (at == MAP_FAILED) return nullptr;
  auto guard = std::make_unique<MapGuard>(at, length);
  if (!guard->Guarded()) {
    guard.reset();
    calls.Unmap(at, length);
    return nullptr;
  }
  return std::make_shared<PosixMapping>(calls, at, length, count, std::move(guard));
}

class PosixRecordView : public RecordView {
 public:
  PosixRecordView(std::shared_ptr<PosixMapping> mapping, int size, const std::string& name)
      : RecordView(static_cast<const uint8_t*>(mapping->at), mapping->count, static_cast<size_t>(size),
                   mapping->guard->BrokenFlag()),
        mapping_(std::move(mapping)), name_(name) {}

 protected:
  [[noreturn]] void Fail(int32_t n) override {
    FileError(kReadFailure, "read", name_, 0, n,
              "could not be read at record " + std::to_string(n) + " (a disk error, or the file cut short meanwhile)");
  }

 private:
  std::shared_ptr<PosixMapping> mapping_;
  std::string name_;
};

class PosixRecordFile : public RecordFile {
 public:
  PosixRecordFile(FileCalls& calls, int fd, int recordSize, std::string name)
      : calls_(calls), fd_(fd), size_(recordSize), name_(std::move(name)) {}
  ~PosixRecordFile() override {
    if (fd_ >= 0) calls_.Close(fd_);
  }
  int RecordSize() const override { return size_; }

  int32_t RecordCount() override { return static_cast<int32_t>(ByteSize() / size_); }

  int64_t ByteSize() override {
    struct stat st;
    if (fd_ < 0 || calls_.Fstat(fd_, &st) != 0) FileError(kReadFailure, "size of", name_, fd_ < 0 ? EBADF : errno);
    return static_cast<int64_t>(st.st_size);
  }

  void Read(int32_t n, uint8_t* buf) override { ReadRecords(n, 1, buf); }

  // The whole run in one pread, taken again from where a short one stopped.
  void ReadRecords(int32_t first, int32_t count, uint8_t* buf) override {
    if (fd_ < 0 || first < 0 || count < 0) FileError(kReadFailure, "read", name_, fd_ < 0 ? EBADF : 0, first);
    size_t want = static_cast<size_t>(count) * static_cast<size_t>(size_);
    off_t at = static_cast<off_t>(first) * size_;
    size_t done = 0;
    while (done < want) {
      ssize_t got = calls_.Pread(fd_, buf + done, want - done, at + static_cast<off_t>(done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        int err = got < 0 ? errno : 0;
        int32_t record = first + static_cast<int32_t>(done / static_cast<size_t>(size_));
        FileError(err ? RunTimeErrorFromErrno(err, kReadFailure) : kReadFailure, "read", name_, err, record,
                  err ? "" : "ends inside record " + std::to_string(record));
      }
      done += static_cast<size_t>(got);
    }
  }

  // The warm mapping serves every view while the file still holds all it
  // maps and none of its pages has failed: kept, it is unmapped once at the
  // file's close rather than after the first scan, where letting go of its
  // pages cost as much as the scan.
  std::unique_ptr<RecordView> View() override {
    if (warm_ && (warm_->count > RecordCount() || warm_->guard->BrokenFlag()->load() != 0)) warm_.reset();
    std::shared_ptr<PosixMapping> m = warm_ ? warm_ : Map(false);
    if (!m) return nullptr;
    return std::make_unique<PosixRecordView>(std::move(m), size_, name_);
  }
  void WarmView() override { warm_ = Map(true); }

  void Truncate(int32_t count) override {
    if (fd_ < 0 || count < 0) FileError(kWriteFailure, "truncate", name_, fd_ < 0 ? EBADF : EINVAL);
    // A record file only ever loses whole records from its end.
    if (!CutBackTo(static_cast<off_t>(count) * size_)) {
      int err = errno;
      FileError(RunTimeErrorFromErrno(err, kWriteFailure), "truncate", name_, err);
    }
  }

  void Write(int32_t n, const uint8_t* buf) override {
    if (fd_ < 0 || n < 0) FileError(kWriteFailure, "write", name_, fd_ < 0 ? EBADF : EINVAL, n);
    struct stat st;
    if (calls_.Fstat(fd_, &st) != 0) FileError(kWriteFailure, "write", name_, errno, n);
    const off_t sizeBefore = st.st_size;
    size_t done = 0;
    off_t at = static_cast<off_t>(n) * size_;
    while (done < static_cast<size_t>(size_)) {
      ssize_t put = calls_.Pwrite(fd_, buf + done, size_ - done, at + static_cast<off_t>(done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        int err = put < 0 ? errno : 0;
        int code = err ? RunTimeErrorFromErrno(err, kWriteFailure) : kWriteFailure;
        // A record that was to grow the file is cut off again, so the
        // file ends on whole records as before (the part that landed
        // would shift every later record appended). One that overwrote a
        // record inside the file stays half old, half new: the old bytes
        // are gone once the first part lands, and only a journal could
        // bring them back.
        if (at + size_ > sizeBefore && !CutBackTo(sizeBefore))
          RunTimeError(code, "write " + name_ + " record " + std::to_string(n) + ", a part record left at its end",
                       ExitCause{"write", name_, err, "", "", ""});
        FileError(code, "write", name_, err, n, err ? "" : "took no more bytes at record " + std::to_string(n));
      }
      done += static_cast<size_t>(put);
    }
  }

  void Close() override {
    warm_.reset();
    if (fd_ < 0) return;
    int fd = fd_;
    fd_ = -1;
    if (calls_.Close(fd) != 0) {
      int err = errno;
      FileError(RunTimeErrorFromErrno(err, kWriteFailure), "close", name_, err);
    }
  }

  void Sync() override {
    if (fd_ < 0) FileError(kWriteFailure, "sync", name_, EBADF);
    int rc;
    do {
      rc = calls_.Fsync(fd_);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) FileError(kWriteFailure, "sync", name_, errno);
  }

 private:
  bool CutBackTo(off_t size) {
    int rc;
    do {
      rc = calls_.Ftruncate(fd_, size);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
  }

  std::shared_ptr<PosixMapping> Map(bool populate) {
    if (fd_ < 0) return nullptr;
    int32_t count = RecordCount();
    if (count <= 0) return nullptr;
    std::shared_ptr<PosixMapping> m =
        MapGuarded(calls_, fd_, static_cast<size_t>(count) * static_cast<size_t>(size_), count);
    if (m && populate) (void)calls_.Populate(m->at, m->length);
    return m;
  }

  FileCalls& calls_;
  int fd_;
  int size_;
  std::string name_;
  std::shared_ptr<PosixMapping> warm_;  // made by WarmView
};

// flock() rather than an fcntl lock: whole-file is all that is needed, it
// belongs to the open file description (closing another descriptor of the
// file does not drop it, and two opens in one process exclude each other),
// and Linux NFS clients carry it to the server.
class PosixLockFile : public LockFile {
 public:
  PosixLockFile(FileCalls& calls, int fd) : calls_(calls), fd_(fd) {}
  ~PosixLockFile() override {
    // Unlocked explicitly: a forked child sharing the descriptor would keep
    // the lock past our close.
    Unlock();
    calls_.Close(fd_);
  }
  int Lock(LockMode mode, bool wait) override {
    int op = (mode == LockMode::kShared ? LOCK_SH : LOCK_EX) | (wait ? 0 : LOCK_NB);
    int rc;
    do {
      rc = calls_.Flock(fd_, op);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return 0;
    return errno == EAGAIN ? EWOULDBLOCK : errno;
  }
  void Unlock() override { calls_.Flock(fd_, LOCK_UN); }
  std::string ReadNote(size_t max) override {
    std::string text(max, '\0');
    ssize_t got;
    do {
      got = calls_.Pread(fd_, text.data(), max, 0);
    } while (got < 0 && errno == EINTR);
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return text;
  }
  bool WriteNote(std::string_view text) override {
    if (calls_.Ftruncate(fd_, 0) != 0) return false;
    return OverwriteNote(text);
  }
  bool OverwriteNote(std::string_view text) override {
    size_t done = 0;
    while (done < text.size()) {
      ssize_t put = calls_.Pwrite(fd_, text.data() + done, text.size() - done, static_cast<off_t>(done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      done += static_cast<size_t>(put);
    }
    return true;
  }

 private:
  FileCalls& calls_;
  int fd_;
};

}  // namespace

PosixFileSystem::PosixFileSystem(std::string dir, FileCalls& calls) : dir_(std::move(dir)), calls_(&calls) {}

std::string PosixFileSystem::PathOf(const std::string& name) const {
  // A name from the root is a path of its own.
  if (dir_.empty() || dir_ == "." || (!name.empty() && name[0] == '/')) return name;
  return dir_ + "/" + name;
}

std::unique_ptr<RecordFile> PosixFileSystem::OpenRecords(const std::string& name, int recordSize) {
  Opened o = OpenRegular(*calls_, PathOf(name), O_RDWR);
  if (o.notRegular) NotAFile(name);
  if (o.fd < 0) FileError(RunTimeErrorFromErrno(o.err, kFileNotFound), "open", name, o.err);
  return std::make_unique<PosixRecordFile>(*calls_, o.fd, recordSize, name);
}

// Written beside the old file under a temporary name, synced and renamed
// over it, so a failure at any step leaves the old file whole; the folder
// is synced after, so that a power cut cannot take back the rename that
// the program goes on from (a folder that cannot be synced is the write's
// failure, though the new file is in place).
void PosixFileSystem::WriteTextFile(const std::string& name, const std::string& bytes) {
  const std::string temp = PathOf("." + name + ".new-" + std::to_string(::getpid()));
  calls_->Unlink(temp.c_str());  // left by a run that died here
  int fd = calls_->Open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) {
    int err = errno;
    FileError(RunTimeErrorFromErrno(err, kPathNotFound), "write", name, err);
  }
  // The code is worked out before the clean-up calls can touch errno.
  auto abandon = [&](int code, const char* op, int err) {
    if (fd >= 0) calls_->Close(fd);
    calls_->Unlink(temp.c_str());
    FileError(code, op, name, err);
  };
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = calls_->Write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      int err = put < 0 ? errno : 0;
      abandon(err ? RunTimeErrorFromErrno(err, kWriteFailure) : kWriteFailure, "write", err);
    }
    done += static_cast<size_t>(put);
  }
  int rc;
  do {
    rc = calls_->Fsync(fd);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) abandon(kWriteFailure, "sync", errno);
  rc = calls_->Close(fd);
  fd = -1;
  if (rc != 0) {
    int err = errno;
    abandon(RunTimeErrorFromErrno(err, kWriteFailure), "write", err);
  }
  if (calls_->Rename(temp.c_str(), PathOf(name).c_str()) != 0) {
    int err = errno;
    abandon(RunTimeErrorFromErrno(err, kWriteFailure), "rename", err);
  }
  const size_t slash = name.rfind('/');
  if (int err = SyncFolder(slash == std::string::npos ? "" : slash == 0 ? "/" : name.substr(0, slash)); err != 0)
    FileError(kWriteFailure, "sync", name, err);
}

std::optional<std::string> PosixFileSystem::TryReadAll(const std::string& name) {
  Opened o = OpenRegular(*calls_, PathOf(name), O_RDONLY);
  if (o.fd < 0) return std::nullopt;
  const int fd = o.fd;
  // Read straight into the answer, sized for the file as it was opened
  // (a long screen in one read, not thousands); one that grows since
  // still reads to its end.
  constexpr size_t kStep = 4096;
  std::string out(static_cast<size_t>(std::max<int64_t>(o.size, 0)) + kStep, '\0');
  size_t have = 0;
  for (;;) {
    if (have == out.size()) out.resize(out.size() + kStep * 16);
    ssize_t got = calls_->Read(fd, out.data() + have, out.size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      int err = errno;  // before close, which may set its own
      calls_->Close(fd);
      FileError(RunTimeErrorFromErrno(err, kReadFailure), "read", name, err);
    }
    if (got == 0) break;
    have += static_cast<size_t>(got);
  }
  calls_->Close(fd);
  out.resize(have);
  return out;
}

namespace {

// A file mapped whole, its pages brought in when it was mapped; guarded,
// so a page cut from the file since reads as zeros.
class MappedBytes : public FileBytes {
 public:
  explicit MappedBytes(std::shared_ptr<PosixMapping> m) : mapping_(std::move(m)) {
    text_ = std::string_view(static_cast<const char*>(mapping_->at), mapping_->length);
  }

 private:
  std::shared_ptr<PosixMapping> mapping_;
};

}  // namespace

std::unique_ptr<FileBytes> PosixFileSystem::TryMapAll(const std::string& name) {
  // Shorter, a read costs less than a mapping.
  constexpr int64_t kMapAtLeast = 64 * 1024;
  Opened o = OpenRegular(*calls_, PathOf(name), O_RDONLY);
  if (o.fd < 0) return nullptr;
  std::shared_ptr<PosixMapping> m =
      o.size >= kMapAtLeast ? MapGuarded(*calls_, o.fd, static_cast<size_t>(o.size), 0) : nullptr;
  calls_->Close(o.fd);
  // A page that cannot be brought in: read instead, which tells the
  // failure as a read does.
  if (m && calls_->Populate(m->at, m->length) == 0) return std::make_unique<MappedBytes>(std::move(m));
  m.reset();
  return FileSystem::TryMapAll(name);
}

bool PosixFileSystem::Exists(const std::string& name) {
  // Looked up, never opened: an open could wait for ever on a FIFO.
  struct stat st;
  return calls_->Stat(PathOf(name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::unique_ptr<LockFile> PosixFileSystem::OpenLock(const std::string& name, int* err, LockOpen way) {
  const std::string path = PathOf(name);
  const int access = way == LockOpen::kReadOnly ? O_RDONLY : O_RDWR | O_CREAT;
  int fd;
  do {
    fd = calls_->Open(path.c_str(), access | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *err = errno;
    return nullptr;
  }
  // Only a plain file can be the lock: a FIFO or a device in its place is
  // refused rather than written to.
  struct stat st;
  if (calls_->Fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    calls_->Close(fd);
    *err = EACCES;
    return nullptr;
  }
  *err = 0;
  return std::make_unique<PosixLockFile>(*calls_, fd);
}

int PosixFileSystem::Append(const std::string& name, std::string_view bytes, AppendWay way) {
  const std::string path = PathOf(name);
  const int links = way.followLinks ? 0 : O_NOFOLLOW;
  int fd;
  do {
    // Non-blocking, so a FIFO in the file's place can never hold the door.
    fd = calls_->Open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | links, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  struct stat st;
  if (calls_->Fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    calls_->Close(fd);
    return EACCES;
  }
  ssize_t put;
  do {
    put = calls_->Write(fd, bytes.data(), bytes.size());
  } while (put < 0 && errno == EINTR);
  // A short write is not finished with a second one: another writer's line
  // could land in between.
  int err = put < 0 ? errno : (static_cast<size_t>(put) != bytes.size() ? EIO : 0);
  if (err == 0 && way.sync) {
    int rc;
    do {
      rc = calls_->Fsync(fd);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) err = errno;
  }
  if (calls_->Close(fd) != 0 && err == 0) err = errno;
  return err;
}

int PosixFileSystem::CreateNew(const std::string& name) {
  int fd = calls_->Open(PathOf(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return errno;
  calls_->Close(fd);
  return 0;
}

namespace {

std::string FolderPath(const std::string& dir, const std::string& path) {
  return path.empty() ? (dir.empty() ? std::string(".") : dir) : path;
}

}  // namespace

int PosixFileSystem::List(const std::string& folder, std::vector<std::string>* names) {
  std::string path = FolderPath(dir_, folder.empty() ? "" : PathOf(folder));
  return calls_->ListDir(path.c_str(), names) == 0 ? 0 : errno;
}

int PosixFileSystem::Rename(const std::string& from, const std::string& to) {
  return calls_->Rename(PathOf(from).c_str(), PathOf(to).c_str()) == 0 ? 0 : errno;
}

int PosixFileSystem::SyncFolder(const std::string& folder) {
  std::string path = FolderPath(dir_, folder.empty() ? "" : PathOf(folder));
  int fd = calls_->Open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return errno;
  int rc;
  do {
    rc = calls_->Fsync(fd);
  } while (rc != 0 && errno == EINTR);
  int err = rc == 0 ? 0 : errno;
  calls_->Close(fd);
  return err;
}

int PosixFileSystem::MakeFolder(const std::string& folder) {
  return calls_->Mkdir(PathOf(folder).c_str(), 0755) == 0 ? 0 : errno;
}

FileLook PosixFileSystem::Look(const std::string& name, bool followLinks) {
  struct stat st;
  const std::string path = PathOf(name);
  FileLook look;
  if ((followLinks ? calls_->Stat(path.c_str(), &st) : calls_->Lstat(path.c_str(), &st)) != 0) {
    look.err = errno == ENOENT || errno == ENOTDIR ? 0 : errno;
    return look;
  }
  look.kind = S_ISREG(st.st_mode) ? FileKind::kFile : S_ISDIR(st.st_mode) ? FileKind::kFolder : FileKind::kOther;
  look.size = static_cast<int64_t>(st.st_size);
  look.device = static_cast<uint64_t>(st.st_dev);
  look.inode = static_cast<uint64_t>(st.st_ino);
  look.modifiedNs = int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
  look.changedNs = int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec;
  return look;
}

int PosixFileSystem::Remove(const std::string& name) {
  return calls_->Unlink(PathOf(name).c_str()) == 0 ? 0 : errno;
}

int PosixFileSystem::ReadSmall(const std::string& name, size_t maxBytes, std::string* text, bool followLinks) {
  // Non-blocking, so that a FIFO in its place cannot hold up the door.
  int fd = calls_->Open(PathOf(name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (followLinks ? 0 : O_NOFOLLOW),
                        0);
  if (fd < 0) return errno;
  struct stat st;
  if (calls_->Fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    calls_->Close(fd);
    return kNotPlainFile;
  }
  text->clear();
  char buf[4096];
  for (;;) {
    ssize_t got = calls_->Read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      int err = errno;
      calls_->Close(fd);
      return err;
    }
    if (got == 0) break;
    text->append(buf, static_cast<size_t>(got));
    if (text->size() > maxBytes) {
      calls_->Close(fd);
      return kTooLarge;
    }
  }
  calls_->Close(fd);
  return 0;
}

int MakeFolders(FileSystem& files, const std::string& folder) {
  // Each step from the top down; one already there is no failure.
  for (size_t at = folder.find('/', 1);; at = folder.find('/', at + 1)) {
    std::string step = folder.substr(0, at);
    if (!step.empty() && step != "." && step != "..") {
      int err = files.MakeFolder(step);
      if (err == EEXIST) {
        if (files.Look(step).kind != FileKind::kFolder) return ENOTDIR;
      } else if (err != 0) {
        return err;
      }
    }
    if (at == std::string::npos) return 0;
  }
}

FileSystem& MachineFiles() {
  static PosixFileSystem files("");
  return files;
}

std::string AbsolutePath(const std::string& name) {
  std::error_code ec;
  std::filesystem::path where = std::filesystem::absolute(name, ec);
  return ec ? name : where.string();
}

void PosixFileSystem::Delete(const std::string& name) {
  if (calls_->Unlink(PathOf(name).c_str()) != 0) {
    int err = errno;
    FileError(RunTimeErrorFromErrno(err, kFileNotFound), "delete", name, err);
  }
}

}  // namespace gravlok
