#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/exit.h"
#include "platform/file_calls.h"
#include "platform/files.h"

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

// Stops with the run-time error; the operation and the file go to the log.
// The code is worked out by the caller before anything here can touch errno.
[[noreturn]] void FileError(int code, const char* op, const std::string& name, int32_t record = -1) {
  std::string detail = std::string(op) + " " + name;
  if (record >= 0) detail += " record " + std::to_string(record);
  RunTimeError(code, detail);
}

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
    if (fd_ < 0 || calls_.Fstat(fd_, &st) != 0) FileError(kReadFailure, "size of", name_);
    return static_cast<int64_t>(st.st_size);
  }

  void Read(int32_t n, uint8_t* buf) override { ReadRecords(n, 1, buf); }

  // The whole run in one pread, taken again from where a short one stopped.
  void ReadRecords(int32_t first, int32_t count, uint8_t* buf) override {
    if (fd_ < 0 || first < 0 || count < 0) FileError(kReadFailure, "read", name_, first);
    size_t want = static_cast<size_t>(count) * static_cast<size_t>(size_);
    off_t at = static_cast<off_t>(first) * size_;
    size_t done = 0;
    while (done < want) {
      ssize_t got = calls_.Pread(fd_, buf + done, want - done, at + static_cast<off_t>(done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        int32_t record = first + static_cast<int32_t>(done / static_cast<size_t>(size_));
        FileError(got < 0 ? RunTimeErrorFromErrno(errno, kReadFailure) : kReadFailure, "read", name_, record);
      }
      done += static_cast<size_t>(got);
    }
  }

  void Truncate(int32_t count) override {
    if (fd_ < 0 || count < 0) FileError(kWriteFailure, "truncate", name_);
    // A record file only ever loses whole records from its end.
    if (calls_.Ftruncate(fd_, static_cast<off_t>(count) * size_) != 0)
      FileError(RunTimeErrorFromErrno(errno, kWriteFailure), "truncate", name_);
  }

  void Sync() override {
    if (fd_ < 0) FileError(kWriteFailure, "sync", name_);
    if (calls_.Fsync(fd_) != 0) FileError(RunTimeErrorFromErrno(errno, kWriteFailure), "sync", name_);
  }

  void Write(int32_t n, const uint8_t* buf) override {
    if (fd_ < 0 || n < 0) FileError(kWriteFailure, "write", name_, n);
    size_t done = 0;
    off_t at = static_cast<off_t>(n) * size_;
    while (done < static_cast<size_t>(size_)) {
      ssize_t put = calls_.Pwrite(fd_, buf + done, size_ - done, at + static_cast<off_t>(done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) FileError(put < 0 ? RunTimeErrorFromErrno(errno, kWriteFailure) : kWriteFailure, "write", name_, n);
      done += static_cast<size_t>(put);
    }
  }

  void Close() override {
    if (fd_ < 0) return;
    int fd = fd_;
    fd_ = -1;
    if (calls_.Close(fd) != 0) FileError(RunTimeErrorFromErrno(errno, kWriteFailure), "close", name_);
  }

 private:
  FileCalls& calls_;
  int fd_;
  int size_;
  std::string name_;
};

}  // namespace

PosixFileSystem::PosixFileSystem(std::string dir, FileCalls& calls) : dir_(std::move(dir)), calls_(&calls) {}

std::string PosixFileSystem::PathOf(const std::string& name) const {
  if (dir_.empty() || dir_ == ".") return name;
  return dir_ + "/" + name;
}

std::unique_ptr<RecordFile> PosixFileSystem::OpenRecords(const std::string& name, int recordSize) {
  int fd = calls_->Open(PathOf(name).c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) FileError(RunTimeErrorFromErrno(errno, kFileNotFound), "open", name);
  struct stat st;
  if (calls_->Fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    calls_->Close(fd);
    FileError(kAccessDenied, "open", name);
  }
  return std::make_unique<PosixRecordFile>(*calls_, fd, recordSize, name);
}

void PosixFileSystem::WriteText(const std::string& name, const std::string& bytes) {
  int fd = calls_->Open(PathOf(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) FileError(RunTimeErrorFromErrno(errno, kPathNotFound), "write", name);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = calls_->Write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      int err = errno;
      calls_->Close(fd);
      FileError(put < 0 ? RunTimeErrorFromErrno(err, kWriteFailure) : kWriteFailure, "write", name);
    }
    done += static_cast<size_t>(put);
  }
  if (calls_->Close(fd) != 0) FileError(RunTimeErrorFromErrno(errno, kWriteFailure), "write", name);
}

std::optional<std::string> PosixFileSystem::TryReadAll(const std::string& name) {
  int fd = calls_->Open(PathOf(name).c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (calls_->Fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    calls_->Close(fd);
    return std::nullopt;
  }
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t got = calls_->Read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      int err = errno;  // before close, which may set its own
      calls_->Close(fd);
      FileError(RunTimeErrorFromErrno(err, kReadFailure), "read", name);
    }
    if (got == 0) break;
    out.append(buf, static_cast<size_t>(got));
  }
  calls_->Close(fd);
  return out;
}

bool PosixFileSystem::Exists(const std::string& name) {
  int fd = calls_->Open(PathOf(name).c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return false;
  calls_->Close(fd);
  return true;
}

void PosixFileSystem::Delete(const std::string& name) {
  if (calls_->Unlink(PathOf(name).c_str()) != 0) FileError(RunTimeErrorFromErrno(errno, kFileNotFound), "delete", name);
}

}  // namespace gravlok
