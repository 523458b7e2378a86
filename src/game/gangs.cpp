#include "game/gangs.h"

#include "game/turn_steps.h"

namespace gravlok {

// The gangs join the world later; until then a turn moves none and no
// city shows one.
void GangStep(Game&) {}
void ShowGangInCity(Game&) {}
void ClearGangsChanged(Game&) {}
void LoadGangs(Game&) {}
void SaveGangs(Game&) {}

}  // namespace gravlok
