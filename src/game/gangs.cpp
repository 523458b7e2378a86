#include "game/turn_steps.h"

namespace gravlok {

// The gangs join the world later; until then a turn moves none.
void GangStep(Game&) {}

}  // namespace gravlok
