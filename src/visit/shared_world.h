// Several visits in one world at once. Each visit holds a lock of its own
// node (gravlok.N.lck) for its whole life, so that anyone can tell a live
// visit from a killed one, and the world's lock (gravlok.lck) only while it
// works on the world: from the caller's answer to the next wait at which
// the world is let go. The node's file names the caller and, once he has a
// record, his player number.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "door/door.h"
#include "files/gang_file.h"
#include "files/map_file.h"
#include "platform/files.h"

namespace gravlok {

struct Game;

// Another node's visit as its file tells it.
struct NodeVisit {
  int node = 0;
  bool live = false;      // its lock is held: the visit runs
  std::string name;       // the caller, empty when the file names none
  int16_t player = -1;    // his record, -1 before he has one
};

class SharedWorld : public WorldTurns {
 public:
  explicit SharedWorld(Game& g) : g_(g) {}
  ~SharedWorld() override;

  // The world's lock, taken to start the visit: false when a visit that
  // holds the world for its whole life (or a sysop command that does not
  // end) keeps it; *holder then names its node, 0 when unknown.
  bool TakeToStart(int* holder);
  // The world's lock named a unit when it was taken: its holder was
  // stopped inside it.
  bool FoundUnitCutShort() const { return cutShort_; }
  // This node's lock, under the world's: false when another door runs on
  // the same node.
  bool TakeNode();
  // The other nodes that have a file, live or not; the killed ones (not
  // live, naming a caller) are taken over until Forget.
  std::vector<NodeVisit> OtherNodes();
  // What a killed node's file said, cleared: nothing of it is left to mend.
  void Forget(const NodeVisit& killed);
  // What this node's own file said at start, when an earlier visit on it
  // was killed; cleared.
  NodeVisit OwnLeftover() const { return own_; }

  // The caller's record is known: the node's file names it.
  void NotePlayer(int16_t player);

  void LetGo() override;
  void TakeBack() override;
  // While others play: the gangs this visit changed since it last took the
  // world, written in the unit under way.
  void ShareGangs();
  // The end of the visit: the node's file cleared (when it ended cleanly)
  // and both locks let go.
  void Leave(bool clean);

 private:
  void WriteNote();
  // With the world just taken: whether the last holder was stopped inside a
  // unit, and this one's unit marked.
  bool MarkUnit();
  void Refresh();

  Game& g_;
  std::unique_ptr<LockFile> world_;
  std::unique_ptr<LockFile> node_;
  std::vector<std::pair<int, std::unique_ptr<LockFile>>> taken_;  // killed nodes being mended
  bool held_ = false;
  bool cutShort_ = false;
  int16_t player_ = -1;
  NodeVisit own_;
  // npc.dat as this visit last knew it: read when it took the world, with
  // its own writes since.
  std::vector<NpcRecord> gangs_;
  bool gangsKnown_ = false;
  // The gangs in memory when this visit last found nobody else playing.
  std::vector<NpcRecord> keptAlone_;
  // The caller's city as the disk had it when this visit let the world go
  // (CityNo 0 when none was read).
  CityRecord cityLeft_;
};

// The visit's own turns, when it shares the world.
SharedWorld* SharedTurns(Game& g);

}  // namespace gravlok
