#include "game/command_loop.h"

#include "door/terminal.h"
#include "game/attack.h"
#include "game/caller_store.h"
#include "game/game.h"
#include "game/gangs.h"
#include "game/league_view.h"
#include "game/mission_offers.h"
#include "game/move.h"
#include "game/occupy.h"
#include "game/scoreboard_view.h"
#include "game/trade.h"
#include "game/travel.h"
#include "game/turn_steps.h"
#include "game/views.h"

namespace gravlok {

CommandTable DefaultCommands() {
  CommandTable t;
  t['A'] = AttackCommand;
  t['B'] = BuyCommand;
  t['C'] = CityInfoCommand;
  t['D'] = [](Game& g) {
    ShowPlayerInfo(g);
    ShowCityView(g, g.CurrentPlayer.City);
  };
  t['F'] = [](Game& g) { FightGang(g, "[ Fight Rangers/Nomads ]", ""); };
  t['G'] = GotoCommand;
  t['I'] = [](Game& g) { InquireMissions(g, g.CurrentPlayer.City); };
  t['L'] = LeagueStandingsCommand;
  t['M'] = MoveCommand;
  t['O'] = OccupyCommand;
  t['P'] = ListPlayersInCity;
  t['R'] = [](Game& g) { WriteScoreboard(g, *g.PlayerFile, g.CurrentPlayer, 150, false); };
  t['S'] = SearchCommand;
  t['T'] = ListCarriedMissions;
  return t;
}

void ShowHelp(Game& g) {
  NewLine(g);
  WriteLine(g, "A - <A>ttack");
  WriteLine(g, "B - <B>uy from CDA");
  WriteLine(g, "C - <C>lassified city information");
  WriteLine(g, "D - <D>isplay your player information");
  WriteLine(g, "F - <F>ight Rangers/Nomads");
  WriteLine(g, "G - <G>oto a city");
  WriteLine(g, "I - <I>nquire about missions");
  WriteLine(g, "M - <M>ove");
  WriteLine(g, "O - <O>ccupy city");
  WriteLine(g, "P - <P>layers in your city");
  WriteLine(g, "Q - <Q>uit");
  WriteLine(g, "R - <R>ank players");
  WriteLine(g, "S - <S>earch for henchmen");
  WriteLine(g, "T - <T>ype your missions");
  if (InLeague(g)) WriteLine(g, "L - <L>eague standings");
}

namespace {

// The quit confirmation; true when the player confirmed.
bool ConfirmQuit(Game& g) {
  WriteText(g, "Quit [N]? ");
  if (FirstLetter(ReadInput(g, true)) != 'Y') return false;
  WriteScoreboard(g, *g.PlayerFile, g.CurrentPlayer, 10, true);
  return true;
}

}  // namespace

void CommandLoop(Game& g) {
  PlayerRecord& p = g.CurrentPlayer;
  bool quit = false;
  while (!quit) {
    int16_t turnsBefore = p.TurnsLeft;
    NewLine(g);
    if (p.EighteenWheelers < 1) {
      p.EighteenWheelers = 1;
      WriteLine(g, "The local CDA chapter donates and 18-wheeler to you");
      WriteLine(g, "in hopes that you will use it to better the world");
      NewLine(g);
    }
    if (p.TurnsLeft < 50) WriteLabeledNumber(g, "Turns: ", p.TurnsLeft);
    // On disk as he stands now: a run killed during the next command loses
    // only that command.
    SaveCurrentPlayer(g);
    CommitWorld(g);
    WriteText(g, "Command [Help] ");
    // Nothing of the world is held while he chooses.
    g.LetWorldGoAtWait = true;
    char letter = FirstLetter(ReadInput(g, true));
    // Shared, the world is let go at the command's questions too.
    g.LetWorldGoAtWait = g.Turns != nullptr;
    if (letter == 'Q') {
      quit = ConfirmQuit(g);
    } else if (letter >= 'A' && letter <= 'Z' && g.Commands[letter]) {
      g.Commands[letter](g);
      if (letter == 'G') turnsBefore = p.TurnsLeft;  // the walk ran its own steps
    } else {
      ShowHelp(g);
    }
    g.LetWorldGoAtWait = false;
    int turnsUsed = turnsBefore - p.TurnsLeft;
    for (int i = 0; i < turnsUsed; ++i) {
      g.Steps.MissionStep(g);
      g.Steps.GangStep(g);
    }
  }
}

}  // namespace gravlok
