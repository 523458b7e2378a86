// Files held in memory only, with the semantics the game relies on from the
// local disk: record files, whole text files replaced whole, lookups,
// deletion, renames, folders and their listings, appends, and locks that
// exclude each other between opens of one process. A sync has nothing to
// wait for. Given faults, each operation first asks it whether to fail, so
// a test can make any one of them fail as a disk would.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/files.h"

namespace gravlok {

class MemoryFileSystem : public FileSystem {
 public:
  // faults, when given, must outlive the files and everything opened.
  explicit MemoryFileSystem(FileFaults* faults = nullptr) : faults_(faults) {}

  std::unique_ptr<RecordFile> OpenRecords(const std::string& name, int recordSize) override;
  void WriteTextFile(const std::string& name, const std::string& bytes) override;
  std::optional<std::string> TryReadAll(const std::string& name) override;
  bool Exists(const std::string& name) override;
  void Delete(const std::string& name) override;
  std::unique_ptr<LockFile> OpenLock(const std::string& name, int* err, LockOpen way = LockOpen::kHolder) override;
  int Append(const std::string& name, std::string_view bytes, AppendWay way = {}) override;
  int CreateNew(const std::string& name) override;
  int List(const std::string& folder, std::vector<std::string>* names) override;
  int Rename(const std::string& from, const std::string& to) override;
  int SyncFolder(const std::string& folder) override;
  int MakeFolder(const std::string& folder) override;
  FileLook Look(const std::string& name, bool followLinks = true) override;
  int Remove(const std::string& name) override;
  int ReadSmall(const std::string& name, size_t maxBytes, std::string* text, bool followLinks = true) override;

  // A file's bytes as they stand, for a test to set up or look at.
  std::string& Bytes(const std::string& name);

  struct Node {
    std::string bytes;
    int shared = 0;        // opens holding the lock shared
    bool exclusive = false;
  };

 private:
  int Fault(FileOp op) { return faults_ ? faults_->Fault(op) : 0; }
  // The folder a name lies in: "" for the top.
  static std::string FolderOf(const std::string& name);
  bool FolderThere(const std::string& folder) const { return folder.empty() || folders_.count(folder) > 0; }

  FileFaults* faults_;
  // Shared with the files opened, so a deleted or replaced file stays
  // whole for those who hold it open, as on the disk.
  std::map<std::string, std::shared_ptr<Node>> files_;
  std::set<std::string> folders_;
};

}  // namespace gravlok
