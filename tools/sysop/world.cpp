#include "sysop/world.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "files/courier_file.h"
#include "files/gang_file.h"
#include "files/journal.h"
#include "files/join_file.h"
#include "files/map_file.h"
#include "files/options_file.h"
#include "platform/exit.h"
#include "platform/file_calls.h"
#include "platform/files.h"
#include "platform/random.h"
#include "sysop/gangs.h"
#include "sysop/map_maker.h"

namespace gravlok {

namespace {

namespace fs = std::filesystem;

std::string PathIn(const std::string& dir, const std::string& name) { return (fs::path(dir) / name).string(); }

WorldError IoError(const std::string& what, int err) {
  return WorldError(WorldError::Kind::kIo, what + ": " + std::strerror(err));
}

void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

// A file written under a temporary name beside its final one; the
// destructor removes it unless it was committed.
class StagedFile {
 public:
  StagedFile(FileCalls& calls, const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes)
      : calls_(calls),
        name_(name),
        tempName_("." + name + ".new-" + std::to_string(::getpid())),
        final_(PathIn(dir, name)),
        temp_(PathIn(dir, tempName_)) {
    calls_.Unlink(temp_.c_str());  // a leftover of an earlier run that died here
    int fd = calls_.Open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) throw IoError("cannot create " + temp_, errno);
    live_ = true;
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t put = calls_.Write(fd, bytes.data() + done, bytes.size() - done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) Abandon(fd, put < 0 ? errno : ENOSPC);
      done += static_cast<size_t>(put);
    }
    if (calls_.Fsync(fd) != 0) Abandon(fd, errno);
    if (calls_.Close(fd) != 0) Abandon(-1, errno);
  }
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile() {
    if (live_) calls_.Unlink(temp_.c_str());
  }

  // Renamed by someone else (or left for the recovery that will rename it).
  void Release() { live_ = false; }
  const std::string& Name() const { return name_; }
  const std::string& TempName() const { return tempName_; }
  const std::string& FinalPath() const { return final_; }

 private:
  // A constructor that throws runs no destructor, so its own failures
  // remove the temporary file here.
  [[noreturn]] void Abandon(int fd, int err) {
    if (fd >= 0) calls_.Close(fd);
    calls_.Unlink(temp_.c_str());
    throw IoError("cannot write " + temp_, err);
  }

  FileCalls& calls_;
  std::string name_;
  std::string tempName_;
  std::string final_;
  std::string temp_;
  bool live_ = false;
};

void RequireDirectory(FileSystem& disk, const std::string& dir) {
  FileLook look = disk.Look(dir);
  if (look.kind == FileKind::kNone && look.err == 0)
    throw WorldError(WorldError::Kind::kIo, "directory " + dir + " does not exist");
  if (look.kind != FileKind::kFolder) throw WorldError(WorldError::Kind::kIo, dir + " is not a directory");
}

// Writes every file under a temporary name, then renames them all into
// place as one unit of the journal: stopped anywhere, the directory holds
// the old files or, once recovery has finished the renames, the new ones.
void WriteAll(FileCalls& calls, const std::string& dir, const std::vector<WorldFile>& files,
              bool journalled = true) {
  std::vector<std::unique_ptr<StagedFile>> staged;
  std::vector<std::pair<std::string, std::string>> renames;
  uint64_t identity = 0;
  for (const WorldFile& f : files) {
    staged.push_back(std::make_unique<StagedFile>(calls, dir, f.name, f.bytes));
    renames.emplace_back(staged.back()->TempName(), f.name);
    if (f.name == kMapFileName) identity = WorldIdentityOf(f.bytes);
  }
  PosixFileSystem disk(dir, calls);
  if (!journalled) {
    // The board loader's file, not the world's: no lock is held, so no
    // journal is touched.
    if (disk.Rename(renames[0].first, renames[0].second) != 0)
      throw IoError("cannot put " + staged[0]->FinalPath() + " in place", errno);
    staged[0]->Release();
    (void)disk.SyncFolder("");
    return;
  }
  size_t failedAt = renames.size();
  int err = 0;
  try {
    err = RenameAsOne(disk, renames, identity, &failedAt);
  } catch (const ProgramExit& e) {
    // Past the renames: the new files are in place, the journal not yet
    // emptied, which the next writer does.
    for (auto& s : staged) s->Release();
    throw IoError("cannot end the journal in " + dir, e.cause.err ? e.cause.err : EIO);
  }
  if (err == 0 || (failedAt > 0 && failedAt < renames.size())) {
    // Renamed, or journalled and left for the next writer to rename.
    for (auto& s : staged) s->Release();
  }
  if (err != 0) {
    std::string what = failedAt < renames.size() ? "cannot put " + staged[failedAt]->FinalPath() + " in place"
                                                 : "cannot journal the new files in " + dir;
    if (failedAt > 0 && failedAt < renames.size())
      what += " (the files before it were replaced, so the world in " + dir +
              " is incomplete until the next visit or writing command there puts the rest in place from the journal)";
    throw IoError(what, err);
  }
}

}  // namespace

std::vector<WorldFile> BuildWorldFiles(const WorldOptions& options, WorldSummary* summary) {
  if (options.turnsPerDay < kMinTurnsPerDay || options.turnsPerDay > kMaxTurnsPerDay)
    throw WorldError(WorldError::Kind::kBadValue, "turns per day must be " + std::to_string(kMinTurnsPerDay) +
                                                      " to " + std::to_string(kMaxTurnsPerDay));
  FixedRandom rng(options.seed);
  CityMap map = MakeMap(rng);
  std::vector<NpcRecord> gangs = MakeGangs(rng);

  std::vector<WorldFile> files;
  GameOptions game;
  game.TurnsPerDay = options.turnsPerDay;
  files.push_back({kOptionsFileName, EncodeOptions(game)});

  WorldFile mapFile{kMapFileName, {}};
  int roads = 0;
  for (const CityRecord& c : map) {
    Append(mapFile.bytes, EncodeCity(c));
    roads += static_cast<int>(RoadsOf(c).size());
  }
  files.push_back(std::move(mapFile));

  files.push_back({kJoinFileName, EncodeJoinHeader(JoinHeader{})});
  files.push_back({kCourierFileName, EncodeCourierHeader(CourierHeader{})});
  files.push_back({kPlayerFileName, {}});
  files.push_back({kMessageFileName, {}});

  WorldFile gangFile{kGangFileName, {}};
  for (const NpcRecord& g : gangs) Append(gangFile.bytes, EncodeNpc(g));
  files.push_back(std::move(gangFile));

  if (summary) *summary = WorldSummary{static_cast<int>(map.size()), roads, static_cast<int>(gangs.size())};
  return files;
}

WorldSummary CreateWorld(const std::string& dir, const WorldOptions& options, FileCalls& calls) {
  if (dir.empty()) throw WorldError(WorldError::Kind::kBadValue, "no directory given");
  WorldSummary summary;
  // Built before anything touches the disk, so a bad value changes nothing.
  std::vector<WorldFile> files = BuildWorldFiles(options, &summary);

  // Looked at and made on the disk itself: calls are the world files' own.
  FileSystem& disk = MachineFiles();
  if (int err = MakeFolders(disk, dir); err != 0)
    throw WorldError(WorldError::Kind::kIo,
                     "cannot create directory " + dir + ": " + std::generic_category().message(err));
  RequireDirectory(disk, dir);

  if (!options.force) {
    std::string present;
    for (const char* name : kWorldFileNames) {
      FileLook look = disk.Look(PathIn(dir, name), false);
      if (look.kind != FileKind::kNone || look.err != 0)
        present += (present.empty() ? "" : ", ") + std::string(name);
    }
    if (!present.empty())
      throw WorldError(WorldError::Kind::kWorldExists,
                       dir + " already holds a world (" + present + "); use --force to replace it");
  }
  WriteAll(calls, dir, files);
  return summary;
}

void ReplaceFiles(const std::string& dir, const std::vector<WorldFile>& files, FileCalls& calls) {
  RequireDirectory(MachineFiles(), dir);
  WriteAll(calls, dir, files);
}

void WriteDropFile(const std::string& dir, const DropRecord& drop) {
  if (drop.UserName.empty() || drop.UserName.size() > static_cast<size_t>(kMaxDropName))
    throw WorldError(WorldError::Kind::kBadValue,
                     "the name must be 1 to " + std::to_string(kMaxDropName) + " characters");
  if (drop.PortCode > 2) throw WorldError(WorldError::Kind::kBadValue, "the port must be 0, 1 or 2");
  if (dir.empty()) throw WorldError(WorldError::Kind::kBadValue, "no directory given");
  RequireDirectory(MachineFiles(), dir);
  WriteAll(SystemFileCalls(), dir, {{kDropFileName, EncodeDropRecord(drop)}}, false);
}

}  // namespace gravlok
