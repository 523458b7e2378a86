// The system calls under the file layer, one virtual method each, so a test
// can make any one of them fail the way a disk does. The base class is the
// system itself: every method is the call of the same name, with the same
// result and errno.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace gravlok {

class FileCalls {
 public:
  virtual ~FileCalls() = default;
  virtual int Open(const char* path, int flags, mode_t mode);
  virtual ssize_t Pread(int fd, void* buf, size_t n, off_t at);
  virtual ssize_t Pwrite(int fd, const void* buf, size_t n, off_t at);
  virtual ssize_t Read(int fd, void* buf, size_t n);
  virtual ssize_t Write(int fd, const void* buf, size_t n);
  virtual int Fstat(int fd, struct stat* st);
  virtual int Close(int fd);
  virtual int Unlink(const char* path);
  virtual int Fsync(int fd);
  virtual int Ftruncate(int fd, off_t length);
  virtual int Rename(const char* from, const char* to);
  virtual int Stat(const char* path, struct stat* st);
  virtual int Fcntl(int fd, int cmd, int arg);
  // mmap of n bytes from the start of fd, for reading, shared; MAP_FAILED
  // when it cannot be.
  virtual void* Map(int fd, size_t n);
  virtual int Unmap(void* at, size_t n);
  // Brings a mapping's pages in now (what a read of each would): 0, or the
  // errno when some page could not be (left for its read to fail) or the
  // system cannot do it (the pages are then only read ahead).
  virtual int Populate(void* at, size_t n);
  virtual int Flock(int fd, int op);
  virtual int Lstat(const char* path, struct stat* st);
  virtual int Mkdir(const char* path, mode_t mode);
  virtual int Chdir(const char* path);
  // The names in a folder but "." and "..", in the system's order: opendir,
  // readdir and closedir as one call, -1 with errno when any of them fails.
  virtual int ListDir(const char* path, std::vector<std::string>* names);
};

// The calls of the running system; what the file layer uses unless told otherwise.
FileCalls& SystemFileCalls();

}  // namespace gravlok
