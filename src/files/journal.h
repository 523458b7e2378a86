// Every change to the world all or nothing: a redo journal, gravlok.jnl in
// the game directory, under the record files of one world.
//
// Record files opened through a Journal keep their writes (and growths and
// cuts) in memory, where their own reads see them, until Commit. Commit
// appends the unit as one journal record (the world's identity, every
// record's new bytes, a checksum), syncs the journal once and only then
// writes the game files. The game files are synced at a checkpoint (the end
// of a visit or a sysop command), after which the journal is removed.
// Whoever takes the world's lock next finds a journal left behind by a
// writer that was stopped, writes its whole records again (a torn last one,
// stopped while it was written, touched no game file and is dropped) and
// removes it.
//
// A set of renames that puts a whole new world in place (init, reset) is a
// unit of its own: the temporary files are written and synced first, the
// renames journalled, then made; recovery makes the ones not made yet.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace gravlok {

class JournaledFile;

class Journal {
 public:
  explicit Journal(FileSystem& files);
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // An existing record file of the directory, its writes held for the unit.
  std::unique_ptr<RecordFile> Open(const std::string& name, int recordSize);
  // True while some write waits for Commit.
  bool Pending() const;
  // The unit's writes on their way: journalled and synced, then written to
  // the game files. Nothing at all when nothing is pending.
  void Commit();
  // Commit, then the game files written since the last checkpoint synced
  // and the journal removed (the folder synced): it is needed no more.
  void Checkpoint();
  // Drops what is pending: the unit never happened.
  void Discard();
  // Journal records written since the journal was last removed.
  int Units() const { return units_; }
  // Several writers take turns on one journal, each under the world's lock:
  // another may have removed it (at his checkpoint, or recovering) since
  // this one last wrote, and a checkpoint syncs every open file, since the
  // units it ends may be another writer's.
  void SetShared(bool shared) { shared_ = shared; }

 private:
  friend class JournaledFile;
  void Forget(JournaledFile* file);
  void MapChanged() { identity_.reset(); }
  // Shared: whether the journal on the disk is still this writer's alone.
  void NoteOthers();
  uint64_t Identity();

  FileSystem& files_;
  std::vector<JournaledFile*> open_;
  std::set<RecordFile*> unsynced_;
  std::optional<uint64_t> identity_;
  int units_ = 0;
  bool written_ = false;  // the journal holds records of this run
  bool lost_ = false;     // a file went unsynced: the journal must stay
  bool shared_ = false;
  int64_t mine_ = 0;     // shared: the journal's length as this writer left it
  bool others_ = false;  // shared: it holds units of other writers
};

// The world a journal belongs to: the roads of map.dat (which play never
// changes), so that a journal carried into another world's directory is
// known as foreign. 0 when there is no map.
uint64_t WorldIdentity(RecordFile& map);
// The same of a map's bytes.
uint64_t WorldIdentityOf(const std::vector<uint8_t>& map);

// Temporary files of writers that replace a file by renaming
// (.NAME.new-PID); true for such a name.
bool IsTemporaryName(const std::string& name);

struct Recovery {
  bool found = false;     // a journal with something in it was there
  int units = 0;          // whole units written again
  int records = 0;        // record writes and cuts among them
  int renames = 0;        // renames made
  bool torn = false;      // a torn last unit was dropped
  bool foreign = false;   // the journal belongs to another world: dropped
  std::vector<std::string> removed;  // temporary files of stopped writers
  // The log's account, one line each; none when nothing was there.
  std::vector<std::string> lines;
};

// Finishes what a stopped writer left: the journal's whole units written
// again in order and synced, the journal removed, then the temporary files
// of writers no longer running removed. Run under the world's lock, before
// the world is read. alive tells whether a process id still runs (a
// temporary file of a running writer is his own business). A file failure
// is the run-time error of the file layer.
Recovery RecoverWorld(FileSystem& files, const std::function<bool(int)>& alive);
// The same with the machine's processes.
Recovery RecoverWorld(FileSystem& files);

// The temporary files of stopped writers in the directory now.
std::vector<std::string> LeftoverFiles(FileSystem& files, const std::function<bool(int)>& alive);
std::vector<std::string> LeftoverFiles(FileSystem& files);

// Puts whole files in place: each temporary file (written and synced) is
// renamed to its final name in the order given, as one unit: journalled
// first, so that recovery finishes a set stopped halfway; the directory is
// synced and the journal removed after. identity is the new world's
// (WorldIdentity of its map), 0 when the set holds no map. The errno of a
// failure, with *failedAt the rename that failed: the first, and the
// journal is gone again; a later one, and the ones before it are made and
// the journal holds the rest, which recovery makes.
int RenameAsOne(FileSystem& files, const std::vector<std::pair<std::string, std::string>>& renames,
                uint64_t identity, size_t* failedAt = nullptr);

}  // namespace gravlok
