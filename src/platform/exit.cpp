#include "platform/exit.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>

namespace gravlok {

void RunTimeError(int code) { RunTimeError(code, ""); }

void RunTimeError(int code, std::string detail) { RunTimeError(code, std::move(detail), ExitCause{}); }

void RunTimeError(int code, std::string detail, ExitCause cause) {
  throw ProgramExit{code, "Runtime error " + std::to_string(code), std::move(detail), std::move(cause)};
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

namespace {

constexpr int kRangeErrorCode = 201;

// The system's reason as part of a sentence: "read-only file system".
std::string SystemReason(int err) {
  std::string s = std::generic_category().message(err);
  bool acronym = s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z';
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !acronym) s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

// What "cannot ..." says the door could not do to a file.
std::string Verb(const std::string& action) {
  if (action == "size of") return "read";
  if (action == "close" || action == "sync" || action == "rename") return "write";
  if (action == "truncate") return "shorten";
  if (action.empty()) return "use";
  return action;
}

bool Reading(const ExitCause& c) { return c.action == "read" || c.action == "size of" || c.action == "open"; }

// The account of a cause that names a file: the sentence and the advice
// that goes with the system's reason.
std::pair<std::string, std::string> FileAccount(const ExitCause& c, int code, const std::string& dir) {
  const std::string in = c.file + " in " + dir;
  const std::string mended = "the next visit mends the world";
  const std::string check = "run: gravlok-sysop check " + dir;
  const std::string cannot = "cannot " + Verb(c.action) + " " + in;
  switch (c.err) {
    case 0:
      if (!c.reason.empty()) return {in + " " + c.reason, code == kWriteFailure ? mended : check};
      return {cannot, code == kWriteFailure ? mended : check};
    case ENOSPC:
      return {"the disk is full writing " + c.file, "free space, then " + mended};
    case EDQUOT:
      return {"the board's user has used up his disk quota writing " + c.file,
              "raise the quota or free space, then " + mended};
    case EFBIG:
      return {"writing " + c.file + " went past the largest file allowed (file too large)",
              "raise the board's limit on file sizes (ulimit -f), then " + mended};
    case EROFS:
      return {"cannot write " + in + " (read-only file system)",
              "the game folder must be on a file system mounted read-write"};
    case EACCES:
    case EPERM:
      return {cannot + " (permission denied)",
              "the board's user must be able to read and write the game folder and its files"};
    case ENOENT:
      return {"no " + in, "restore it from a backup"};
    case EISDIR:
      return {cannot + " (it is a folder)", "only a plain file may stand under that name"};
    case EMFILE:
    case ENFILE:
      return {cannot + " (too many open files)", "raise the board's limit on open files (ulimit -n)"};
    case ENOMEM:
      return {"the door ran out of memory to " + Verb(c.action) + " " + in,
              "give the board's user more memory, then " + mended};
    default:
      return {cannot + " (" + SystemReason(c.err) + ")",
              Reading(c) ? "check the disk, then " + check : "check the disk, then " + mended};
  }
}

// The account of an exit that says nothing of its cause.
std::string CodeAccount(int code, const std::string& dir) {
  const std::string check = "run: gravlok-sysop check " + dir;
  switch (code) {
    case 1: return "the caller's line did not open; see gravlok-line.cfg in " + dir;
    case kReadFailure: return "a game file in " + dir + " holds what the game cannot use; " + check;
    case kWriteFailure: return "a record could not be written in " + dir + "; " + check;
    case kRangeErrorCode: return "a game file in " + dir + " holds a number out of range; " + check;
    case kOutOfMemory:
      return "the door ran out of memory; give the board's user more memory, then the next visit mends the world";
    default: return "see gravlok.log in " + dir;
  }
}

}  // namespace

std::string ExplainExit(const ProgramExit& e, const std::string& gameDir) {
  if (e.localMessage.empty()) return "";
  const ExitCause& c = e.cause;
  std::string account;
  if (!c.whole.empty()) {
    account = c.whole;
  } else if (!c.file.empty()) {
    auto [said, advice] = FileAccount(c, e.code, gameDir);
    if (!c.remedy.empty()) advice = c.remedy;
    account = said + (advice.empty() ? "" : "; " + advice);
  } else if (!c.reason.empty()) {
    account = c.reason + (c.remedy.empty() ? "" : "; " + c.remedy);
  } else {
    account = CodeAccount(e.code, gameDir);
  }
  return e.localMessage + ": " + account;
}

std::string AbsoluteFolder(const std::string& dir) {
  char resolved[PATH_MAX];
  if (::realpath(dir.empty() ? "." : dir.c_str(), resolved) == nullptr) return dir;
  return resolved;
}

}  // namespace gravlok
