#include "game/caller_store.h"

#include "files/missions_store.h"
#include "files/player_file.h"
#include "game/game.h"

namespace gravlok {

void NoteStoredPlayer(Game& g, int16_t storedChain) {
  g.StoredChain = storedChain;
  g.StoredMissions = g.CarriedMissions;
  g.StoredPlayer.reset();
}

void SaveCurrentPlayer(Game& g) {
  PlayerRecord& p = g.CurrentPlayer;
  if (p.PlayerNo < 0 || !g.PlayerFile || !g.CourierFile) return;
  const bool missionsChanged = g.CarriedMissions != g.StoredMissions;
  p.FirstMission = g.StoredChain;
  if (!missionsChanged && g.StoredPlayer && *g.StoredPlayer == p) return;

  int16_t oldChain = g.StoredChain;
  if (missionsChanged) {
    MissionList copy = g.CarriedMissions;
    p.FirstMission = SaveCarriedMissions(*g.CourierFile, copy);
  }
  WritePlayer(*g.PlayerFile, p);
  // Named by no record now: free to use again.
  if (missionsChanged) FreeMissionChain(*g.CourierFile, oldChain);
  g.StoredChain = p.FirstMission;
  g.StoredMissions = g.CarriedMissions;
  g.StoredPlayer = p;
}

}  // namespace gravlok
