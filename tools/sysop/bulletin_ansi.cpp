// The ANSI bulletins. What a board's callers run: DOS ANSI, SyncTERM,
// NetRunner, a modern terminal. So only what all of them take: the 16
// colours, bright ones as bold, never a bright background; the screen
// cleared and each line ended by CR LF; no line wider than 79 columns, since
// some of them wrap at once on the 80th; and the map's lines of 80 columns
// each placed by the cursor, which lands the same whichever way a terminal
// wraps.
#include <string>
#include <vector>

#include "sysop/bulletin.h"

namespace gravlok {

namespace {

constexpr int kTextWidth = 79;
// PC colour numbers run blue-green-red, ANSI ones red-green-blue.
constexpr int kAnsiOf[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr int kLightGrey = 7, kDarkGrey = 8, kLightBlue = 9, kLightCyan = 11, kLightRed = 12,
              kYellow = 14, kWhite = 15;

// CP437 glyphs.
constexpr char kUpperHalf = '\xDF', kLowerHalf = '\xDC', kFullBlock = '\xDB';

// A control byte in a name would be taken by the terminal as a command.
std::string Printable(const std::string& text) {
  std::string s = text;
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return s;
}

class AnsiText {
 public:
  void StartPage() {
    out_ += "\x1b[0m\x1b[2J\x1b[H";
    Forget();
  }
  // bg -1: the terminal's own.
  void Pen(int fg, int bg = -1) {
    if (fg == fg_ && bg == bg_) return;
    out_ += "\x1b[0;";
    if (fg >= 8) out_ += "1;";
    out_ += std::to_string(30 + kAnsiOf[fg & 7]);
    if (bg >= 0) out_ += ";" + std::to_string(40 + kAnsiOf[bg & 7]);
    out_ += 'm';
    fg_ = fg;
    bg_ = bg;
  }
  void Text(int fg, const std::string& text) {
    if (text.empty()) return;
    Pen(fg);
    out_ += Printable(text);
    column_ += static_cast<int>(text.size());
  }
  void Raw(char c) {
    out_ += c;
    ++column_;
  }
  // text at the line's right end, column 79.
  void Right(int fg, const std::string& text) {
    const int at = kTextWidth - static_cast<int>(text.size());
    if (at > column_) out_.append(static_cast<size_t>(at - column_), ' ');
    column_ = std::max(column_, at);
    Text(fg, text);
  }
  void EndLine() {
    out_ += "\x1b[0m\r\n";
    Forget();
    column_ = 0;
  }
  void MoveTo(int row) {
    out_ += "\x1b[" + std::to_string(row) + ";1H";
    column_ = 0;
  }
  std::string Take() { return std::move(out_); }

 private:
  void Forget() { fg_ = bg_ = -2; }
  std::string out_;
  int fg_ = -2, bg_ = -2;
  int column_ = 0;
};

std::string PageOf(int page, int pages) {
  return "Page " + std::to_string(page) + " of " + std::to_string(pages);
}

// How many pages lines take: the first holds first, each later one later.
int PagesFor(size_t lines, size_t first, size_t later) {
  if (lines <= first) return 1;
  return 1 + static_cast<int>((lines - first + later - 1) / later);
}

// ---------------------------------------------------------------- the scoreboard

int RowColour(const ScoreRow& r) {
  if (r.score == "    Dead") return kDarkGrey;
  // The side mark stands in column 11, before the alias.
  return r.lead.size() > 10 && r.lead[10] == '<' ? kLightRed : kLightCyan;
}

// The title block's colours, line by line.
int HeaderColour(size_t line) {
  switch (line) {
    case 1: case 5: case 10: return kLightBlue;  // the borders and the rule
    case 2: return kYellow;
    case 4: case 9: return kWhite;
    default: return kLightGrey;
  }
}

void RankedLine(AnsiText& t, const ScoreRow& r) {
  t.Text(RowColour(r), r.lead + r.padding + r.score);
  t.EndLine();
}

// ---------------------------------------------------------------- the map

// Two cities one above the other in one character: the upper half in the
// foreground and the lower in the background, or the other way round when
// only the lower is bright (no background is). Two bright ones cannot share
// a character: the left column shows the upper one bright, the right the
// lower one.
void CityPair(AnsiText& t, int top, int bottom, bool right) {
  if (top == bottom) {
    t.Pen(top, top & 7);
    t.Raw(kFullBlock);
  } else if (bottom < 8) {
    t.Pen(top, bottom);
    t.Raw(kUpperHalf);
  } else if (top < 8) {
    t.Pen(bottom, top);
    t.Raw(kLowerHalf);
  } else if (!right) {
    t.Pen(top, bottom & 7);
    t.Raw(kUpperHalf);
  } else {
    t.Pen(bottom, top & 7);
    t.Raw(kLowerHalf);
  }
}

std::string Counted(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string SideTotals(const BulletinWorld& w, int side) {
  const SideCounts& c = w.sides[side];
  return std::string(1, SideMark(side)) + " " + Counted(c.players, "player", "players") + ", " +
         Counted(c.cities, "city", "cities") + ", " + Counted(c.gangs, "gang", "gangs");
}

// ---------------------------------------------------------------- the league

bool IsRule(const std::string& line) { return line.rfind("======", 0) == 0; }

int LeagueRankColour(const std::string& line) {
  if (line.find("    Dead") != std::string::npos) return kDarkGrey;
  return !line.empty() && line.back() == '<' ? kLightRed : kLightCyan;
}

}  // namespace

std::vector<std::string> AnsiScoreboardPages(const BulletinWorld& w) {
  const size_t first = kBulletinPageLines - w.header.size();
  const size_t later = kBulletinPageLines - 3;
  const int pages = PagesFor(w.rows.size(), first, later);
  std::vector<std::string> out;
  size_t next = 0;
  for (int page = 1; page <= pages; ++page) {
    AnsiText t;
    t.StartPage();
    size_t room = later;
    if (page == 1) {
      for (size_t i = 0; i < w.header.size(); ++i) {
        t.Text(HeaderColour(i), w.header[i]);
        if (i == 0 && pages > 1) t.Right(kLightGrey, PageOf(page, pages));
        t.EndLine();
      }
      room = first;
    } else {
      t.Text(kYellow, " G R A V L O K   Scoreboard");
      t.Right(kLightGrey, PageOf(page, pages));
      t.EndLine();
      t.Text(kWhite, w.header.at(9));
      t.EndLine();
      t.Text(kLightBlue, w.header.at(10));
      t.EndLine();
    }
    for (size_t i = 0; i < room && next < w.rows.size(); ++i) RankedLine(t, w.rows[next++]);
    out.push_back(t.Take());
  }
  return out;
}

std::string AnsiMap(const BulletinWorld& w) {
  AnsiText t;
  t.StartPage();
  t.Text(kYellow, " G R A V L O K   The world, city 1 top left");
  t.Right(kLightGrey, w.stamp);
  t.EndLine();
  for (int line = 0; line < kGridSide / 2; ++line) {
    t.MoveTo(line + 2);
    for (int column = 0; column < kGridSide; ++column) {
      const auto city = [&](int row) {
        return LookColour(LookOf(w.cities[static_cast<size_t>(row * kGridSide + column)]));
      };
      const int top = city(2 * line), bottom = city(2 * line + 1);
      CityPair(t, top, bottom, false);
      CityPair(t, top, bottom, true);
    }
  }
  t.Pen(kLightGrey);
  t.MoveTo(kGridSide / 2 + 2);
  struct Key {
    CityLook look;
    const char* text;
  };
  const Key keys[] = {{CityLook::kGoodDefended, "held >"}, {CityLook::kGoodParked, "players >"},
                      {CityLook::kEvilDefended, "held <"}, {CityLook::kEvilParked, "players <"},
                      {CityLook::kBothParked, "both"},     {CityLook::kGang, "gang"},
                      {CityLook::kEmpty, "empty"}};
  for (const Key& k : keys) {
    t.Text(kLightGrey, " ");
    t.Text(LookColour(k.look), std::string(2, kFullBlock));
    t.Text(kLightGrey, std::string(" ") + k.text);
  }
  t.EndLine();
  t.Text(kLightCyan, " " + SideTotals(w, kGoodSide));
  t.Text(kLightGrey, "  ");
  t.Text(kLightRed, SideTotals(w, kEvilSide));
  t.EndLine();
  return t.Take();
}

std::vector<std::string> AnsiLeaguePages(const BulletinWorld& w) {
  std::vector<std::string> out;
  if (!w.league) return out;
  const std::vector<std::string>& lines = *w.league;
  const size_t first = kBulletinPageLines, later = kBulletinPageLines - 1;
  const int pages = PagesFor(lines.size(), first, later);
  bool ranks = false;  // between the rule and the blank line after the ranked players
  size_t next = 0;
  for (int page = 1; page <= pages; ++page) {
    AnsiText t;
    t.StartPage();
    size_t room = first;
    if (page > 1) {
      t.Text(kYellow, " " + w.leagueName + " - league standings");
      t.Right(kLightGrey, PageOf(page, pages));
      t.EndLine();
      room = later;
    }
    for (size_t i = 0; i < room && next < lines.size(); ++i, ++next) {
      const std::string& line = lines[next];
      int colour = kLightGrey;
      if (line.rfind("(-=)", 0) == 0) {
        colour = kYellow;
      } else if (IsRule(line)) {
        colour = kLightBlue;
      } else if (line.rfind(" Rank", 0) == 0 || line.rfind(" Board ", 0) == 0) {
        colour = kWhite;
      } else if (ranks && !line.empty()) {
        colour = LeagueRankColour(line);
      }
      t.Text(colour, line);
      if (next == 0 && pages > 1) t.Right(kLightGrey, PageOf(page, pages));
      t.EndLine();
      if (IsRule(line)) ranks = true;
      if (line.empty()) ranks = false;
    }
    out.push_back(t.Take());
  }
  return out;
}

}  // namespace gravlok
