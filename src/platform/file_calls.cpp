#include "platform/file_calls.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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
int FileCalls::Populate(void* at, size_t n) {
#ifdef MADV_POPULATE_READ
  if (::madvise(at, n, MADV_POPULATE_READ) == 0) return 0;
  if (errno != EINVAL) return errno;
#endif
  // An older kernel: the pages read ahead at least.
  (void)::madvise(at, n, MADV_WILLNEED);
  return EINVAL;
}
int FileCalls::Unmap(void* at, size_t n) { return ::munmap(at, n); }
int FileCalls::Flock(int fd, int op) { return ::flock(fd, op); }
int FileCalls::Lstat(const char* path, struct stat* st) { return ::lstat(path, st); }
int FileCalls::Mkdir(const char* path, mode_t mode) { return ::mkdir(path, mode); }
int FileCalls::Chdir(const char* path) { return ::chdir(path); }

int FileCalls::ListDir(const char* path, std::vector<std::string>* names) {
  DIR* d = ::opendir(path);
  if (!d) return -1;
  names->clear();
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names->push_back(e->d_name);
    errno = 0;
  }
  int err = errno;
  ::closedir(d);
  errno = err;
  return err == 0 ? 0 : -1;
}

FileCalls& SystemFileCalls() {
  static FileCalls system;
  return system;
}

}  // namespace gravlok
