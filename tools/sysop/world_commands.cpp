#include "sysop/world_commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "files/courier_file.h"
#include "files/file_names.h"
#include "files/gang_file.h"
#include "files/join_file.h"
#include "files/map_file.h"
#include "files/message_file.h"
#include "files/options_file.h"
#include "files/player_file.h"
#include "files/world_check.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/random.h"
#include "platform/visit_lock.h"
#include "score/scoreboard.h"
#include "sysop/cli.h"
#include "sysop/gangs.h"
#include "sysop/world.h"

namespace gravlok {

namespace {

namespace fs = std::filesystem;

constexpr const char* kProgram = "gravlok-sysop";
constexpr int kMaxWaitSeconds = 24 * 60 * 60;

struct Command {
  const char* name;
  const char* usage;  // the lines of --help
};

const Command kCommands[] = {
    {"set",
     "  gravlok-sysop set DIR --turns N [--wait SECONDS]\n"
     "      Set the turns each player gets a day in options.dat, 1 to 32000;\n"
     "      the rest of the file is kept. Shows the value written.\n"},
    {"reset",
     "  gravlok-sysop reset DIR [--keep-players] [--seed S] [--yes] [--wait SECONDS]\n"
     "      Start a new season: a new map and gangs (from S, 0 to 4294967295, or a\n"
     "      new seed, shown), no messages, no missions, the turns a day kept. The\n"
     "      players are removed, or with --keep-players restarted as new players\n"
     "      in city 1 under their names and aliases, free to play today. The last\n"
     "      scoreboard is kept as GRAVLOK.SCR.YYYY-MM-DD. Asks first at a\n"
     "      terminal; elsewhere it needs --yes.\n"},
    {"scores",
     "  gravlok-sysop scores DIR [--out FILE]\n"
     "      The scoreboard as the game writes GRAVLOK.SCR when a player quits,\n"
     "      to standard output or FILE (replaced whole), for a board's bulletin.\n"},
    {"status",
     "  gravlok-sysop status DIR\n"
     "      A short summary: players, cities held, gangs alive, messages, courier\n"
     "      records, file sizes, a visit in progress, and the check in one line.\n"},
};

const char* kWaitUsage =
    "      --wait SECONDS  wait that long for a visit in progress to end (default: refuse)\n";

const Command* FindCommand(const std::string& name) {
  for (const Command& c : kCommands)
    if (name == c.name) return &c;
  return nullptr;
}

struct BadCommandLine {
  std::string what;
};

struct Args {
  std::string dir;
  std::map<std::string, std::string> values;
  std::set<std::string> flags;
  bool help = false;
  bool Has(const std::string& flag) const { return flags.count(flag) > 0; }
};

Args Parse(const std::vector<std::string>& args, const std::set<std::string>& valued, const std::set<std::string>& flagNames) {
  Args a;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s == "--help" || s == "-h") {
      a.help = true;
      return a;
    }
    if (valued.count(s)) {
      if (i + 1 >= args.size()) throw BadCommandLine{s + " needs a value"};
      if (!a.values.emplace(s, args[++i]).second) throw BadCommandLine{s + " given twice"};
    } else if (flagNames.count(s)) {
      if (!a.flags.insert(s).second) throw BadCommandLine{s + " given twice"};
    } else if (s.size() > 1 && s[0] == '-') {
      throw BadCommandLine{"unknown option '" + s + "' for " + args[0]};
    } else if (!a.dir.empty()) {
      throw BadCommandLine{"unexpected argument '" + s + "'"};
    } else {
      a.dir = s;
    }
  }
  if (a.dir.empty()) throw BadCommandLine{args[0] + " needs a directory"};
  return a;
}

long long NumberIn(const Args& a, const std::string& option, long long low, long long high) {
  const std::string& v = a.values.at(option);
  bool digits = !v.empty() && v.size() <= 12;
  for (char c : v) digits = digits && c >= '0' && c <= '9';
  long long n = digits ? std::stoll(v) : -1;
  if (!digits || n < low || n > high)
    throw BadCommandLine{option + " must be a whole number from " + std::to_string(low) + " to " +
                         std::to_string(high) + ", not '" + v + "'"};
  return n;
}

WorldError Failure(const std::string& what) { return WorldError(WorldError::Kind::kIo, what); }

void RequireDirectory(const std::string& dir) {
  std::error_code ec;
  fs::file_status st = fs::status(dir, ec);
  if (st.type() == fs::file_type::not_found) throw Failure(dir + ": no such directory");
  if (st.type() != fs::file_type::directory) throw Failure(dir + " is not a directory");
}

// A run-time error of the file layer, told as the sysop reads it: the
// operation and file it names, and why.
std::string FileFailure(const std::string& dir, const ProgramExit& e) {
  std::string why;
  switch (e.code) {
    case kFileNotFound: why = "no such file"; break;
    case kPathNotFound: why = "no such directory"; break;
    case kAccessDenied: why = "access denied"; break;
    case kReadFailure: why = "a read failure or a damaged file"; break;
    case kWriteFailure: why = "a write failure or a full disk"; break;
    case kOutOfMemory: why = "out of memory"; break;
    default: why = e.localMessage.empty() ? "exit " + std::to_string(e.code) : e.localMessage;
  }
  std::string what = e.detail.empty() ? "a file" : e.detail;
  return what + " in " + dir + " failed: " + why + " (run-time error " + std::to_string(e.code) + ")";
}

// The world's lock, the one a visit holds: a command that writes runs
// beside no visit. The tool's own node is 0.
VisitLock HoldWorld(const Args& a) {
  int wait = a.values.count("--wait") ? static_cast<int>(NumberIn(a, "--wait", 0, kMaxWaitSeconds)) : 0;
  VisitLockAttempt attempt = wait > 0 ? LockVisitWaiting(a.dir, 0, wait) : TryLockVisit(a.dir, 0);
  if (attempt.outcome == VisitLockOutcome::Failed) throw Failure(attempt.message);
  if (attempt.outcome == VisitLockOutcome::Busy) {
    std::string who = attempt.holderNode > 0 ? " (node " + std::to_string(attempt.holderNode) + ")" : "";
    if (wait > 0)
      throw Failure("a visit is still in progress in " + a.dir + who + " after " + std::to_string(wait) +
                    " seconds; nothing changed");
    throw Failure("a visit is in progress in " + a.dir + who +
                  "; nothing changed: try again when it is over, or wait for it with --wait SECONDS");
  }
  return std::move(attempt.lock);
}

void SyncDirectory(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;  // the files themselves are synced; a directory that cannot be opened is no failure of theirs
  ::fsync(fd);
  ::close(fd);
}

template <typename T, typename Decode>
std::vector<T> ReadAll(RecordFile& file, Decode decode) {
  std::vector<T> records;
  const int32_t count = file.RecordCount();
  for (int32_t n = 0; n < count; ++n) records.push_back(decode(file.Read(n)));
  return records;
}

GameOptions ReadOptions(RecordFile& file, const std::string& dir) {
  if (file.RecordCount() < 1) throw Failure(std::string(kOptionsFileName) + " in " + dir + " holds no whole record");
  return DecodeOptions(file.Read(0));
}

// ---- set

int SetCommand(const Args& a, std::ostream& out) {
  if (!a.values.count("--turns")) throw BadCommandLine{"set needs --turns N"};
  // The game keeps every count, a player's turns among them, within 32000.
  const auto turns = static_cast<int16_t>(NumberIn(a, "--turns", kMinTurnsPerDay, kMaxTurnsPerDay));
  RequireDirectory(a.dir);
  VisitLock lock = HoldWorld(a);
  PosixFileSystem files(a.dir);
  std::unique_ptr<RecordFile> options = files.OpenRecords(kOptionsFileName, kOptionsRecordSize);
  GameOptions o = ReadOptions(*options, a.dir);
  const int16_t was = o.TurnsPerDay;
  o.TurnsPerDay = turns;
  // One 6-byte write within the first block: a kill leaves the old value
  // or the new one, never a mix.
  options->Write(0, EncodeOptions(o));
  options->Sync();
  const GameOptions now = DecodeOptions(options->Read(0));
  options->Close();
  out << kOptionsFileName << " in " << a.dir << ": " << now.TurnsPerDay << " turns a day (was " << was << ").\n";
  return kSysopExitSuccess;
}

// ---- scores

std::string ScoreboardOf(RecordFile& players, Clock& clock) {
  std::vector<std::string> header = ScoreboardHeader(clock);
  return ScoreboardFileText(header, RankPlayers(players, nullptr, kScoreFileLines));
}

int ScoresCommand(const Args& a, std::ostream& out, SysopEnv& env) {
  std::optional<std::string> target;
  if (a.values.count("--out")) {
    target = a.values.at("--out");
    if (target->empty() || fs::path(*target).filename().empty()) throw BadCommandLine{"--out needs a file name"};
  }
  RequireDirectory(a.dir);
  // Read only, so no lock: a visit in progress shows as its player's last
  // save, as the game's own file would until his quit.
  PosixFileSystem files(a.dir);
  std::unique_ptr<RecordFile> players = files.OpenRecords(kPlayerFileName, kPlayerRecordSize);
  // The stamp is read when the scoreboard is made, as at a quit.
  std::string text = ScoreboardOf(*players, env.clock);
  players->Close();
  if (!target) {
    out << text;
    out.flush();
    return kSysopExitSuccess;
  }
  fs::path path(*target);
  std::string folder = path.parent_path().empty() ? "." : path.parent_path().string();
  try {
    // Whole or not at all: a board showing the file never sees half of it.
    PosixFileSystem(folder).WriteTextFile(path.filename().string(), text);
  } catch (const ProgramExit& e) {
    throw Failure(FileFailure(folder, e));
  }
  return kSysopExitSuccess;
}

// ---- status

std::string Counted(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Courier records on the free list, walked no further than the file holds
// (a damaged list is the check's to report).
int32_t FreeCourierRecords(const std::vector<CourierRecord>& records, const CourierHeader& h) {
  int32_t free = 0;
  int16_t n = h.FreeHead;
  std::vector<bool> seen(records.size(), false);
  while (n >= 1 && static_cast<size_t>(n) < records.size() && !seen[static_cast<size_t>(n)]) {
    seen[static_cast<size_t>(n)] = true;
    ++free;
    n = records[static_cast<size_t>(n)].NextRecord;
  }
  return free;
}

int StatusCommand(const Args& a, std::ostream& out) {
  RequireDirectory(a.dir);
  // Taken and let go at once: a caller who comes meanwhile is turned away
  // for no longer than a look at the lock.
  VisitLockAttempt attempt = TryLockVisit(a.dir, 0);
  if (attempt.outcome == VisitLockOutcome::Failed) throw Failure(attempt.message);
  const bool busy = attempt.outcome == VisitLockOutcome::Busy;
  attempt.lock.Release();

  PosixFileSystem files(a.dir);
  std::unique_ptr<RecordFile> options = files.OpenRecords(kOptionsFileName, kOptionsRecordSize);
  std::unique_ptr<RecordFile> players = files.OpenRecords(kPlayerFileName, kPlayerRecordSize);
  std::unique_ptr<RecordFile> map = files.OpenRecords(kMapFileName, kCityRecordSize);
  std::unique_ptr<RecordFile> join = files.OpenRecords(kJoinFileName, kJoinRecordSize);
  std::unique_ptr<RecordFile> courier = files.OpenRecords(kCourierFileName, kCourierRecordSize);
  std::unique_ptr<RecordFile> gangs = files.OpenRecords(kGangFileName, kNpcRecordSize);
  std::unique_ptr<RecordFile> messages = files.OpenRecords(kMessageFileName, kMessageRecordSize);

  int64_t inUse = 0, free = 0, destroyed = 0;
  for (const PlayerRecord& p : ReadAll<PlayerRecord>(*players, DecodePlayer)) {
    if (p.PlayerNo == -1) {
      ++free;
      continue;
    }
    ++inUse;
    destroyed += p.Destroyed == 'Y' ? 1 : 0;
  }
  int64_t held = 0, cities = 0;
  for (const CityRecord& c : ReadAll<CityRecord>(*map, [](const std::vector<uint8_t>& b) { return DecodeCity(b); })) {
    ++cities;
    held += c.Defender != -1 ? 1 : 0;
  }
  int64_t rangers = 0, nomads = 0;
  for (const NpcRecord& g : ReadAll<NpcRecord>(*gangs, DecodeNpc)) {
    if (g.Strength <= 0) continue;
    (g.Side == kRangerSide ? rangers : nomads) += 1;
  }
  int64_t sent = 0, unread = 0;
  for (const MessageRecord& m : ReadAll<MessageRecord>(*messages, DecodeMessage)) {
    ++sent;
    unread += m.Unread == 1 ? 1 : 0;
  }
  std::vector<CourierRecord> couriers = ReadAll<CourierRecord>(*courier, DecodeCourier);
  int64_t carried = 0, freeCouriers = 0;
  if (!couriers.empty()) {
    CourierHeader h = DecodeCourierHeader(courier->Read(0));
    freeCouriers = FreeCourierRecords(couriers, h);
    carried = static_cast<int64_t>(couriers.size()) - 1 - freeCouriers;
  }
  const std::string turns = options->RecordCount() > 0 ? std::to_string(DecodeOptions(options->Read(0)).TurnsPerDay)
                                                       : std::string("none (options.dat holds no record)");

  std::string sizes;
  for (const char* name : kWorldFileNames) {
    std::error_code ec;
    uintmax_t size = fs::file_size(fs::path(a.dir) / name, ec);
    sizes += (sizes.empty() ? "" : ", ") + std::string(name) + " " + (ec ? std::string("?") : std::to_string(size));
  }

  std::string check;
  if (busy) {
    check = "not run while a visit is in progress";
  } else {
    std::vector<Finding> findings =
        CheckWorld(WorldFiles{*players, *map, *join, *courier, gangs.get(), messages.get()});
    int64_t faults = 0;
    for (const Finding& f : findings) faults += f.kind == FindingKind::kFault ? 1 : 0;
    check = findings.empty() ? "sound"
                             : Counted(faults, "fault", "faults") + " and " +
                                   Counted(static_cast<int64_t>(findings.size()) - faults, "leak", "leaks") +
                                   " (gravlok-sysop check " + a.dir + " lists them)";
  }
  for (RecordFile* f : {options.get(), players.get(), map.get(), join.get(), courier.get(), gangs.get(), messages.get()})
    f->Close();

  out << "World in " << a.dir << ":\n";
  out << "  visit: "
      << (busy ? "in progress" + (attempt.holderNode > 0 ? " on node " + std::to_string(attempt.holderNode) : "")
               : std::string("none in progress"))
      << "\n";
  out << "  players: " << inUse << " in use (" << destroyed << " destroyed), " << Counted(free, "free record", "free records")
      << "\n";
  out << "  turns a day: " << turns << "\n";
  out << "  cities held by players: " << held << " of " << cities << "\n";
  out << "  gangs alive: " << rangers << " Rangers, " << nomads << " Nomads\n";
  out << "  messages: " << sent << " (" << unread << " unread)\n";
  out << "  courier records: " << carried << " carried, " << freeCouriers << " free\n";
  out << "  file sizes in bytes: " << sizes << "\n";
  out << "  check: " << check << "\n";
  return kSysopExitSuccess;
}

// ---- reset

std::string DateText(Date d) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
  return text;
}

// GRAVLOK.SCR.YYYY-MM-DD, or with .2, .3, ... after it for another reset
// the same day: an archived season is never written over.
std::string ArchiveName(const std::string& dir, Date today) {
  const std::string base = std::string(kScoreboardFileName) + "." + DateText(today);
  std::string name = base;
  for (int n = 2; n < 1000; ++n) {
    std::error_code ec;
    if (fs::symlink_status(fs::path(dir) / name, ec).type() == fs::file_type::not_found) return name;
    name = base + "." + std::to_string(n);
  }
  throw Failure("too many archived scoreboards named " + base + " in " + dir);
}

uint32_t NewSeed(Clock& clock) {
  uint64_t mixed = clock.SeedValue() ^ (static_cast<uint64_t>(::getpid()) << 16);
  return static_cast<uint32_t>(mixed ^ (mixed >> 32));
}

bool Confirmed(const Args& a, std::ostream& out, SysopEnv& env) {
  if (a.Has("--yes")) return true;
  if (!env.atTerminal) throw BadCommandLine{"reset replaces the world in " + a.dir + "; give --yes when not at a terminal"};
  out << "Start a new season in " << a.dir << ": a new map and gangs, no messages or missions, and every player "
      << (a.Has("--keep-players") ? "restarted as a new player" : "removed") << ". Type yes to go on: ";
  out.flush();
  std::string answer;
  std::getline(env.in, answer);
  return answer == "yes" || answer == "YES" || answer == "Yes";
}

struct Season {
  std::vector<WorldFile> files;  // in the order they are put in place
  WorldSummary summary;
  int16_t turns = 0;
  int32_t kept = 0;
};

WorldFile& FileNamed(std::vector<WorldFile>& files, const char* name) {
  for (WorldFile& f : files)
    if (f.name == name) return f;
  throw Failure(std::string("no ") + name + " among the files of a new world");
}

// The new world in memory, but for options.dat, which is kept; with
// players, the old players restarted. Restarted players are parked in city 1, where the game
// leaves a restarted player who quits at once: the check wants every live
// player in his city's list. Their sides come from the tool's own draws, as
// the game draws a new player's, seeded by the season's seed so that
// --seed replays the whole reset.
Season BuildSeason(const std::string& dir, const GameOptions& old, RecordFile* players, uint32_t seed, Date today) {
  Season s;
  s.turns = old.TurnsPerDay;
  WorldOptions wo;
  wo.seed = seed;  // the turns of wo only pass the builder's check: options.dat is not replaced
  s.files = BuildWorldFiles(wo, &s.summary);

  if (players) {
    std::vector<uint8_t>& playerBytes = FileNamed(s.files, kPlayerFileName).bytes;
    std::vector<uint8_t>& joinBytes = FileNamed(s.files, kJoinFileName).bytes;
    FixedRandom sides(seed ^ 0x5EA5u);
    std::vector<int16_t> parked;
    const int32_t count = std::min<int32_t>(players->RecordCount(), INT16_MAX + 1);
    for (int32_t n = 0; n < count; ++n) {
      PlayerRecord was = ReadPlayer(*players, n);
      PlayerRecord p;  // a free record unless he was in use
      if (was.PlayerNo != -1) {
        p.PlayerNo = static_cast<int16_t>(n);
        p.Name = was.Name;
        p.Alias = was.Alias;
        SetNewPlayerDefaults(p, today, old.TurnsPerDay, sides);
        // Free to play on the day of the reset.
        p.LastDay = p.LastMonth = p.LastYear = 0;
        parked.push_back(p.PlayerNo);
      }
      std::vector<uint8_t> bytes = EncodePlayer(p);
      playerBytes.insert(playerBytes.end(), bytes.begin(), bytes.end());
    }
    if (parked.size() > static_cast<size_t>(INT16_MAX)) throw Failure("more players in " + dir + " than links can park");
    // As AddOccupant leaves them, one after another: link k holds the k-th
    // player and leads to link k - 1; city 1's list starts at the last.
    joinBytes = EncodeJoinHeader(JoinHeader{static_cast<int16_t>(parked.size()), 0});
    for (size_t k = 1; k <= parked.size(); ++k) {
      std::vector<uint8_t> link = EncodeLink(OccupantLink{parked[k - 1], static_cast<int16_t>(k - 1)});
      joinBytes.insert(joinBytes.end(), link.begin(), link.end());
    }
    std::vector<uint8_t>& mapBytes = FileNamed(s.files, kMapFileName).bytes;
    std::vector<uint8_t> first(mapBytes.begin(), mapBytes.begin() + kCityRecordSize);
    CityRecord city1 = DecodeCity(first);
    city1.OccupantHead = static_cast<int16_t>(parked.size());
    std::vector<uint8_t> encoded = EncodeCity(city1);
    std::copy(encoded.begin(), encoded.end(), mapBytes.begin());
    s.kept = static_cast<int32_t>(parked.size());
  }

  // The order of the renames; options.dat stays as it is. A kill between
  // two of them leaves the files renamed so far new and the rest old.
  // player.dat, courrier.dat, joinfile.dat and map.dat name each other's
  // records and go first: while only some of them are new, the check as a
  // rule finds faults (players parked in lists of the old map, heads naming
  // links the new file lacks) and the door refuses such a world. Once
  // map.dat is new the world is sound: an old smallmsg.msg or npc.dat is
  // only last season's messages or gangs. Either way running reset again
  // finishes the season: it reads nothing but options.dat and the names and
  // aliases of player.dat, which old and new hold alike.
  const char* order[] = {kPlayerFileName, kCourierFileName, kJoinFileName, kMapFileName, kMessageFileName,
                         kGangFileName};
  std::vector<WorldFile> ordered;
  for (const char* name : order) ordered.push_back(std::move(FileNamed(s.files, name)));
  s.files = std::move(ordered);
  return s;
}

int ResetCommand(const Args& a, std::ostream& out, SysopEnv& env) {
  const bool keep = a.Has("--keep-players");
  const uint32_t seed =
      a.values.count("--seed") ? static_cast<uint32_t>(NumberIn(a, "--seed", 0, UINT32_MAX)) : NewSeed(env.clock);
  if (a.values.count("--wait")) NumberIn(a, "--wait", 0, kMaxWaitSeconds);  // a bad value before any question
  RequireDirectory(a.dir);
  if (!Confirmed(a, out, env)) {
    out << "Nothing changed.\n";
    return kSysopExitFailure;
  }
  VisitLock lock = HoldWorld(a);
  const Date today = env.clock.Today();

  Season season;
  std::string archive;
  std::string archiveText;
  try {
    PosixFileSystem files(a.dir);
    std::unique_ptr<RecordFile> options = files.OpenRecords(kOptionsFileName, kOptionsRecordSize);
    GameOptions old = ReadOptions(*options, a.dir);
    options->Close();
    std::unique_ptr<RecordFile> players = files.OpenRecords(kPlayerFileName, kPlayerRecordSize);
    archiveText = ScoreboardOf(*players, env.clock);
    season = BuildSeason(a.dir, old, keep ? players.get() : nullptr, seed, today);
    players->Close();
    // The old season's standing is safe on the disk before anything of it
    // is replaced.
    archive = ArchiveName(a.dir, today);
    files.WriteTextFile(archive, archiveText);
  } catch (const ProgramExit& e) {
    throw Failure(FileFailure(a.dir, e) + "; nothing changed");
  }
  ReplaceFiles(a.dir, season.files);
  const bool removed = RemoveScoreboard(a.dir);

  out << "A new season in " << a.dir << ": " << season.summary.cities << " cities, " << season.summary.roads
      << " roads, " << season.summary.gangs << " gangs (seed " << seed << "), " << season.turns
      << " turns a day; no messages or missions.\n";
  if (keep) {
    out << Counted(season.kept, "player", "players") << " restarted in city 1.\n";
  } else {
    out << "All players removed.\n";
  }
  out << "The last scoreboard is kept as " << archive << (removed ? "; GRAVLOK.SCR removed" : "") << ".\n";
  return kSysopExitSuccess;
}

int Dispatch(const std::string& command, const std::vector<std::string>& args, std::ostream& out, SysopEnv& env) {
  if (command == "set") {
    Args a = Parse(args, {"--turns", "--wait"}, {});
    if (a.help) return -1;
    return SetCommand(a, out);
  }
  if (command == "reset") {
    Args a = Parse(args, {"--seed", "--wait"}, {"--keep-players", "--yes"});
    if (a.help) return -1;
    return ResetCommand(a, out, env);
  }
  if (command == "scores") {
    Args a = Parse(args, {"--out"}, {});
    if (a.help) return -1;
    return ScoresCommand(a, out, env);
  }
  Args a = Parse(args, {}, {});
  if (a.help) return -1;
  return StatusCommand(a, out);
}

}  // namespace

bool IsWorldCommand(const std::string& command) { return FindCommand(command) != nullptr; }

std::string WorldCommandsUsage() {
  std::string t;
  for (const Command& c : kCommands) {
    t += c.usage;
    if (std::string(c.name) == "set" || std::string(c.name) == "reset") t += kWaitUsage;
  }
  return t;
}

int RunWorldCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, SysopEnv& env) {
  const std::string command = args.empty() ? "" : args[0];
  const Command* c = FindCommand(command);
  if (!c) {
    err << kProgram << ": unknown command '" << command << "'\n";
    return kSysopExitUsage;
  }
  try {
    int code = Dispatch(command, args, out, env);
    if (code >= 0) return code;
    out << "Usage:\n" << c->usage;
    if (command == "set" || command == "reset") out << kWaitUsage;
    return kSysopExitSuccess;
  } catch (const BadCommandLine& e) {
    err << kProgram << ": " << e.what << " (see " << kProgram << " " << command << " --help)\n";
    return kSysopExitUsage;
  } catch (const WorldError& e) {
    err << kProgram << ": " << command << ": " << e.what() << "\n";
    return kSysopExitFailure;
  } catch (const ProgramExit& e) {
    std::string dir = args.size() > 1 ? args[1] : ".";
    err << kProgram << ": " << command << ": " << FileFailure(dir, e) << "\n";
    return kSysopExitFailure;
  }
}

int RunWorldCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  SystemClock clock;
  SysopEnv env{clock, std::cin, ::isatty(0) == 1 && ::isatty(1) == 1};
  return RunWorldCommand(args, out, err, env);
}

bool RemoveScoreboard(const std::string& dir) {
  const fs::path path = fs::path(dir) / kScoreboardFileName;
  std::error_code ec;
  if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) return false;
  if (::unlink(path.c_str()) != 0) {
    int err = errno;
    throw Failure("cannot remove " + path.string() + ": " + std::strerror(err));
  }
  SyncDirectory(dir);
  return true;
}

}  // namespace gravlok
