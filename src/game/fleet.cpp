#include "game/fleet.h"

namespace gravlok {

int AddCapped(int16_t& count, int amount) {
  int room = kFleetLimit - count;
  if (amount < room) {
    count = static_cast<int16_t>(count + amount);
    return 0;
  }
  count = kFleetLimit;
  return amount - room;
}

}  // namespace gravlok
