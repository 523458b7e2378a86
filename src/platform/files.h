// Files of the game directory: record files opened for reading and writing
// by record number, whole text files, deletion. Every failure of those ends
// the program with a run-time error; nothing is repaired. The rest (locks,
// appends, folders, renames, small settings files) answer with the errno
// of what failed, so each caller words its own message.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_calls.h"

namespace gravlok {

// A file's whole records mapped for reading, as the file held them when
// the view was taken: a scan over much of a large file reads them in place
// instead of copying them into the program. Writes made to the file through
// its RecordFile show in the view.
class RecordView {
 public:
  virtual ~RecordView() = default;
  int32_t Count() const { return count_; }
  // Record n's bytes, 0 <= n < Count(). A record the disk cannot give (or
  // that another program cut from the file) is the read's run-time error.
  // Inline: a scan asks for every record.
  const uint8_t* Record(int32_t n) {
    if (n < 0 || n >= count_) Fail(n);
    const uint8_t* p = data_ + static_cast<size_t>(n) * size_;
    if (p >= readFrom_ && p + size_ <= readTo_) return p;
    return FirstOnItsPages(n, p);
  }
  // Record n's bytes as Record gives them, and in *run how many records
  // from n on (at least 1) lie in the pages read so far: a scan takes them
  // in turn with no look of their own.
  const uint8_t* Run(int32_t n, int32_t* run) {
    const uint8_t* p = Record(n);
    *run = std::min(static_cast<int32_t>(static_cast<size_t>(readTo_ - p) / size_), count_ - n);
    return p;
  }

 protected:
  // broken turns nonzero once a read of the bytes faulted.
  RecordView(const uint8_t* data, int32_t count, size_t size, const std::atomic<int>* broken)
      : data_(data), count_(count), size_(size), broken_(broken) {}
  // The read's run-time error for record n.
  [[noreturn]] virtual void Fail(int32_t n) = 0;

 private:
  // A record on pages not read yet: they are read now, so a page that
  // cannot be read is found before anyone acts on the record (in the
  // smallest pages there are; a record spans two at most), and the later
  // records on them need no look of their own.
  const uint8_t* FirstOnItsPages(int32_t n, const uint8_t* p) {
    constexpr uintptr_t kPage = 4096;
    volatile uint8_t touch = p[0];
    touch = p[size_ - 1];
    (void)touch;
    if (broken_->load(std::memory_order_relaxed) != 0) Fail(n);
    readFrom_ = reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(p) & ~(kPage - 1));
    readTo_ = reinterpret_cast<const uint8_t*>((reinterpret_cast<uintptr_t>(p + size_ - 1) | (kPage - 1)) + 1);
    return p;
  }

  const uint8_t* data_;
  int32_t count_;
  size_t size_;
  const std::atomic<int>* broken_;
  // The pages last read soundly.
  const uint8_t* readFrom_ = nullptr;
  const uint8_t* readTo_ = nullptr;
};

class RecordFile {
 public:
  virtual ~RecordFile() = default;
  virtual int RecordSize() const = 0;
  // Number of whole records in the file.
  virtual int32_t RecordCount() = 0;
  // Reads record n into buf (RecordSize bytes); past the end is error 100.
  virtual void Read(int32_t n, uint8_t* buf) = 0;
  // Writes record n from buf; writing at the end grows the file.
  virtual void Write(int32_t n, const uint8_t* buf) = 0;
  virtual void Close() = 0;
  // Waits until what was written is on the disk; a failure is error 101.
  virtual void Sync() = 0;

  // Reads count records from first on into buf (count * RecordSize bytes),
  // as one read where the file can; past the end is error 100. The plain
  // form reads them one by one.
  virtual void ReadRecords(int32_t first, int32_t count, uint8_t* buf);
  // The file's length in bytes: more than RecordCount whole records when it
  // ends in a torn one. The plain form knows whole records only.
  virtual int64_t ByteSize();
  // Cuts the file to its first count records. The plain form cannot, which
  // is a write failure.
  virtual void Truncate(int32_t count);
  // The file's whole records as a view; none where the file cannot be
  // mapped (the plain form never can), and its records are read instead.
  virtual std::unique_ptr<RecordView> View() { return nullptr; }
  // The file mapped now, its pages brought in, for every View after: a
  // scan that comes after a pause (the banner's) finds them at hand, where
  // faulting them in after an idle spell costs several times as much. The
  // file may grow or change meanwhile: a view shows its records as they
  // are when read, and View maps again once the file was cut.
  virtual void WarmView() {}

  std::vector<uint8_t> Read(int32_t n);
  void Write(int32_t n, const std::vector<uint8_t>& bytes);
};

enum class LockMode { kExclusive, kShared };
// How a lock file is opened: for the lock's holder, who names himself in
// it (created when missing), or for a reader, who never writes or creates
// it (ENOENT when missing).
enum class LockOpen { kHolder, kReadOnly };

// A lock file held open. The lock is a whole-file one that belongs to this
// open: two opens exclude each other even in one process, and the kernel
// (or the in-memory files) drops it when the open goes, however the
// program ends.
class LockFile {
 public:
  virtual ~LockFile() = default;
  // 0 once held; EWOULDBLOCK when another open holds it and wait is false,
  // otherwise the errno of the failure. wait blocks until it is free.
  virtual int Lock(LockMode mode, bool wait) = 0;
  virtual void Unlock() = 0;
  // Up to max of the file's first bytes; empty when none can be read.
  virtual std::string ReadNote(size_t max) = 0;
  // Replaces the file's bytes; false when that failed.
  virtual bool WriteNote(std::string_view text) = 0;
  // Writes text over the file's first bytes and leaves the rest (and the
  // file's length) as it is: a mark changed many times a second costs the
  // file system no change of length, each of which is an allocation or a
  // release of the file's block.
  virtual bool OverwriteNote(std::string_view text) = 0;
};

// A whole file's bytes held for a look through them.
class FileBytes {
 public:
  virtual ~FileBytes() = default;
  std::string_view Text() const { return text_; }

 protected:
  std::string_view text_;
};

enum class FileKind { kNone, kFile, kFolder, kOther };

// What stands under a name, and a file's length.
struct FileLook {
  FileKind kind = FileKind::kNone;
  int err = 0;  // why it could not be looked at (kind kNone); 0 for a name with nothing there
  int64_t size = 0;
  // Which file it is and when its bytes and its entry last changed, in ns
  // of the file system's clock, to tell whether it changed since it was
  // last looked at; all 0 where the system tells none (the in-memory files).
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t modifiedNs = 0;
  int64_t changedNs = 0;
};

// How Append writes: synced before it answers, and whether a symbolic link
// under the name is followed (otherwise it is ELOOP).
struct AppendWay {
  bool sync = false;
  bool followLinks = true;
};

// ReadSmall's answers besides an errno.
inline constexpr int kNotPlainFile = -1;
inline constexpr int kTooLarge = -2;

// The operations of the in-memory files a test may make fail, one kind
// each as the fault-injecting calls count them.
enum class FileOp { kOpen, kRead, kWrite, kSync, kRename, kTruncate, kLock, kList, kFolder };

class FileFaults {
 public:
  virtual ~FileFaults() = default;
  // The errno the operation is to fail with, 0 to let it happen.
  virtual int Fault(FileOp op) = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opens an existing regular file for reading and writing by record;
  // anything else there (a FIFO, a device, a directory) is error 5, found
  // without waiting on it.
  virtual std::unique_ptr<RecordFile> OpenRecords(const std::string& name, int recordSize) = 0;
  // Creates or replaces a text file with the given bytes, whole or not at
  // all: on a failure the old file stays as it was and nothing else is
  // left in the directory.
  virtual void WriteTextFile(const std::string& name, const std::string& bytes) = 0;
  // The whole file, or nothing when it cannot be opened or is no regular
  // file. A read failure after a successful open is a run-time error.
  virtual std::optional<std::string> TryReadAll(const std::string& name) = 0;
  // The same to look through in place: mapped where the file system can
  // (a long screen is neither copied nor faulted in a page at a time),
  // read otherwise.
  virtual std::unique_ptr<FileBytes> TryMapAll(const std::string& name);
  // True when a regular file of that name is there; never opens it.
  virtual bool Exists(const std::string& name) = 0;
  virtual void Delete(const std::string& name) = 0;

  // The lock file name, created empty when missing (kHolder); nothing,
  // with *err set, when it cannot be opened or something else than a plain
  // file is there (EACCES).
  virtual std::unique_ptr<LockFile> OpenLock(const std::string& name, int* err, LockOpen way = LockOpen::kHolder) = 0;
  // Adds bytes at the file's end in one write, creating it when missing, so
  // the lines of two writers never mix. Something else than a plain file
  // there is EACCES and is never waited on; a short write is EIO.
  virtual int Append(const std::string& name, std::string_view bytes, AppendWay way = {}) = 0;
  // A new empty file, never one already there (EEXIST) nor through a link.
  virtual int CreateNew(const std::string& name) = 0;
  // The names in a folder ("" is the directory itself) but "." and "..".
  virtual int List(const std::string& folder, std::vector<std::string>* names) = 0;
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  // Waits until the folder's names (renames, new and deleted files) are on
  // the disk.
  virtual int SyncFolder(const std::string& folder) = 0;
  // A new folder; EEXIST when the name is taken.
  virtual int MakeFolder(const std::string& folder) = 0;
  // followLinks false looks at a symbolic link itself.
  virtual FileLook Look(const std::string& name, bool followLinks = true) = 0;
  // Deletes the file; the errno when it could not be.
  virtual int Remove(const std::string& name) = 0;
  // A plain file of at most maxBytes, read without ever waiting on it: 0,
  // or an errno, kNotPlainFile or kTooLarge. After a read failure or
  // kTooLarge, text holds what was read so far. With followLinks false a
  // symbolic link under the name is ELOOP.
  virtual int ReadSmall(const std::string& name, size_t maxBytes, std::string* text, bool followLinks = true) = 0;
};

// Makes folder and the folders above it that are missing: 0, or the errno.
int MakeFolders(FileSystem& files, const std::string& folder);

// Files in one directory of the local file system, reached through calls
// (which must outlive it and every file it opens). A name may hold folders
// below it; one from the root ("/...") is taken as it is.
class PosixFileSystem : public FileSystem {
 public:
  explicit PosixFileSystem(std::string dir = ".", FileCalls& calls = SystemFileCalls());
  std::unique_ptr<RecordFile> OpenRecords(const std::string& name, int recordSize) override;
  void WriteTextFile(const std::string& name, const std::string& bytes) override;
  std::optional<std::string> TryReadAll(const std::string& name) override;
  std::unique_ptr<FileBytes> TryMapAll(const std::string& name) override;
  bool Exists(const std::string& name) override;
  void Delete(const std::string& name) override;
  std::unique_ptr<LockFile> OpenLock(const std::string& name, int* err, LockOpen way = LockOpen::kHolder) override;
  int Append(const std::string& name, std::string_view bytes, AppendWay way = {}) override;
  int CreateNew(const std::string& name) override;
  int List(const std::string& folder, std::vector<std::string>* names) override;
  int Rename(const std::string& from, const std::string& to) override;
  int SyncFolder(const std::string& folder) override;
  int MakeFolder(const std::string& folder) override;
  FileLook Look(const std::string& name, bool followLinks = true) override;
  int Remove(const std::string& name) override;
  int ReadSmall(const std::string& name, size_t maxBytes, std::string* text, bool followLinks = true) override;
  std::string PathOf(const std::string& name) const;

 private:
  std::string dir_;
  FileCalls* calls_;
};

// The local file system with names taken as paths from the working
// directory, for the parts that are handed no game directory.
FileSystem& MachineFiles();

// The path from the root of a name taken from the working directory; the
// name as it is when the working directory cannot be had.
std::string AbsolutePath(const std::string& name);

}  // namespace gravlok
