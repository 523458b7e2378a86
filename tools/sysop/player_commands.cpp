#include "sysop/player_commands.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <istream>
#include <map>
#include <memory>
#include <ostream>
#include <set>

#include "files/casualty_records.h"
#include "files/courier_file.h"
#include "files/file_names.h"
#include "files/gang_file.h"
#include "files/join_file.h"
#include "files/map_file.h"
#include "files/message_file.h"
#include "files/missions_store.h"
#include "files/occupants.h"
#include "files/player_file.h"
#include "files/world_check.h"
#include "platform/cp437.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/visit_lock.h"
#include "score/scoreboard.h"
#include "sysop/cli.h"
#include "sysop/command_kit.h"

namespace gravlok {

namespace {

CommandError Failure(const std::string& what) { return CommandError::Failed(what); }

// ---------------------------------------------------------------- usage

struct CommandHelp {
  const char* word;
  const char* synopsis;
  const char* text;
  ArgRules rules;
};

const CommandHelp kHelp[] = {
    {"players", "players DIR [--json]",
     "      One line per player: record, name, alias, city, money, fleet,\n"
     "      deployed forces, missions, turns, alignment, last visit, destroyed,\n"
     "      score. --json: an array of objects, all text ASCII (control bytes\n"
     "      as \\u00XX, bytes from 0x80 as \\uXXXX of their CP437 character).\n"
     "      It only reads DIR, and works on a world it may not write.\n",
     {"players", {"a directory"}, {}, {"--json"}, false}},
    {"show", "show DIR PLAYER",
     "      One player's fields one per line, his carried missions, the cities\n"
     "      he defends and his unread messages. It only reads DIR, and works on\n"
     "      a world it may not write.\n",
     {"show", {"a directory", "a player"}, {}, {}, false}},
    {"again", "again DIR PLAYER [--wait SECONDS]",
     "      Let a player who has played today play again today (his last visit\n"
     "      is set to yesterday).\n",
     {"again", {"a directory", "a player"}, {}, {}, true}},
    {"delete", "delete DIR PLAYER [--yes] [--wait SECONDS]",
     "      Remove a player: out of his city's list, his cities' forces cleared,\n"
     "      his missions freed, his unread messages marked read, his record\n"
     "      free. Asks on a terminal; without one, --yes is needed (else exit 2).\n",
     {"delete", {"a directory", "a player"}, {}, {"--yes"}, true}},
    {"rename", "rename DIR PLAYER NEWNAME [--wait SECONDS]",
     "      Give a player a new board name, the name the door logs him in by,\n"
     "      1 to 30 characters in the terminal's UTF-8, each one CP437 has (it is\n"
     "      stored as CP437). Refused when another player answers to NEWNAME\n"
     "      by name or alias, exactly or in any case.\n",
     {"rename", {"a directory", "a player", "a new name"}, {}, {}, true}},
    {"purge", "purge DIR --days N [--yes] [--wait SECONDS]",
     "      Delete, as delete does, every player whose last visit is N or more\n"
     "      days ago (N from 1 to 100000), and name each. For a board's nightly\n"
     "      event (with --yes).\n",
     {"purge", {"a directory"}, {"--days"}, {"--yes"}, true}},
};

const CommandHelp* FindHelp(const std::string& word) {
  for (const CommandHelp& h : kHelp)
    if (word == h.word) return &h;
  return nullptr;
}

constexpr const char* kPlayerHelp =
    "      PLAYER: his record number, board name or alias (exact first, then\n"
    "      in any case), in the terminal's UTF-8 or as the bytes player.dat holds.\n";
constexpr const char* kExitHelp = "      Exit 0 done, 1 failure, 2 bad command line.\n";

// What follows the synopsis: only what this command takes.
std::string HelpText(const CommandHelp& h) {
  std::string t = h.text;
  if (h.rules.words.size() > 1) t += kPlayerHelp;
  if (h.rules.wait) t += kWaitHelp;
  return t + kExitHelp;
}

// ---------------------------------------------------------------- text

// Game text for the sysop's terminal: CP437 as UTF-8, control bytes as '?'
// (as the log writes them), so a name cannot move the cursor or hide a column.
struct Shown {
  std::string text;
  size_t width = 0;  // characters on the screen
};

Shown ShowText(std::string_view bytes) {
  Shown s;
  for (char ch : bytes) {
    uint8_t c = static_cast<uint8_t>(ch);
    if (c < 0x20 || c == 0x7F)
      s.text.push_back('?');
    else if (c < 0x80)
      s.text.push_back(ch);
    else
      AppendCp437Utf8(s.text, c);
    ++s.width;
  }
  return s;
}

std::string Plain(std::string_view bytes) { return ShowText(bytes).text; }

std::string TwoDigits(int v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

std::string DateText(int16_t year, int16_t month, int16_t day) {
  return std::to_string(year) + "-" + TwoDigits(month) + "-" + TwoDigits(day);
}

std::string LastVisit(const PlayerRecord& p) { return DateText(p.LastYear, p.LastMonth, p.LastDay); }

std::string AlignmentText(int16_t alignment) { return std::to_string(alignment) + " " + AlignmentBar(alignment); }

std::string DestroyedText(const PlayerRecord& p) { return p.Destroyed == 'Y' ? "by " + Plain(p.DestroyedBy) : "no"; }

std::string Force(int henchmen, int motorcycles, int cars) {
  return std::to_string(henchmen) + " henchmen, " + std::to_string(motorcycles) + " motorcycles, " +
         std::to_string(cars) + " cars";
}

std::string Who(const PlayerRecord& p) {
  return "player " + std::to_string(p.PlayerNo) + " (" + Plain(p.Name) + ", known as " + Plain(p.Alias) + ")";
}

// A player as the log names him: the bytes of his board name, as the
// door's own lines give them.
std::string Logged(const PlayerRecord& p) { return p.Name + " (player " + std::to_string(p.PlayerNo) + ")"; }

ChangeLog LogOf(const Args& a, PlayerCommandIo& io) {
  static SystemClock clock;
  return ChangeLog(a.Dir(), clock, io.err);
}

std::string Counted(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// ---------------------------------------------------------------- the world

using World = OpenWorld;

// Every record of a file in one read.
template <typename Record>
std::vector<Record> ReadAll(RecordFile& f, Record (*decode)(const std::vector<uint8_t>&)) {
  const int32_t count = f.RecordCount();
  const size_t size = static_cast<size_t>(f.RecordSize());
  std::vector<uint8_t> bytes(static_cast<size_t>(count) * size);
  if (count > 0) f.ReadRecords(0, count, bytes.data());
  std::vector<Record> out;
  out.reserve(static_cast<size_t>(count));
  for (size_t n = 0; n < static_cast<size_t>(count); ++n)
    out.push_back(decode(std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(n * size),
                                              bytes.begin() + static_cast<std::ptrdiff_t>((n + 1) * size))));
  return out;
}

bool InUse(const PlayerRecord& p) { return p.PlayerNo != -1; }

// A listing needs no lock, but takes a shared one when it can so no visit
// starts halfway through; during a visit the caller's own record is as his
// visit last saved it, at his last command prompt, which the sysop is told.
ReadingLock LockToList(const std::string& dir, std::ostream& err) {
  ReadingLock lock = LockForReading(dir, err);
  if (lock.visit)
    err << kSysopProgram << ": note: a visit is in progress in " << dir
        << "; the caller's own record is shown as his visit last saved it\n";
  return lock;
}

// ---------------------------------------------------------------- naming a player

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (low(a[i]) != low(b[i])) return false;
  }
  return true;
}

// Digits only: "+3" or "-3" is a name, not a record.
std::optional<long long> RecordNumber(const std::string& named) {
  if (named.empty() || named.size() > 9 || named.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return ParseNumber(named);
}

const std::string& Player(const Args& a) { return a.words.at(1); }

// The forms a PLAYER may come in, in the order they are tried: the
// terminal's UTF-8 turned into the CP437 bytes player.dat holds, then the
// bytes as given (a name typed as CP437, or one that is no UTF-8).
std::vector<std::string> NameForms(const std::string& named) {
  std::vector<std::string> forms;
  if (std::optional<std::string> cp437 = Cp437FromUtf8(named)) forms.push_back(*cp437);
  if (forms.empty() || forms[0] != named) forms.push_back(named);
  return forms;
}

// A record number in use; else a board name or alias, exact, then in any
// case. Two players answering to it is refused, as is nobody.
const PlayerRecord& FindPlayer(const std::vector<PlayerRecord>& players, const std::string& dir,
                               const std::string& named) {
  if (std::optional<long long> n = RecordNumber(named); n && *n < static_cast<long long>(players.size()) &&
                                                 InUse(players[static_cast<size_t>(*n)]))
    return players[static_cast<size_t>(*n)];
  const std::vector<std::string> forms = NameForms(named);
  for (const std::string& form : forms) {
    for (bool exact : {true, false}) {
      std::vector<const PlayerRecord*> found;
      for (const PlayerRecord& p : players) {
        if (!InUse(p)) continue;
        bool match = exact ? (p.Name == form || p.Alias == form)
                           : (SameIgnoringCase(p.Name, form) || SameIgnoringCase(p.Alias, form));
        if (match) found.push_back(&p);
      }
      if (found.size() == 1) return *found[0];
      if (found.size() > 1) {
        std::string list;
        for (const PlayerRecord* p : found) list += (list.empty() ? "" : ", ") + Who(*p);
        throw Failure("'" + Plain(form) + "' names " + std::to_string(found.size()) + " players in " + dir + ": " +
                      list + "; name one by his record number");
      }
    }
  }
  throw Failure("no player in " + dir + " is called '" + Plain(forms[0]) + "' (see gravlok-sysop players " + dir +
                ")");
}

// ---------------------------------------------------------------- players

// A table for a person: each column as wide as its widest cell.
class Table {
 public:
  explicit Table(std::vector<std::pair<std::string, bool>> headings) {
    std::vector<Shown> row;
    for (auto& [text, right] : headings) {
      right_.push_back(right);
      row.push_back(ShowText(text));
    }
    rows_.push_back(std::move(row));
  }
  // Cells arrive as the terminal shows them already.
  void Add(const std::vector<Shown>& cells) { rows_.push_back(cells); }

  void Write(std::ostream& out) const {
    std::vector<size_t> width(right_.size(), 0);
    for (const auto& row : rows_)
      for (size_t c = 0; c < row.size(); ++c) width[c] = std::max(width[c], row[c].width);
    for (const auto& row : rows_) {
      std::string line;
      for (size_t c = 0; c < row.size(); ++c) {
        std::string pad(width[c] - row[c].width, ' ');
        if (c > 0) line += "  ";
        line += right_[c] ? pad + row[c].text : row[c].text + (c + 1 < row.size() ? pad : "");
      }
      out << line << "\n";
    }
  }

 private:
  std::vector<bool> right_;
  std::vector<std::vector<Shown>> rows_;
};

Shown Cell(const std::string& ascii) { return Shown{ascii, ascii.size()}; }
Shown Cell(long long n) { return Cell(std::to_string(n)); }

std::string Deployed(const PlayerRecord& p) {
  return std::to_string(p.DeployedHenchmen) + "/" + std::to_string(p.DeployedMotorcycles) + "/" +
         std::to_string(p.DeployedCars);
}

void WritePlayersJson(const std::vector<PlayerRecord>& players, std::ostream& out) {
  out << "[";
  bool first = true;
  for (const PlayerRecord& p : players) {
    if (!InUse(p)) continue;
    out << (first ? "\n" : ",\n");
    first = false;
    out << "  {\"record\": " << p.PlayerNo << ", \"name\": " << JsonString(p.Name)
        << ", \"alias\": " << JsonString(p.Alias) << ", \"city\": " << p.City << ", \"money\": " << p.Money
        << ", \"henchmen\": " << p.Henchmen << ", \"motorcycles\": " << p.Motorcycles << ", \"cars\": " << p.Cars
        << ", \"eighteenWheelers\": " << p.EighteenWheelers << ", \"deployedHenchmen\": " << p.DeployedHenchmen
        << ", \"deployedMotorcycles\": " << p.DeployedMotorcycles << ", \"deployedCars\": " << p.DeployedCars
        << ", \"missions\": " << p.MissionCount << ", \"turnsLeft\": " << p.TurnsLeft
        << ", \"alignment\": " << p.Alignment << ", \"alignmentBar\": \"" << AlignmentBar(p.Alignment)
        << "\", \"lastVisit\": \"" << LastVisit(p) << "\", \"destroyed\": " << (p.Destroyed == 'Y' ? "true" : "false")
        << ", \"destroyedBy\": " << (p.Destroyed == 'Y' ? JsonString(p.DestroyedBy) : "null")
        << ", \"score\": " << PlayerScore(p) << "}";
  }
  out << (first ? "]\n" : "\n]\n");
}

int PlayersCommand(const Args& a, PlayerCommandIo& io) {
  ReadingLock lock = LockToList(a.Dir(), io.err);
  World w(a.Dir(), io.calls, Access::kRead);
  w.players = w.fs.OpenRecords(kPlayerFileName, kPlayerRecordSize);
  std::vector<PlayerRecord> players = ReadAll(*w.players, &DecodePlayer);
  if (a.Has("--json")) {
    WritePlayersJson(players, io.out);
    return kSysopExitSuccess;
  }
  Table t({{"Rec", true},
           {"Name", false},
           {"Alias", false},
           {"City", true},
           {"Money", true},
           {"Hench", true},
           {"Moto", true},
           {"Cars", true},
           {"18W", true},
           {"Deployed h/m/c", true},
           {"Miss", true},
           {"Turns", true},
           {"Alignment", false},
           {"Last visit", false},
           {"Destroyed", false},
           {"Score", true}});
  size_t shown = 0;
  for (const PlayerRecord& p : players) {
    if (!InUse(p)) continue;
    ++shown;
    t.Add({Cell(p.PlayerNo), ShowText(p.Name), ShowText(p.Alias), Cell(p.City), Cell(p.Money), Cell(p.Henchmen),
           Cell(p.Motorcycles), Cell(p.Cars), Cell(p.EighteenWheelers), Cell(Deployed(p)), Cell(p.MissionCount),
           Cell(p.TurnsLeft), Cell(AlignmentText(p.Alignment)), Cell(LastVisit(p)),
           p.Destroyed == 'Y' ? ShowText("by " + p.DestroyedBy) : Cell("no"), Cell(PlayerScore(p))});
  }
  if (shown == 0) {
    io.out << "No players in " << a.Dir() << ".\n";
    return kSysopExitSuccess;
  }
  t.Write(io.out);
  return kSysopExitSuccess;
}

// ---------------------------------------------------------------- show

void Field(std::ostream& out, const char* label, const std::string& value) {
  std::string l = label;
  l.resize(18, ' ');
  out << l << ": " << value << "\n";
}

int ShowCommand(const Args& a, PlayerCommandIo& io) {
  ReadingLock lock = LockToList(a.Dir(), io.err);
  World w(a.Dir(), io.calls, Access::kRead);
  w.players = w.fs.OpenRecords(kPlayerFileName, kPlayerRecordSize);
  w.map = w.fs.OpenRecords(kMapFileName, kCityRecordSize);
  w.courier = w.fs.OpenRecords(kCourierFileName, kCourierRecordSize);
  w.messages = w.fs.OpenRecords(kMessageFileName, kMessageRecordSize);
  std::vector<PlayerRecord> players = ReadAll(*w.players, &DecodePlayer);
  const PlayerRecord& p = FindPlayer(players, a.Dir(), Player(a));
  std::ostream& out = io.out;
  Field(out, "Record", std::to_string(p.PlayerNo));
  Field(out, "Name", Plain(p.Name));
  Field(out, "Alias", Plain(p.Alias));
  Field(out, "City", std::to_string(p.City));
  Field(out, "Money", std::to_string(p.Money));
  Field(out, "Henchmen", std::to_string(p.Henchmen));
  Field(out, "Motorcycles", std::to_string(p.Motorcycles));
  Field(out, "Cars", std::to_string(p.Cars));
  Field(out, "Eighteen wheelers", std::to_string(p.EighteenWheelers));
  Field(out, "Deployed", Force(p.DeployedHenchmen, p.DeployedMotorcycles, p.DeployedCars));
  Field(out, "Missions carried", std::to_string(p.MissionCount));
  Field(out, "Turns left", std::to_string(p.TurnsLeft));
  Field(out, "Alignment", AlignmentText(p.Alignment));
  Field(out, "Last visit", LastVisit(p));
  Field(out, "Destroyed", DestroyedText(p));
  Field(out, "Score", std::to_string(PlayerScore(p)));

  MissionList missions = ReadMissionChain(*w.courier, p.FirstMission);
  out << "Carried missions: " << (missions.empty() ? "none" : std::to_string(missions.size())) << "\n";
  for (const CourierRecord& m : missions)
    out << "  level " << m.Level << " to city " << m.Destination << ", " << m.TurnsRemaining << " of "
        << m.TurnsAllowed << " turns left, value $" << MissionValue(m) << "\n";

  std::vector<CityRecord> cities = ReadAll(*w.map, &DecodeCity);
  std::vector<std::string> defended;
  for (size_t i = 0; i < cities.size(); ++i)
    if (cities[i].Defender == p.PlayerNo)
      defended.push_back("  city " + std::to_string(i + 1) + ": " +
                         Force(cities[i].DefenseHenchmen, cities[i].DefenseMotorcycles, cities[i].DefenseCars));
  out << "Defends: " << (defended.empty() ? "no city" : Counted(defended.size(), "city", "cities")) << "\n";
  for (const std::string& line : defended) out << line << "\n";

  std::vector<MessageRecord> messages = ReadAll(*w.messages, &DecodeMessage);
  std::vector<std::string> unread;
  for (const MessageRecord& m : messages) {
    if (m.Recipient != p.PlayerNo || m.Unread != 1) continue;
    std::string from = "a gang";
    if (m.Sender >= 0 && static_cast<size_t>(m.Sender) < players.size() &&
        InUse(players[static_cast<size_t>(m.Sender)]))
      from = Plain(players[static_cast<size_t>(m.Sender)].Alias) + " (player " + std::to_string(m.Sender) + ")";
    else if (m.Sender >= 0)
      from = "player " + std::to_string(m.Sender);
    unread.push_back("  " + DateText(m.Year, m.Month, m.Day) + " from " + from + ": " + Plain(m.Text));
  }
  out << "Unread messages: " << (unread.empty() ? "none" : std::to_string(unread.size())) << "\n";
  for (const std::string& line : unread) out << line << "\n";
  return kSysopExitSuccess;
}

// ---------------------------------------------------------------- again

// His own visit would overwrite what a command writes of him but for what
// it takes from the disk at each command (his money, alignment and forces,
// and whether he is destroyed), so the commands that change anything else of
// him wait for his visit to end.
void RefuseWhilePlaying(const VisitsBeside& visits, const PlayerRecord& p, const std::string& why = "") {
  if (int node = visits.Playing(p); node > 0) throw VisitInTheWay{Who(p), node, why};
}

int Again(const Args& a, PlayerCommandIo& io, const VisitsBeside& visits) {
  World w(a.Dir(), io.calls);
  w.OpenPlayers();
  std::vector<PlayerRecord> players = ReadAll(*w.players, &DecodePlayer);
  PlayerRecord p = FindPlayer(players, a.Dir(), Player(a));
  // His visit writes today's date back with every save of him.
  RefuseWhilePlaying(visits, p);
  const Date t = io.today;
  if (p.LastYear != t.year || p.LastMonth != t.month || p.LastDay != t.day) {
    io.out << Who(p) << " has not played today (last visit " << LastVisit(p) << "); he may play already.\n";
    return kSysopExitSuccess;
  }
  std::optional<Date> yesterday = DayBefore(t);
  if (!yesterday) throw Failure("today's date " + DateText(t.year, t.month, t.day) + " is no day of the calendar");
  p.LastYear = yesterday->year;
  p.LastMonth = yesterday->month;
  p.LastDay = yesterday->day;
  WritePlayer(*w.players, p);
  w.players->Sync();
  LogOf(a, io).Write("again: " + Logged(p) + " may play again today");
  io.out << Who(p) << " may play again today (last visit set to " << LastVisit(p) << ").\n";
  return kSysopExitSuccess;
}

int AgainCommand(const Args& a, PlayerCommandIo& io) {
  return RunBesideVisits(a.Dir(), a.WaitSeconds(), [&](const VisitsBeside& visits) { return Again(a, io, visits); });
}

// ---------------------------------------------------------------- rename

constexpr size_t kMaxName = 30;

// A board name the door can match, from the terminal's UTF-8: the CP437
// bytes a drop file can carry, with no blank at either end to hide it.
std::string NewName(const std::string& typed) {
  char32_t lacking = 0;
  std::optional<std::string> cp437 = Cp437FromUtf8(typed, &lacking);
  if (!cp437 && lacking == 0) throw CommandError::BadLine("the new name is not UTF-8");
  if (!cp437) {
    std::string shown;
    AppendUtf8(shown, lacking);
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(lacking));
    throw CommandError::BadLine("the new name holds '" + shown + "' (" + code +
                                "), which the game's character set, CP437, lacks");
  }
  const std::string& name = *cp437;
  if (name.empty() || name.size() > kMaxName)
    throw CommandError::BadLine("the new name must be 1 to " + std::to_string(kMaxName) + " characters, not " +
                                std::to_string(name.size()));
  for (char ch : name) {
    uint8_t c = static_cast<uint8_t>(ch);
    if (c < 0x20 || c == 0x7F) throw CommandError::BadLine("the new name holds a control character");
  }
  if (name.front() == ' ' || name.back() == ' ')
    throw CommandError::BadLine("the new name starts or ends with a blank");
  return name;
}

int Rename(const Args& a, PlayerCommandIo& io, const VisitsBeside& visits, const std::string& newName) {
  World w(a.Dir(), io.calls);
  w.OpenPlayers();
  std::vector<PlayerRecord> players = ReadAll(*w.players, &DecodePlayer);
  PlayerRecord p = FindPlayer(players, a.Dir(), Player(a));
  RefuseWhilePlaying(visits, p, ", and his visit would write his old name back");
  // A caller of that name logging in now has no record yet, or is given
  // this one: either way two would answer to it.
  if (int node = visits.PlayingAs(newName); node > 0 && newName != p.Name)
    throw VisitInTheWay{"a caller named '" + Plain(newName) + "'", node, ""};
  // Free as the lookup sees it: nobody else may answer to the new name, or
  // the one the door lets in under it would not be the one the tool finds.
  for (const PlayerRecord& q : players) {
    if (!InUse(q) || q.PlayerNo == p.PlayerNo) continue;
    if (SameIgnoringCase(q.Name, newName) || SameIgnoringCase(q.Alias, newName))
      throw Failure("'" + Plain(newName) + "' is taken in " + a.Dir() + " by " + Who(q) + "; nothing changed");
  }
  if (p.Name == newName) {
    io.out << Who(p) << " is called " << Plain(newName) << " already; nothing changed.\n";
    return kSysopExitSuccess;
  }
  const PlayerRecord was = p;
  p.Name = newName;
  // One record's write: a kill leaves the old name or the new one.
  WritePlayer(*w.players, p);
  w.players->Sync();
  w.Close();
  LogOf(a, io).Write("rename: " + Logged(was) + " to " + newName);
  io.out << "Renamed " << Who(was) << " to " << Plain(newName) << "; the door now logs him in by that name.\n";
  return kSysopExitSuccess;
}

int RenameCommand(const Args& a, PlayerCommandIo& io) {
  const std::string newName = NewName(a.words.at(2));
  return RunBesideVisits(a.Dir(), a.WaitSeconds(),
                         [&](const VisitsBeside& visits) { return Rename(a, io, visits, newName); });
}

// ---------------------------------------------------------------- delete and purge

// Yes on a terminal, or --yes; without either the command line is short of
// --yes, a usage error.
bool Confirmed(const Args& a, PlayerCommandIo& io, const std::string& question, const char* command) {
  if (a.Has("--yes")) return true;
  if (!io.terminal)
    throw CommandError::BadLine(std::string(command) + " asks for confirmation, but standard input is no terminal; give --yes");
  io.out << question << " [y/N] " << std::flush;
  std::string answer;
  if (!std::getline(io.in, answer)) return false;
  size_t at = answer.find_first_not_of(" \t");
  return at != std::string::npos && (answer[at] == 'y' || answer[at] == 'Y');
}

// Faults make the lists untrustworthy: a delete walking them could spread
// the damage, so it waits for a repair. Leaks are harmless.
// A player whose visit runs, or was killed before it parked him again,
// stands in no list; that is no fault beside visits.
void RefuseFaultyWorld(World& w, const std::string& dir, const std::vector<PlayerRecord>& players,
                       const VisitsBeside* visits = nullptr) {
  size_t faults = 0;
  for (const Finding& f : CheckWorld(w.Files())) {
    const bool away = visits && f.rule == WorldRule::kNotParked && f.record >= 0 &&
                      static_cast<size_t>(f.record) < players.size() &&
                      visits->Away(players[static_cast<size_t>(f.record)]);
    faults += f.kind == FindingKind::kFault && !away ? 1 : 0;
  }
  if (faults > 0)
    throw Failure("the world in " + dir + " has " + Counted(faults, "fault", "faults") +
                  "; nothing was changed (see gravlok-sysop check " + dir + ", mend with gravlok-sysop repair " + dir +
                  ")");
}

struct Removal {
  bool parked = false;
  size_t cities = 0;
  size_t missions = 0;
  size_t messages = 0;
};

// Deletes one player. The order keeps a kill harmless: messages first (a
// later player given the record must never receive them), then his cities
// and his link (until his record goes, these are the only faults a kill can
// leave: deployed totals or parking, both mended by repair and by the
// door's next start, which finds the note), then his record freed, and last
// his mission records, which that write leaked, put on the free list.
Removal RemovePlayer(World& w, std::vector<MessageRecord>& messages, const PlayerRecord& p) {
  Removal r;
  for (size_t n = 0; n < messages.size(); ++n) {
    MessageRecord& m = messages[n];
    if (m.Recipient != p.PlayerNo || m.Unread != 1) continue;
    m.Unread = 0;
    w.messages->Write(static_cast<int32_t>(n), EncodeMessage(m));
    ++r.messages;
  }
  // As the game releases a destroyed player's cities; his deployed totals
  // go with his record.
  PlayerRecord released = p;
  r.cities = static_cast<size_t>(ReleaseCities(*w.map, released));
  if (p.Destroyed != 'Y' && p.City >= 1 && p.City <= w.map->RecordCount())
    r.parked = RemoveOccupant(*w.map, *w.join, p.City, p.PlayerNo) == 0;
  r.missions = ReadMissionChain(*w.courier, p.FirstMission).size();
  PlayerRecord free;
  free.PlayerNo = -1;
  w.players->Write(p.PlayerNo, EncodePlayer(free));
  FreeMissionChain(*w.courier, p.FirstMission);
  return r;
}

std::string RemovalText(const PlayerRecord& p, const Removal& r) {
  std::string s = "Deleted " + Who(p) + ":";
  s += r.parked ? " taken out of city " + std::to_string(p.City) + "'s list," : "";
  s += " ";
  s += Counted(r.cities, "city", "cities") + " released, " + Counted(r.missions, "mission", "missions") +
       " freed, " + Counted(r.messages, "unread message", "unread messages") + " marked read.";
  return s;
}

// While the note is there the door mends the world before its next visit,
// as after a visit that died; so a delete killed halfway cannot be played on.
class ChangeNote {
 public:
  ChangeNote(PosixFileSystem& fs, const std::string& what) : fs_(fs) {
    if (fs_.Exists(kVisitNoteFileName)) return;  // a mend is due already: it stays due
    fs_.WriteTextFile(kVisitNoteFileName, what + "\n");
    mine_ = true;
  }
  // Only once everything is on the disk.
  void Done() {
    if (mine_) fs_.Delete(kVisitNoteFileName);
  }

 private:
  PosixFileSystem& fs_;
  bool mine_ = false;
};

// The player to delete, found and looked over under the world's lock; null
// when asked records the one the sysop was asked about, and he is gone or
// another now answers to the name.
std::optional<PlayerRecord> Doomed(World& w, const Args& a, const VisitsBeside& visits,
                                   const std::vector<PlayerRecord>& players, const PlayerRecord* asked) {
  PlayerRecord p = FindPlayer(players, a.Dir(), Player(a));
  if (asked && (p.PlayerNo != asked->PlayerNo || p.Name != asked->Name)) return std::nullopt;
  RefuseWhilePlaying(visits, p);
  RefuseFaultyWorld(w, a.Dir(), players, &visits);
  return p;
}

int Delete(const Args& a, PlayerCommandIo& io, const VisitsBeside& visits, const PlayerRecord* asked) {
  World w(a.Dir(), io.calls);
  w.OpenAll();
  std::vector<PlayerRecord> players = ReadAll(*w.players, &DecodePlayer);
  std::optional<PlayerRecord> doomed = Doomed(w, a, visits, players, asked);
  if (!doomed)
    throw Failure("'" + Plain(Player(a)) + "' no longer names " + Who(*asked) + " in " + a.Dir() +
                  "; nothing deleted");
  const PlayerRecord& p = *doomed;
  std::vector<MessageRecord> messages = ReadAll(*w.messages, &DecodeMessage);
  ChangeNote note(w.fs, "gravlok-sysop delete player " + std::to_string(p.PlayerNo));
  Removal r = RemovePlayer(w, messages, p);
  w.Sync();
  note.Done();
  ForgetKilledVisitsOf(a.Dir(), visits, p);
  LogOf(a, io).Write("delete: " + Logged(p));
  io.out << RemovalText(p, r) << "\n";
  return kSysopExitSuccess;
}

int DeleteCommand(const Args& a, PlayerCommandIo& io) {
  std::optional<PlayerRecord> asked;
  if (!a.Has("--yes")) {
    // The sysop is asked with the world let go, so the visits play on while
    // he answers; the delete then checks he still means the same player.
    RunBesideVisits(a.Dir(), a.WaitSeconds(), [&](const VisitsBeside& visits) {
      World w(a.Dir(), io.calls, Access::kRead);
      w.OpenAll();
      std::vector<PlayerRecord> players = ReadAll(*w.players, &DecodePlayer);
      asked = Doomed(w, a, visits, players, nullptr);
      return kSysopExitSuccess;
    });
    if (!Confirmed(a, io, "Delete " + Who(*asked) + " from " + a.Dir() + "?", "delete")) {
      io.out << "Nothing deleted.\n";
      return kSysopExitSuccess;
    }
  }
  return RunBesideVisits(a.Dir(), a.WaitSeconds(), [&](const VisitsBeside& visits) {
    return Delete(a, io, visits, asked ? &*asked : nullptr);
  });
}

int PurgeCommand(const Args& a, PlayerCommandIo& io) {
  const int64_t minDays = a.Number("--days", 1, 100000);
  VisitLock lock = HoldWorld(a.Dir(), a.WaitSeconds());
  World w(a.Dir(), io.calls);
  w.OpenAll();
  std::vector<PlayerRecord> players = ReadAll(*w.players, &DecodePlayer);
  std::vector<const PlayerRecord*> old;
  for (const PlayerRecord& p : players) {
    if (!InUse(p)) continue;
    std::optional<int64_t> days = DaysSince(p.LastYear, p.LastMonth, p.LastDay, io.today);
    // A date that is no day says nothing about how long he has been away.
    if (!days)
      io.err << kSysopProgram << ": kept " << Who(p) << ": his last visit " << LastVisit(p) << " is no date\n";
    else if (*days >= minDays)
      old.push_back(&p);
  }
  if (old.empty()) {
    io.out << "No player in " << a.Dir() << " last visited " << minDays << " or more days ago.\n";
    return kSysopExitSuccess;
  }
  RefuseFaultyWorld(w, a.Dir(), players);
  if (!a.Has("--yes")) {
    for (const PlayerRecord* p : old) io.out << "  " << Who(*p) << ", last visit " << LastVisit(*p) << "\n";
  }
  if (!Confirmed(a, io, "Delete these " + Counted(old.size(), "player", "players") + "?", "purge")) {
    io.out << "Nothing deleted.\n";
    return kSysopExitSuccess;
  }
  std::vector<MessageRecord> messages = ReadAll(*w.messages, &DecodeMessage);
  ChangeNote note(w.fs, "gravlok-sysop purge");
  for (const PlayerRecord* p : old) {
    Removal r = RemovePlayer(w, messages, *p);
    io.out << RemovalText(*p, r) << " Last visit " << LastVisit(*p) << ".\n";
  }
  w.Sync();
  note.Done();
  ChangeLog log = LogOf(a, io);
  for (const PlayerRecord* p : old) log.Write("purge: " + Logged(*p) + ", last visit " + LastVisit(*p));
  io.out << "Purged " << Counted(old.size(), "player", "players") << " from " << a.Dir() << ".\n";
  return kSysopExitSuccess;
}

}  // namespace

// ---------------------------------------------------------------- helpers

std::string AlignmentBar(int16_t alignment) {
  int level = AlignmentLevel(alignment);
  return std::string(static_cast<size_t>(level < 0 ? -level : level), AlignmentMark(alignment)[0]);
}

namespace {

std::optional<std::chrono::sys_days> CalendarDay(int16_t year, int16_t month, int16_t day) {
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                  std::chrono::day{static_cast<unsigned>(day)}};
  if (!ymd.ok()) return std::nullopt;
  return std::chrono::sys_days{ymd};
}

}  // namespace

std::optional<Date> DayBefore(Date d) {
  std::optional<std::chrono::sys_days> day = CalendarDay(d.year, d.month, d.day);
  if (!day) return std::nullopt;
  std::chrono::year_month_day before{*day - std::chrono::days{1}};
  return Date{static_cast<int16_t>(static_cast<int>(before.year())),
              static_cast<int16_t>(static_cast<unsigned>(before.month())),
              static_cast<int16_t>(static_cast<unsigned>(before.day()))};
}

std::optional<int64_t> DaysSince(int16_t year, int16_t month, int16_t day, Date today) {
  std::optional<std::chrono::sys_days> then = CalendarDay(year, month, day);
  std::optional<std::chrono::sys_days> now = CalendarDay(today.year, today.month, today.day);
  if (!then || !now) return std::nullopt;
  return (*now - *then).count();
}

std::string JsonString(std::string_view bytes) {
  std::string s = "\"";
  char buf[8];
  for (char ch : bytes) {
    uint8_t c = static_cast<uint8_t>(ch);
    if (c == '"' || c == '\\') {
      s.push_back('\\');
      s.push_back(ch);
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      s += buf;
    } else if (c >= 0x80) {
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(Cp437CodePoint(c)));
      s += buf;
    } else {
      s.push_back(ch);
    }
  }
  return s + "\"";
}

bool IsPlayerCommand(const std::string& word) { return FindHelp(word) != nullptr; }

std::string PlayerCommandsUsage() {
  std::string t;
  for (const CommandHelp& h : kHelp) t += std::string("  ") + kSysopProgram + " " + h.synopsis + "\n" + HelpText(h);
  return t;
}

int RunPlayerCommand(const std::vector<std::string>& args, PlayerCommandIo& io) {
  const std::string command = args.empty() ? "" : args[0];
  return RunCommand(command, io.err, [&]() -> int {
    const CommandHelp* help = FindHelp(command);
    if (!help) throw CommandError::Failed("unknown command '" + command + "'", kSysopExitUsage);
    Args a = ReadArgs(help->rules, args);
    if (a.help) {
      io.out << UsageOf(help->synopsis, HelpText(*help));
      return kSysopExitSuccess;
    }
    if (command == "purge" && !a.Has("--days")) throw CommandError::BadLine("purge needs --days N");
    try {
      if (command == "players") return PlayersCommand(a, io);
      if (command == "show") return ShowCommand(a, io);
      if (command == "again") return AgainCommand(a, io);
      if (command == "delete") return DeleteCommand(a, io);
      if (command == "rename") return RenameCommand(a, io);
      return PurgeCommand(a, io);
    } catch (const ProgramExit& e) {
      // Each write stood on its own: what was written is sound or mended by
      // the door's next start.
      if (command == "players" || command == "show")
        throw Failure("cannot read the world in " + a.Dir() + ": " + FileLayerText(e));
      throw Failure(command + " in " + a.Dir() + " stopped: " + FileLayerText(e));
    }
  });
}

}  // namespace gravlok
