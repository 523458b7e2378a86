// Answers inside the fight and occupation dialogues, which must not end the
// visit: a lost line or a limit gives an empty answer instead, and the
// dialogue ends as if the player had given no answer.
#pragma once

#include <string>

namespace gravlok {

struct Game;

// One answer read with the end-visit flag clear. With testCarrier, unless
// in local mode, a line already gone gives an empty answer without a read.
// Either way a missing answer leaves g.InputCutShort set, so the dialogue
// can tell it from an empty line that was typed.
std::string ReadDialogueAnswer(Game& g, bool testCarrier);

}  // namespace gravlok
