#include "visit/shared_world.h"

#include <cerrno>
#include <system_error>
#include <type_traits>
#include <string_view>

#include "door/terminal.h"
#include "files/journal.h"
#include "files/map_file.h"
#include "files/player_file.h"
#include "game/game.h"
#include "game/gangs.h"
#include "platform/exit.h"
#include "platform/visit_lock.h"

namespace gravlok {

namespace {

// Written into the world's lock while a visit works on the world and
// cleared before it lets go: a taker who finds it knows the last holder was
// stopped in the middle of a unit, which the journal then finishes. Between
// units the mark is cleared by as many NULs written over it, in place: a
// lock file cut to nothing and written again at every turn cost the file
// system a block's allocation and release each time, a fifth of a short
// command's time. The last visit's clean end leaves it empty, as a holder
// for a whole visit or a sysop's command does.
constexpr std::string_view kUnitNote = "unit\n";
constexpr std::string_view kNoUnitNote{"\0\0\0\0\0", 5};
static_assert(kNoUnitNote.size() == kUnitNote.size());
constexpr size_t kNoteBytes = 128;

// "name NAME" and "player P" lines.
void ParseNote(const std::string& text, NodeVisit& v) { ParseNodeNote(text, &v.name, &v.player); }

// As a lock the visit cannot take at its start is told.
[[noreturn]] void LockFailed(int err, const std::string& dir, const std::string& name, const char* what) {
  const std::string path = (dir.empty() ? std::string(".") : dir) + "/" + name;
  RunTimeError(RunTimeErrorFromErrno(err, kAccessDenied),
               std::string("cannot ") + what + " " + path + ": " + std::generic_category().message(err),
               ExitCause{"write", name, err, "", "", ""});
}

// The caller's record as another visit left it on the disk: what changed
// there since this visit last wrote it is added to what this visit has
// done since, so that neither is lost.
void MergeChanges(PlayerRecord& mine, const PlayerRecord& stored, const PlayerRecord& disk) {
  auto add = [](auto& field, auto before, auto after) {
    field = static_cast<std::remove_reference_t<decltype(field)>>(field + (after - before));
  };
  add(mine.Money, stored.Money, disk.Money);
  add(mine.Alignment, stored.Alignment, disk.Alignment);
  add(mine.DeployedHenchmen, stored.DeployedHenchmen, disk.DeployedHenchmen);
  add(mine.DeployedCars, stored.DeployedCars, disk.DeployedCars);
  add(mine.DeployedMotorcycles, stored.DeployedMotorcycles, disk.DeployedMotorcycles);
  add(mine.Henchmen, stored.Henchmen, disk.Henchmen);
  add(mine.Cars, stored.Cars, disk.Cars);
  add(mine.EighteenWheelers, stored.EighteenWheelers, disk.EighteenWheelers);
  add(mine.Motorcycles, stored.Motorcycles, disk.Motorcycles);
  if (disk.Destroyed != stored.Destroyed) mine.Destroyed = disk.Destroyed;
  if (disk.DestroyedBy != stored.DestroyedBy) mine.DestroyedBy = disk.DestroyedBy;
}

}  // namespace

SharedWorld::~SharedWorld() {
  if (held_) world_->Unlock();
  if (node_) node_->Unlock();
  for (auto& [node, file] : taken_) file->Unlock();
}

bool SharedWorld::TakeToStart(int* holder) {
  *holder = 0;
  int err = 0;
  world_ = g_.Sys.files.OpenLock(kVisitLockFile, &err);
  if (!world_) LockFailed(err, g_.GameDir, kVisitLockFile, "open");
  int e = world_->Lock(LockMode::kExclusive, false);
  if (e == EWOULDBLOCK) {
    // Only a holder for the whole visit names its node; a visit's unit or a
    // sysop command is over in a moment, and the start queues for it as a
    // visit's next unit does (napping between tries would lose the lock to
    // them again and again).
    *holder = LockHolderNode(*world_);
    if (*holder > 0) return false;
    e = world_->Lock(LockMode::kExclusive, true);
  }
  if (e != 0) LockFailed(e, g_.GameDir, kVisitLockFile, "lock");
  held_ = true;
  cutShort_ = MarkUnit();
  return true;
}

bool SharedWorld::MarkUnit() {
  const std::string note = world_->ReadNote(kNoteBytes);
  // Anything but a cleared mark of the same length (another holder's note,
  // or a file cut short) is replaced whole.
  if (note == kNoUnitNote) {
    (void)world_->OverwriteNote(kUnitNote);
    return false;
  }
  (void)world_->WriteNote(kUnitNote);
  return !note.empty();
}

bool SharedWorld::TakeNode() {
  int err = 0;
  const std::string name = NodeLockName(g_.Node);
  node_ = g_.Sys.files.OpenLock(name, &err);
  if (!node_) LockFailed(err, g_.GameDir, name, "open");
  int e = node_->Lock(LockMode::kExclusive, false);
  if (e == EWOULDBLOCK) {
    node_.reset();
    return false;
  }
  if (e != 0) LockFailed(e, g_.GameDir, name, "lock");
  ParseNote(node_->ReadNote(kNoteBytes), own_);
  own_.node = g_.Node;
  WriteNote();
  return true;
}

std::vector<NodeVisit> SharedWorld::OtherNodes() {
  std::vector<NodeVisit> out;
  for (int node : NodeLockFiles(g_.Sys.files)) {
    if (node == g_.Node) continue;
    int err = 0;
    std::unique_ptr<LockFile> f = g_.Sys.files.OpenLock(NodeLockName(node), &err);
    if (!f) continue;
    NodeVisit v;
    v.node = node;
    int e = f->Lock(LockMode::kExclusive, false);
    if (e != 0 && e != EWOULDBLOCK) continue;
    v.live = e == EWOULDBLOCK;
    ParseNote(f->ReadNote(kNoteBytes), v);
    if (!v.live && v.name.empty()) continue;  // a node that ended cleanly
    if (!v.live) taken_.emplace_back(node, std::move(f));
    out.push_back(std::move(v));
  }
  return out;
}

void SharedWorld::Forget(const NodeVisit& killed) {
  for (auto it = taken_.begin(); it != taken_.end(); ++it) {
    if (it->first != killed.node) continue;
    (void)it->second->WriteNote("");
    it->second->Unlock();
    taken_.erase(it);
    return;
  }
}

void SharedWorld::NotePlayer(int16_t player) {
  player_ = player;
  WriteNote();
}

void SharedWorld::WriteNote() {
  std::string note = "name " + g_.CurrentPlayer.Name + "\n";
  if (player_ >= 0) note += "player " + std::to_string(player_) + "\n";
  (void)node_->WriteNote(note);
}

void SharedWorld::LetGo() {
  if (held_ && g_.GangFile && !gangsKnown_) {
    // The gangs as loaded at login: what others write of them shows against this.
    gangs_ = GangsOnDisk(g_);
    gangsKnown_ = true;
  }
  if (held_) ShareGangs();
  CommitWorld(g_);
  if (!held_) return;
  // The city he stands in as the disk has it: a change to it shows against
  // this, while what a command keeps of it in memory stays as it is.
  const int16_t city = g_.CurrentPlayer.City;
  cityLeft_ = g_.MapFile && city >= 1 && city <= kCityCount ? ReadCity(*g_.MapFile, city) : CityRecord{};
  (void)world_->OverwriteNote(kNoUnitNote);
  world_->Unlock();
  held_ = false;
}

void SharedWorld::ShareGangs() {
  // Alone, the gangs move in memory only, as ever; with others playing,
  // every node's turns move the same gangs, through the disk. Who else
  // plays is looked up only when there is something to share.
  if (!gangsKnown_ || !g_.GangFile || g_.GangWalkState.Bucket >= 0 || !GangsChangedSince(g_, gangs_)) return;
  // Once found alone with them as they stand, not looked up again until
  // they move.
  if (!GangsChangedSince(g_, keptAlone_)) return;
  if (LiveNode(g_.Sys.files, g_.Node) > 0) {
    WriteChangedGangs(g_, gangs_);
  } else {
    NoteLivingGangs(g_, keptAlone_);
  }
}

void SharedWorld::TakeBack() {
  if (held_) return;
  int e = world_->Lock(LockMode::kExclusive, true);
  if (e != 0) LockFailed(e, g_.GameDir, kVisitLockFile, "lock");
  held_ = true;
  if (MarkUnit()) {
    // The last holder was stopped inside a unit: the journal finishes it
    // before anything is read.
    Recovery r = RecoverWorld(g_.Sys.files);
    for (const std::string& line : r.lines) LogEvent(g_, "recovery: " + line);
  }
  Refresh();
}

void SharedWorld::Refresh() {
  PlayerRecord& p = g_.CurrentPlayer;
  if (!g_.PlayerFile || !g_.MapFile || p.PlayerNo < 0 || !g_.StoredPlayer) return;
  if (p.PlayerNo >= g_.PlayerFile->RecordCount()) return;
  PlayerRecord disk = ReadPlayer(*g_.PlayerFile, p.PlayerNo);
  if (disk != *g_.StoredPlayer) {
    MergeChanges(p, *g_.StoredPlayer, disk);
    g_.StoredPlayer = disk;
  }
  if (g_.GangFile && g_.GangWalkState.Bucket < 0) {
    // What other nodes did to the gangs since this visit last saw them.
    std::vector<NpcRecord> now = GangsOnDisk(g_);
    if (gangsKnown_ && now != gangs_) TakeGangsChangedOnDisk(g_, gangs_, now);
    gangs_ = std::move(now);
    gangsKnown_ = true;
  }
  // The city he stands in, as others may have left it.
  if (g_.CurrentCity.CityNo == p.City && p.City >= 1 && p.City <= kCityCount) {
    CityRecord city = ReadCity(*g_.MapFile, p.City);
    if (cityLeft_.CityNo != p.City || city != cityLeft_) {
      g_.CurrentCity = city;
      ++g_.CityReadAgain;
    }
  }
}

void SharedWorld::Leave(bool clean) {
  if (node_) {
    if (clean) (void)node_->WriteNote("");
    node_->Unlock();
    node_.reset();
  }
  for (auto& [node, file] : taken_) file->Unlock();
  taken_.clear();
  if (held_) {
    // Empty once the last visit has gone, as a lone visit always left it;
    // beside others the cleared mark stays for their next unit.
    if (clean) (void)(LiveNode(g_.Sys.files, g_.Node) > 0 ? world_->OverwriteNote(kNoUnitNote) : world_->WriteNote(""));
    world_->Unlock();
    held_ = false;
  }
}

SharedWorld* SharedTurns(Game& g) { return static_cast<SharedWorld*>(g.Turns.get()); }

}  // namespace gravlok
