#include "game/trade.h"

#include <cstdint>
#include <optional>
#include <string>

#include "door/terminal.h"
#include "game/fleet.h"
#include "game/game.h"
#include "platform/number_text.h"

namespace gravlok {

// ---------------------------------------------------------------------------
// Search for henchmen (S)

namespace {

constexpr int16_t kSearchTurns = 10;
constexpr int kSpinnerWaitMs = 50;

// Ten turns of the four spinner characters, one dash added after each.
void ShowSearchBar(Game& g) {
  static const char* const kSpinner[] = {"|", "/", "-", "\\"};
  NewLine(g);
  WriteText(g, "[");
  for (int turn = 0; turn < 10; ++turn) {
    for (const char* c : kSpinner) {
      WriteText(g, c);
      Delay(g, kSpinnerWaitMs);
      WriteText(g, "\b");
      WriteText(g, "-");
    }
  }
  WriteLine(g, "]");
  NewLine(g);
}

}  // namespace

void SearchCommand(Game& g) {
  PlayerRecord& p = g.CurrentPlayer;
  NewLine(g);
  if (p.TurnsLeft < kSearchTurns) {
    WriteLine(g, "Not enough turns left");
    return;
  }
  WriteLine(g, "Search for henchmen");
  NewLine(g);
  WriteText(g, "Searching takes 10 turns. Still search [N]? ");
  if (FirstLetter(ReadInput(g, true)) != 'Y') return;
  p.TurnsLeft = static_cast<int16_t>(p.TurnsLeft - kSearchTurns);
  // Its two seconds hold nothing of the world that other visits share.
  const bool letGo = QuestionsLetWorldGo(g);
  if (letGo) g.Turns->LetGo();
  ShowSearchBar(g);
  if (letGo) g.Turns->TakeBack();

  // Only the last of k draws counts; k = 0 finds nobody.
  int k = g.Sys.random.Draw(13);
  int x = 0;
  for (int i = 0; i < k; ++i) x = g.Sys.random.Draw(147);
  if (p.Henchmen >= kFleetLimit || k == 0 || x <= 30) {
    WriteLine(g, "The search was in vain...");
    return;
  }
  int found = x - 30;
  if (found > kFleetLimit - p.Henchmen) found = kFleetLimit - p.Henchmen;
  WriteLine(g, "You found " + std::to_string(found) + " possible recruits.");
  WriteLine(g, "You have $" + std::to_string(p.Money));
  WriteText(g, "How much do you offer for their service? ");
  std::string answer = ReadInput(g, true);
  NewLine(g);
  std::optional<int16_t> offer = ParseNumber(answer);
  if (!offer) {
    // Not a price at all: the recruits walk off as after a refusal.
    WriteLine(g, "They refuse the offer.");
    return;
  }
  // Drawn only now, after the offer, and never shown.
  int32_t asking = 0;
  for (int i = 0; i < found; ++i) asking += g.Sys.random.Draw(10) + 1;
  if (*offer < asking) {
    WriteLine(g, "They refuse the offer.");
  } else if (*offer > p.Money) {
    WriteLine(g, "You do not have the money.");
  } else {
    WriteLine(g, "Some cut-throats join your band");
    p.Money -= *offer;
    p.Henchmen = static_cast<int16_t>(p.Henchmen + found);
  }
}

// ---------------------------------------------------------------------------
// CDA order catalogue (B)

namespace {

constexpr int32_t kCheapestPrice = 85;

struct CatalogueItem {
  int32_t price;
  const char* name;
  const char* line;
  int16_t PlayerRecord::*count;
};

const CatalogueItem kCatalogue[] = {
    {85, "Motorcycles", "| 1) Motorcycles       |   85 | ", &PlayerRecord::Motorcycles},
    {250, "Cars", "| 2) Cars              |  250 | ", &PlayerRecord::Cars},
    {3000, "Eighteen Wheelers", "| 3) Eighteen Wheelers | 3000 | ", &PlayerRecord::EighteenWheelers},
};

void ShowCatalogue(Game& g) {
  const int32_t money = g.CurrentPlayer.Money;
  NewLine(g);
  WriteLine(g, " Central Defense Agency (CDA) Order Catalog");
  WriteLine(g, "|----------------------|------|------------|");
  WriteLine(g, "|    Vehicle Type      | Cost | Can Afford |");
  WriteLine(g, "|----------------------|------|------------|");
  for (const CatalogueItem& item : kCatalogue) {
    WriteText(g, item.line);
    WriteText(g, RightAligned(money / item.price, 10));
    WriteLine(g, " |");
  }
  WriteLine(g, "|----------------------|------|------------|");
  NewLine(g);
}

}  // namespace

void BuyCommand(Game& g) {
  PlayerRecord& p = g.CurrentPlayer;
  const char* closing = "You do not have enough money to buy anything.";
  if (p.Money >= kCheapestPrice) {
    int choice = 0;
    do {
      closing = "You run out of money.";
      ShowCatalogue(g);
      WriteText(g, "Enter Choice [None] ");
      std::string answer = ReadInput(g, true);
      NewLine(g);
      choice = ParseNumber(answer).value_or(0);
      if (choice < 1 || choice > 3) continue;

      const CatalogueItem& item = kCatalogue[choice - 1];
      WriteText(g, std::string("Enter number of ") + item.name + " to buy ");
      int quantity = ParseNumber(ReadInput(g, true)).value_or(0);
      if (quantity <= 0) {
        choice = 0;
        continue;
      }
      // At most 3000 * 32767, well inside 32 bits.
      int32_t cost = item.price * quantity;
      if (cost > p.Money) {
        WriteLine(g, "You cannot afford that");
        continue;
      }
      int16_t trial = p.*item.count;
      int overflow = AddCapped(trial, quantity);
      if (overflow > 0) {
        WriteLine(g, std::string("You cannot have more that 32000 ") + item.name + " in your fleet");
        WriteLabeledNumber(g, std::string("The maximum ") + item.name + " you can ADD to your fleet is ",
                           static_cast<int16_t>(quantity - overflow));
        WriteLine(g, "Order NOT processed");
        return;
      }
      p.Money -= cost;
      p.*item.count = static_cast<int16_t>(p.*item.count + quantity);
    } while (choice != 0 && p.Money >= kCheapestPrice);
  }
  NewLine(g);
  if (p.Money < kCheapestPrice) WriteLine(g, closing);
}

}  // namespace gravlok
