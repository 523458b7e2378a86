#include "platform/file_calls.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

namespace gravlok {

int FileCalls::Open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
ssize_t FileCalls::Pread(int fd, void* buf, size_t n, off_t at) { return ::pread(fd, buf, n, at); }
ssize_t FileCalls::Pwrite(int fd, const void* buf, size_t n, off_t at) { return ::pwrite(fd, buf, n, at); }
ssize_t FileCalls::Read(int fd, void* buf, size_t n) { return ::read(fd, buf, n); }
ssize_t FileCalls::Write(int fd, const void* buf, size_t n) { return ::write(fd, buf, n); }
int FileCalls::Fstat(int fd, struct stat* st) { return ::fstat(fd, st); }
int FileCalls::Close(int fd) { return ::close(fd); }
int FileCalls::Unlink(const char* path) { return ::unlink(path); }
int FileCalls::Fsync(int fd) { return ::fsync(fd); }
int FileCalls::Ftruncate(int fd, off_t length) { return ::ftruncate(fd, length); }
int FileCalls::Rename(const char* from, const char* to) { return ::rename(from, to); }
int FileCalls::Stat(const char* path, struct stat* st) { return ::stat(path, st); }
int FileCalls::Fcntl(int fd, int cmd, int arg) { return ::fcntl(fd, cmd, arg); }
void* FileCalls::Map(int fd, size_t n) { return ::mmap(nullptr, n, PROT_READ, MAP_SHARED, fd, 0); }
int FileCalls::Unmap(void* at, size_t n) { return ::munmap(at, n); }

FileCalls& SystemFileCalls() {
  static FileCalls system;
  return system;
}

}  // namespace gravlok
