// The ways out of a visit. ShutDown, a run-time error and a missing serial
// driver all throw ProgramExit; only the program entry (and the test
// harness) catches it, so every way out unwinds to main and the caller can
// see the exit code and the files exactly as they were left.
//
// A routine deep in the visit that must end it (a limit or a lost line at a
// prompt, a caller turned away, a player wiped out) throws EndVisit instead;
// the visit's entry catches it and runs ShutDown, once.
#pragma once

#include <string>
#include <utility>

namespace gravlok {

// What the door was doing when it had to stop, so that the sysop can be told
// on which file, why, and what to do about it. Whoever knows more on the way
// out (the start-up knows that a missing options.dat is a missing world)
// fills in what the place that stopped could not.
struct ExitCause {
  std::string action;  // what was being done to the file: "open", "read", "write", "sync", "delete", "rename"
  std::string file;    // its name in the game folder; empty when no file is to blame
  int err = 0;         // the system's errno; 0 when the system reported none
  std::string reason;  // why, when it is not the system's ("is 12 bytes, not 29")
  std::string remedy;  // what to do, over the general advice for err
  std::string whole;   // the whole account, for a cause no file operation describes
};

struct ProgramExit {
  explicit ProgramExit(int exitCode, std::string message = "", std::string failed = "", ExitCause why = {})
      : code(exitCode), localMessage(std::move(message)), detail(std::move(failed)), cause(std::move(why)) {}
  int code = 0;
  std::string localMessage;  // shown on the local screen by whoever catches it
  std::string detail;        // for the log: the file and operation that failed
  ExitCause cause;           // for the sysop's second line
};

struct EndVisit {};

// Classic run-time error numbers.
enum RunTimeErrorCode : int {
  kFileNotFound = 2,
  kPathNotFound = 3,
  kAccessDenied = 5,
  kReadFailure = 100,  // also a read past the end of a file
  kWriteFailure = 101, // disk full
  kOutOfMemory = 203,
};

// Ends the program with "Runtime error N" on the local screen, exit code N.
[[noreturn]] void RunTimeError(int code);
// The same, naming what failed (the operation and the file) for the log.
[[noreturn]] void RunTimeError(int code, std::string detail);
// The same, with what the sysop is to read about it.
[[noreturn]] void RunTimeError(int code, std::string detail, ExitCause cause);

// Maps an errno value of a failed open, read or write to a run-time error number.
int RunTimeErrorFromErrno(int err, int fallback);

// The sysop's line under the exit's own: its message, what the door was
// doing, on which file of gameDir, the system's reason and what to do, e.g.
//   Runtime error 101: the disk is full writing player.dat; free space, then the next visit mends the world
// Empty for an exit with no message (a visit that ended as it should).
std::string ExplainExit(const ProgramExit& e, const std::string& gameDir);

// The folder as the sysop should read it: absolute, or as given when it
// cannot be resolved.
std::string AbsoluteFolder(const std::string& dir);

}  // namespace gravlok
