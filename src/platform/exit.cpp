#include "platform/exit.h"

#include <cerrno>

namespace gravlok {

void RunTimeError(int code) { RunTimeError(code, ""); }

void RunTimeError(int code, std::string detail) {
  throw ProgramExit{code, "Runtime error " + std::to_string(code), std::move(detail)};
}

int RunTimeErrorFromErrno(int err, int fallback) {
  switch (err) {
    case ENOENT: return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG: return kPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return kAccessDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kWriteFailure;
    case ENOMEM: return kOutOfMemory;
    default: return fallback;
  }
}

}  // namespace gravlok
