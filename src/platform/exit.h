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

struct ProgramExit {
  explicit ProgramExit(int exitCode, std::string message = "", std::string failed = "")
      : code(exitCode), localMessage(std::move(message)), detail(std::move(failed)) {}
  int code = 0;
  std::string localMessage;  // shown on the local screen by whoever catches it
  std::string detail;        // for the log: the file and operation that failed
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

// Maps an errno value of a failed open, read or write to a run-time error number.
int RunTimeErrorFromErrno(int err, int fallback);

}  // namespace gravlok
