// Login: the welcome screen, the caller found in player.dat by his board
// name or enrolled under an alias, the once-a-day rule, and the day's start.
#pragma once

#include <string>

namespace gravlok {

struct Game;

void Login(Game& g);
// The starting values of a new or restarted player.
void NewPlayerDefaults(Game& g);
bool IsPrintable(char c);
// Printable characters only, single spaces between words, every word
// capitalised and the rest lower case.
std::string CleanAlias(const std::string& typed);

}  // namespace gravlok
