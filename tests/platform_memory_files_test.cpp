// The in-memory files answer as the local disk does, operation by
// operation: the same script runs on both and must see the same outcomes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/exit.h"
#include "platform/files.h"
#include "platform/memory_files.h"
#include "support/failing_file.h"
#include "support/rig.h"

namespace gravlok {
namespace {

using testing::FailingCalls;
using testing::TempDir;
using Kind = FailingCalls::Kind;

// The exit code an operation ended the program with; -1 when it returned.
int ExitCodeOf(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const ProgramExit& e) {
    return e.code;
  }
  return -1;
}

std::vector<std::string> Sorted(FileSystem& files, const std::string& folder) {
  std::vector<std::string> names;
  EXPECT_EQ(files.List(folder, &names), 0);
  std::sort(names.begin(), names.end());
  return names;
}

// Runs on each kind of files and returns what it saw, one line a step.
std::vector<std::string> Script(FileSystem& files, FailingCalls& faults) {
  std::vector<std::string> seen;
  auto note = [&](const std::string& what, auto value) { seen.push_back(what + " " + std::to_string(value)); };
  note("open missing", ExitCodeOf([&] { files.OpenRecords("rec.dat", 4); }));
  files.WriteTextFile("rec.dat", std::string("\1\2\3\4\5\6\7\x08\x09", 9));
  {
    std::unique_ptr<RecordFile> rec = files.OpenRecords("rec.dat", 4);
    note("records", rec->RecordCount());
    note("bytes", rec->ByteSize());
    note("read past the end", ExitCodeOf([&] { rec->Read(2); }));
    rec->Truncate(2);
    rec->Write(2, std::vector<uint8_t>{9, 9, 9, 9});
    note("grown to", rec->RecordCount());
    note("record 2", rec->Read(2)[3]);
    faults.Arm(Kind::kSync, 1, EIO);
    note("failed sync", ExitCodeOf([&] { rec->Sync(); }));
    faults.Disarm();
    rec->Close();
  }
  note("exists", files.Exists("rec.dat"));
  note("text", files.TryReadAll("rec.dat")->size());
  // Looked through in place: a short file read, a long one mapped on the
  // disk; the same bytes either way.
  std::string longText(200 * 1024, 'x');
  for (size_t i = 0; i < longText.size(); i += 997) longText[i] = static_cast<char>('a' + i % 26);
  files.WriteTextFile("long.txt", longText);
  for (const char* name : {"rec.dat", "long.txt"}) {
    std::unique_ptr<FileBytes> bytes = files.TryMapAll(name);
    note(std::string("in place ") + name, bytes && bytes->Text() == *files.TryReadAll(name));
  }
  note("in place missing", files.TryMapAll("none") == nullptr);
  note("in place folder", files.TryMapAll("") == nullptr);
  note("delete long", files.Remove("long.txt"));
  note("append", files.Append("log.txt", "one\n"));
  note("append", files.Append("log.txt", "two\n"));
  seen.push_back(*files.TryReadAll("log.txt"));
  note("new", files.CreateNew("busy"));
  note("new again", files.CreateNew("busy"));
  note("folder", files.MakeFolder("in"));
  note("folder again", files.MakeFolder("in"));
  note("rename into it", files.Rename("busy", "in/busy"));
  note("rename a missing one", files.Rename("busy", "x"));
  for (const std::string& name : Sorted(files, "")) seen.push_back("top: " + name);
  for (const std::string& name : Sorted(files, "in")) seen.push_back("in: " + name);
  note("look at a folder", static_cast<int>(files.Look("in").kind));
  note("look at nothing", static_cast<int>(files.Look("none").kind));
  note("size", files.Look("log.txt").size);
  std::string text;
  note("small", files.ReadSmall("log.txt", 100, &text));
  note("too large", files.ReadSmall("log.txt", 4, &text));
  note("small folder", files.ReadSmall("in", 100, &text));
  note("small missing", files.ReadSmall("none", 100, &text));
  note("sync", files.SyncFolder(""));
  faults.Arm(Kind::kSync, 1, EIO);
  note("failed folder sync", files.SyncFolder(""));
  faults.Disarm();
  // Two opens of one lock exclude each other in one process too.
  int err = 0;
  std::unique_ptr<LockFile> a = files.OpenLock("x.lck", &err), b = files.OpenLock("x.lck", &err);
  note("lock", a->Lock(LockMode::kExclusive, false));
  note("second lock", b->Lock(LockMode::kExclusive, false));
  note("second shared", b->Lock(LockMode::kShared, false));
  a->WriteNote("node 3\n");
  seen.push_back(b->ReadNote(32));
  // Over the first bytes only, the rest and the length kept; past the
  // length the file grows.
  a->OverwriteNote("unit\n");
  seen.push_back(b->ReadNote(32));
  a->OverwriteNote("a longer note\n");
  seen.push_back(b->ReadNote(32));
  a->WriteNote("node 3\n");
  a->Unlock();
  note("shared", b->Lock(LockMode::kShared, false));
  note("both shared", a->Lock(LockMode::kShared, false));
  note("exclusive over shared", a->Lock(LockMode::kExclusive, false) == 0 ? 0 : 1);
  a.reset();
  b.reset();
  std::unique_ptr<LockFile> c = files.OpenLock("x.lck", &err);
  note("free once closed", c->Lock(LockMode::kExclusive, false));
  note("delete", files.Remove("log.txt"));
  note("delete again", files.Remove("log.txt"));
  note("delete missing", ExitCodeOf([&] { files.Delete("log.txt"); }));
  return seen;
}

TEST(MemoryFiles, AnswerEveryOperationAsTheDiskDoes) {
  TempDir dir;
  FailingCalls diskFaults, memoryFaults;
  PosixFileSystem disk(dir.path(), diskFaults);
  MemoryFileSystem memory(&memoryFaults);
  std::vector<std::string> onDisk = Script(disk, diskFaults);
  std::vector<std::string> inMemory = Script(memory, memoryFaults);
  EXPECT_EQ(inMemory, onDisk);
}

}  // namespace
}  // namespace gravlok
