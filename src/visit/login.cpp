#include "visit/login.h"

#include "visit/game.h"

namespace gravlok {

// Until callers are looked up in player.dat the visit plays with an
// unsaved record (PlayerNo -1) holding the day's turns.
void Login(Game& g) {
  g.CurrentPlayer.PlayerNo = -1;
  g.CurrentPlayer.TurnsLeft = g.Options.TurnsPerDay;
  g.CurrentPlayer.EighteenWheelers = 1;
}

}  // namespace gravlok
