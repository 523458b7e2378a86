// Everything one visit holds: the door (platform and link state), the
// caller's record and city, the world's state in memory and the open game
// files. One Game per run; tests make their own around fake platform parts.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "door/door.h"
#include "files/courier_file.h"
#include "files/gang_file.h"
#include "files/map_file.h"
#include "files/missions_store.h"
#include "files/options_file.h"
#include "files/player_file.h"
#include "game/game_hooks.h"
#include "platform/files.h"

namespace gravlok {

// The bucket a gang step is walking (-1 for none), and whether the walk has
// met a dead gang. No gang leaves the walked bucket before the walk is over.
struct GangWalk {
  int Bucket = -1;
  bool DeadNoted = false;
};

struct Game : Door {
  // With the game's own commands and turn steps.
  explicit Game(Platform p);

  // The command letters and the per-turn steps; tests replace entries.
  CommandTable Commands;
  TurnSteps Steps;

  GameOptions Options;
  PlayerRecord CurrentPlayer;
  CityRecord CurrentCity;
  // Goes up each time CurrentCity is read again because another node
  // changed the city while this caller answered: a command that keeps
  // changes to it in memory across a question then does them again.
  uint32_t CityReadAgain = 0;
  MissionList CarriedMissions;
  // What the disk holds for the caller: the chain his record names, its
  // missions, and the record as last written (none before the first save).
  int16_t StoredChain = 0;
  MissionList StoredMissions;
  std::optional<PlayerRecord> StoredPlayer;
  // Chains of a destroyed player's missions, freed once his record no
  // longer names them (WriteVictim).
  std::vector<int16_t> ChainsToFree;
  // The courier offers of every city, made at the first I there, kept for the run.
  CityOfferTable CityOffers;

  // The Rangers and Nomads, from login on; bucket RecordNo div 10 holds each.
  GangBucketTable GangBuckets;
  // Set when a dead gang came back at login: only then are the gangs saved.
  bool GangsChanged = false;
  // Gang steps since login; the count picks the bucket that acts.
  int16_t GangTurnCounter = 0;
  // The bucket the gang step is walking, while it walks.
  GangWalk GangWalkState;
  // npc.dat, open from login to shutdown.
  std::unique_ptr<RecordFile> GangFile;

  // The game files kept open from start-up to shutdown.
  std::unique_ptr<RecordFile> JoinFile;
  std::unique_ptr<RecordFile> MapFile;
  std::unique_ptr<RecordFile> PlayerFile;
  std::unique_ptr<RecordFile> MessageFile;
  std::unique_ptr<RecordFile> CourierFile;
};

}  // namespace gravlok
