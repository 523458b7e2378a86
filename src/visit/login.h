// Login: finds or enrols the caller and readies him for the command loop.
#pragma once

namespace gravlok {

struct Game;

void Login(Game& g);

}  // namespace gravlok
