// The web page: one file a board's web server serves as it is, with no
// script and nothing fetched from elsewhere; the map an inline SVG that
// scales to the screen, a phone's or a desktop's.
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "sysop/bulletin.h"

namespace gravlok {

namespace {

// The PC's own 16 colours, as the ANSI bulletins show them.
constexpr const char* kPcColours[16] = {"#000000", "#0000aa", "#00aa00", "#00aaaa", "#aa0000", "#aa00aa",
                                        "#aa5500", "#aaaaaa", "#555555", "#5555ff", "#55ff55", "#55ffff",
                                        "#ff5555", "#ff55ff", "#ffff55", "#ffffff"};

// Ties a look to its class and its legend text. The class names the map's squares, the legend's
// swatches and the style rule alike. The legend text goes into the page unescaped, so it must be
// ready HTML, as "&gt;" is.
struct LookName {
  CityLook look;
  const char* css;     // its class
  const char* legend;  // what the legend says of it
};
// Each CityLook has a row, and the order is the legend's. A look added to the enum without a row
// here would be drawn as empty by CssOf and be absent from the legend.
constexpr LookName kLooks[] = {
    {CityLook::kGoodDefended, "hg", "held by &gt;"}, {CityLook::kGoodParked, "pg", "&gt; players parked"},
    {CityLook::kEvilDefended, "he", "held by &lt;"}, {CityLook::kEvilParked, "pe", "&lt; players parked"},
    {CityLook::kBothParked, "pb", "players of both sides"}, {CityLook::kGang, "gg", "a gang"},
    {CityLook::kEmpty, "em", "empty"},
};

const char* CssOf(CityLook look) {
  for (const LookName& l : kLooks)
    if (l.look == look) return l.css;
  return "em";
}

// CP437 text as UTF-8 with the characters HTML gives a meaning escaped; a
// control byte shows as '?'.
std::string Html(const std::string& cp437) {
  // Goes byte by byte, since CP437 has one byte to a character. Pass raw text only: text already
  // escaped would be escaped again, "&gt;" becoming "&amp;gt;".
  std::string s;
  for (char ch : cp437) {
    // Where char is signed, bytes from 0x80 up are negative and would pass for control bytes in
    // the test below; the cast prevents that.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '&': s += "&amp;"; break;
      case '<': s += "&lt;"; break;
      case '>': s += "&gt;"; break;
      case '"': s += "&quot;"; break;
      case '\'': s += "&#39;"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          s += '?';
        } else if (c < 0x80) {
          s += static_cast<char>(c);
        } else {
          AppendCp437Utf8(s, c);
        }
    }
  }
  return s;
}

// Strips spaces only, at both ends. For "  12 " the first other character is at 2 and the last at
// 3, so 3 - 2 + 1 = 2 characters are kept; a text of nothing but spaces gives an empty one.
std::string Trimmed(const std::string& s) {
  const size_t from = s.find_first_not_of(' ');
  if (from == std::string::npos) return "";
  return s.substr(from, s.find_last_not_of(' ') - from + 1);
}

std::string Plural(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Tells all that is in the city, where its colour shows only the first look that applies: a gang's
// city still names its defender here. The result is plain CP437 with bare '<' and '>', so the
// caller must pass it through Html.
std::string CityTitle(int number, const BulletinCity& c) {
  std::vector<std::string> parts;
  if (c.defender >= 0)
    parts.push_back(std::string("held by ") + SideMark(c.defenderSide) + " " + c.defenderAlias + " with " +
                    Plural(c.henchmen, "henchman", "henchmen") + ", " +
                    Plural(c.motorcycles, "motorcycle", "motorcycles") + " and " + Plural(c.cars, "car", "cars"));
  // Both sides are told once either has someone here, as in "players parked: 2 >, 0 <".
  if (c.parked[kGoodSide] + c.parked[kEvilSide] > 0)
    parts.push_back("players parked: " + std::to_string(c.parked[kGoodSide]) + " >, " +
                    std::to_string(c.parked[kEvilSide]) + " <");
  for (const std::string& g : c.gangs) parts.push_back("the gang " + g);
  std::string t = "City " + std::to_string(number) + ": ";
  if (parts.empty()) return t + "empty";
  for (size_t i = 0; i < parts.size(); ++i) t += (i ? "; " : "") + parts[i];
  return t;
}

std::string Style() {
  std::string s =
      "body{margin:0 auto;padding:0.5em;max-width:50em;background:#000;color:#aaa;"
      "font-family:'DejaVu Sans Mono','Courier New',monospace;line-height:1.3}"
      "h1{color:#ffff55;font-size:1.6em;letter-spacing:0.3em;margin:0.3em 0}"
      "h2{color:#fff;font-size:1.2em;margin:1.2em 0 0.4em}"
      ".wide{overflow-x:auto}"
      "table{border-collapse:collapse}"
      "th{color:#fff;text-align:left;border-bottom:2px solid #5555ff;padding:0.2em 0.6em}"
      "td{padding:0.1em 0.6em}"
      "td.n{text-align:right}"
      "tr.good{color:#55ffff}tr.evil{color:#ff5555}tr.dead{color:#555}"
      "svg.map{display:block;width:100%;max-width:40em;height:auto;background:#000}"
      "svg.map rect{stroke:#000;stroke-width:0.08}"
      "ul.legend{list-style:none;padding:0;display:flex;flex-wrap:wrap;gap:0.3em 1.2em}"
      "ul.legend span{display:inline-block;width:1em;height:1em;vertical-align:middle;margin-right:0.4em}"
      "pre{color:#aaa;margin:0}";
  // One rule serves two uses: fill colours the SVG squares, background the legend's swatches. For
  // kGang, LookColour gives 14, so the rule is ".gg{fill:#ffff55;background:#ffff55}".
  for (const LookName& l : kLooks) {
    const char* colour = kPcColours[LookColour(l.look)];
    s += std::string(".") + l.css + "{fill:" + colour + ";background:" + colour + "}";
  }
  return s;
}

// Takes the finished text rows of the scoreboard apart again by fixed columns. A change in how
// ScoreRow lays out lead must be followed here and in the ANSI RowColour.
void ScoreTable(std::string& h, const BulletinWorld& w) {
  h += "<h2>Scoreboard</h2>\n";
  if (w.rows.empty()) {
    h += "<p>No players yet.</p>\n";
    return;
  }
  h += "<div class=\"wide\"><table class=\"scores\">\n"
       "<thead><tr><th>Rank</th><th>Player</th><th>Side</th><th>Score</th></tr></thead>\n<tbody>\n";
  for (const ScoreRow& r : w.rows) {
    // The place in columns 1 to 5, the side mark in 11, the alias from 13.
    const std::string place = Trimmed(r.lead.substr(0, 5));
    // Index 10 is column 11, so name starts with the mark, then a space, then the alias at its
    // index 2. The length tests keep substr from throwing on a short lead; such a row gets '>' and
    // no alias.
    const std::string name = r.lead.size() > 10 ? r.lead.substr(10) : "";
    const char mark = name.empty() ? '>' : name[0];
    const std::string alias = name.size() > 2 ? name.substr(2) : "";
    // Compared before trimming, so the four leading spaces count. A dead player's row takes the
    // "dead" class whatever his side.
    const bool dead = r.score == "    Dead";
    h += std::string("<tr class=\"") + (dead ? "dead" : mark == '<' ? "evil" : "good") + "\"><td class=\"n\">" +
         place + "</td><td>" + Html(alias) + "</td><td>" + Html(std::string(1, mark)) + "</td><td class=\"n\">" +
         Html(Trimmed(r.score)) + "</td></tr>\n";
  }
  h += "</tbody></table></div>\n";
}

void Map(std::string& h, const BulletinWorld& w) {
  h += "<h2>The world</h2>\n<div class=\"wide\"><table class=\"sides\">\n"
       "<thead><tr><th>Side</th><th>Players</th><th>Cities held</th><th>Gangs</th></tr></thead>\n<tbody>\n";
  for (int side : {kGoodSide, kEvilSide}) {
    const SideCounts& c = w.sides[side];
    h += std::string("<tr class=\"") + (side == kGoodSide ? "good" : "evil") + "\"><td>" +
         Html(std::string(1, SideMark(side))) + "</td><td class=\"n\">" + std::to_string(c.players) +
         "</td><td class=\"n\">" + std::to_string(c.cities) + "</td><td class=\"n\">" + std::to_string(c.gangs) +
         "</td></tr>\n";
  }
  h += "</tbody></table></div>\n";
  // The viewBox is measured in cities, one unit to a square, so column and row serve directly as x
  // and y and the style sheet alone sets the size on screen.
  h += "<svg class=\"map\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + std::to_string(kGridSide) + " " +
       std::to_string(kGridSide) +
       "\" role=\"img\" aria-label=\"The map of the 1600 cities, city 1 top left\">\n";
  // Cities run row by row from the top left. With a grid side of 40, i = 41 is city 42, at row 1
  // and column 1, the second square of the second row.
  for (size_t i = 0; i < w.cities.size(); ++i) {
    const int n = static_cast<int>(i) + 1;
    const int row = static_cast<int>(i) / kGridSide, column = static_cast<int>(i) % kGridSide;
    // The title inside the square is what a browser shows when it is pointed at.
    h += "<rect class=\"" + std::string(CssOf(LookOf(w.cities[i]))) + "\" x=\"" + std::to_string(column) +
         "\" y=\"" + std::to_string(row) + "\" width=\"1\" height=\"1\"><title>" + Html(CityTitle(n, w.cities[i])) +
         "</title></rect>\n";
  }
  h += "</svg>\n<ul class=\"legend\">\n";
  for (const LookName& l : kLooks)
    h += std::string("<li><span class=\"") + l.css + "\"></span>" + l.legend + "</li>\n";
  // The corner numbers are written out and hold for a grid side of 40; they do not follow
  // kGridSide.
  h += "</ul>\n<p>City 1 is at the top left, city 40 at the top right, city 1600 at the bottom right. "
       "Point at a city for its number and who holds it.</p>\n";
}

// The whole league text in one block, without the ANSI files' paging. The pre element keeps the
// spaces that align its columns.
void League(std::string& h, const BulletinWorld& w) {
  if (!w.league) return;
  h += "<h2>" + Html(w.leagueName) + "</h2>\n<div class=\"wide\"><pre class=\"league\">";
  for (const std::string& line : *w.league) h += Html(line) + "\n";
  h += "</pre></div>\n";
}

}  // namespace

// Builds the page in memory and touches no file. Names and other game text are CP437 and must go
// through Html, which makes them the UTF-8 the page's charset declares.
std::string BulletinHtml(const BulletinWorld& w) {
  std::string h =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>Gravlok: the standings and the world</title>\n<style>" +
      Style() + "</style>\n</head>\n<body>\n<h1>GRAVLOK</h1>\n<p class=\"stamp\">" + Html(w.stamp) + "</p>\n";
  ScoreTable(h, w);
  Map(h, w);
  League(h, w);
  h += "</body>\n</html>\n";
  return h;
}

}  // namespace gravlok
