#include "game/turn_steps.h"

namespace gravlok {

// Carried missions arrive with the courier trade; until then a turn leaves
// them as they are.
void MissionStep(Game&) {}

}  // namespace gravlok
