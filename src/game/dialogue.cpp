#include "game/dialogue.h"

#include "door/fossil.h"
#include "door/terminal.h"
#include "game/game.h"

namespace gravlok {

std::string ReadDialogueAnswer(Game& g, bool testCarrier) {
  if (testCarrier && !g.LocalMode && !FossilCarrier(g)) {
    g.InputCutShort = true;
    return std::string();
  }
  return ReadInput(g, false);
}

}  // namespace gravlok
