// Files of the game directory: record files opened for reading and writing
// by record number, whole text files, deletion. Every failure ends the
// program with a run-time error; nothing is repaired.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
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

  std::vector<uint8_t> Read(int32_t n);
  void Write(int32_t n, const std::vector<uint8_t>& bytes);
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
  // True when a regular file of that name is there; never opens it.
  virtual bool Exists(const std::string& name) = 0;
  virtual void Delete(const std::string& name) = 0;
};

// Files in one directory of the local file system, reached through calls
// (which must outlive it and every file it opens).
class PosixFileSystem : public FileSystem {
 public:
  explicit PosixFileSystem(std::string dir = ".", FileCalls& calls = SystemFileCalls());
  std::unique_ptr<RecordFile> OpenRecords(const std::string& name, int recordSize) override;
  void WriteTextFile(const std::string& name, const std::string& bytes) override;
  std::optional<std::string> TryReadAll(const std::string& name) override;
  bool Exists(const std::string& name) override;
  void Delete(const std::string& name) override;
  std::string PathOf(const std::string& name) const;

 private:
  std::string dir_;
  FileCalls* calls_;
};

}  // namespace gravlok
