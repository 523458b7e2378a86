#include "sysop/world_commands.h"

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
#include "files/record_chain.h"
#include "files/world_check.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/random.h"
#include "platform/visit_lock.h"
#include "score/scoreboard.h"
#include "sysop/cli.h"
#include "sysop/command_kit.h"
#include "sysop/gangs.h"
#include "sysop/world.h"

namespace gravlok {

namespace {

namespace fs = std::filesystem;

struct Command {
  const char* name;
  const char* synopsis;
  const char* text;  // the lines of --help after the synopsis
  ArgRules rules;
};

const Command kCommands[] = {
    {"set", "set DIR --turns N [--wait SECONDS]",
     "      Set the turns each player gets a day in options.dat, 1 to 32000;\n"
     "      the rest of the file is kept. Shows the value written.\n",
     {"set", {"a directory"}, {"--turns"}, {}, true}},
    {"reset", "reset DIR [--keep-players] [--seed S] [--yes] [--wait SECONDS]",
     "      Start a new season: a new map and gangs (from S, 0 to 4294967295, or a\n"
     "      new seed, shown), no messages, no missions, the turns a day kept. The\n"
     "      players are removed, or with --keep-players restarted as new players\n"
     "      in city 1 under their names and aliases, free to play today. The last\n"
     "      scoreboard is kept as GRAVLOK.SCR.YYYY-MM-DD. Asks first at a\n"
     "      terminal; elsewhere it needs --yes.\n",
     {"reset", {"a directory"}, {"--seed"}, {"--keep-players", "--yes"}, true}},
    {"scores", "scores DIR [--out FILE]",
     "      The scoreboard as the game writes GRAVLOK.SCR when a player quits,\n"
     "      to standard output or FILE (replaced whole), for a board's bulletin.\n"
     "      It only reads DIR, and works on a world it may not write.\n",
     {"scores", {"a directory"}, {"--out"}, {}, false}},
    {"status", "status DIR",
     "      A short summary: players, cities held, gangs alive, messages, courier\n"
     "      records, file sizes, a visit in progress, and the check in one line.\n"
     "      It only reads DIR, and works on a world it may not write.\n",
     {"status", {"a directory"}, {}, {}, false}},
};

constexpr const char* kExitHelp = "      Exit 0 done, 1 a failure, 2 bad command line.\n";

const Command* FindCommand(const std::string& name) {
  for (const Command& c : kCommands)
    if (name == c.name) return &c;
  return nullptr;
}

std::string HelpText(const Command& c) { return std::string(c.text) + (c.rules.wait ? kWaitHelp : "") + kExitHelp; }

CommandError Failure(const std::string& what) { return CommandError::Failed(what); }

// Whether anything at all, a dangling link too, stands under the name.
bool Taken(const std::string& path) {
  FileLook look = MachineFiles().Look(path, false);
  return look.kind != FileKind::kNone || look.err != 0;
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

void SyncDirectory(const std::string& dir) {
  // The files themselves are synced; a directory that cannot be is no
  // failure of theirs.
  (void)MachineFiles().SyncFolder(dir);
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

int SetTurns(const Args& a, int16_t turns, std::ostream& out, std::ostream& err, SysopEnv& env) {
  OpenWorld w(a.Dir());
  w.OpenOptions();
  RecordFile* options = w.options.get();
  GameOptions o = ReadOptions(*options, a.Dir());
  const int16_t was = o.TurnsPerDay;
  o.TurnsPerDay = turns;
  // One 6-byte write within the first block: a kill leaves the old value
  // or the new one, never a mix.
  options->Write(0, EncodeOptions(o));
  options->Sync();
  const GameOptions now = DecodeOptions(options->Read(0));
  options->Close();
  ChangeLog(a.Dir(), env.clock, err)
      .Write("set: " + std::to_string(now.TurnsPerDay) + " turns a day (was " + std::to_string(was) + ")");
  out << kOptionsFileName << " in " << a.Dir() << ": " << now.TurnsPerDay << " turns a day (was " << was << ").\n";
  return kSysopExitSuccess;
}

int SetCommand(const Args& a, std::ostream& out, std::ostream& err, SysopEnv& env) {
  if (!a.Has("--turns")) throw CommandError::BadLine("set needs --turns N");
  // The game keeps every count, a player's turns among them, within 32000.
  const auto turns = static_cast<int16_t>(a.Number("--turns", kMinTurnsPerDay, kMaxTurnsPerDay));
  // The visits in progress read options.dat at their start only: each
  // caller's next day, after his next login, has the new turns.
  return RunBesideVisits(a.Dir(), a.WaitSeconds(),
                         [&](const VisitsBeside&) { return SetTurns(a, turns, out, err, env); });
}

// ---- scores

std::string ScoreboardOf(RecordFile& players, Clock& clock) {
  std::vector<std::string> header = ScoreboardHeader(clock);
  return ScoreboardFileText(header, RankPlayers(players, nullptr, kScoreFileLines));
}

int ScoresCommand(const Args& a, std::ostream& out, std::ostream& err, SysopEnv& env) {
  std::optional<std::string> target;
  if (a.Has("--out")) {
    target = a.values.at("--out");
    if (target->empty() || fs::path(*target).filename().empty()) throw CommandError::BadLine("--out needs a file name");
  }
  // A visit in progress does not stop it: its player shows as his last
  // save, as the game's own file would until his quit.
  ReadingLock lock = LockForReading(a.Dir(), err);
  OpenWorld w(a.Dir(), SystemFileCalls(), Access::kRead);
  w.OpenPlayers();
  // The stamp is read when the scoreboard is made, as at a quit.
  std::string text = ScoreboardOf(*w.players, env.clock);
  w.Close();
  lock.lock.Release();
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
  RecordClaims walked(static_cast<int32_t>(records.size()) - 1);
  WalkChain(walked, 0, h.FreeHead, [&](int32_t n) {
    ++free;
    return records[static_cast<size_t>(n)].NextRecord;
  });
  return free;
}

int StatusCommand(const Args& a, std::ostream& out, std::ostream& err) {
  // Taken and let go at once: a caller who comes meanwhile is turned away
  // for no longer than a look at the lock.
  ReadingLock look = LockForReading(a.Dir(), err);
  const bool busy = look.visit;
  look.lock.Release();

  OpenWorld w(a.Dir(), SystemFileCalls(), Access::kRead);
  w.OpenOptions();
  w.OpenAll();
  RecordFile* options = w.options.get();
  RecordFile* players = w.players.get();
  RecordFile* map = w.map.get();
  RecordFile* courier = w.courier.get();
  RecordFile* gangs = w.gangs.get();
  RecordFile* messages = w.messages.get();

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
    FileLook file = MachineFiles().Look((fs::path(a.Dir()) / name).string());
    const bool sized = file.kind == FileKind::kFile;
    sizes += (sizes.empty() ? "" : ", ") + std::string(name) + " " + (sized ? std::to_string(file.size) : std::string("?"));
  }

  std::string check;
  if (busy) {
    check = "not run while a visit is in progress";
  } else {
    std::vector<Finding> findings = CheckWorld(w.Files());
    int64_t faults = 0;
    for (const Finding& f : findings) faults += f.kind == FindingKind::kFault ? 1 : 0;
    check = findings.empty() ? "sound"
                             : Counted(faults, "fault", "faults") + " and " +
                                   Counted(static_cast<int64_t>(findings.size()) - faults, "leak", "leaks") +
                                   " (gravlok-sysop check " + a.Dir() + " lists them)";
  }
  w.Close();

  out << "World in " << a.Dir() << ":\n";
  out << "  visit: "
      << (busy ? "in progress" + (look.visitNode > 0 ? " on node " + std::to_string(look.visitNode) : "")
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
    if (!Taken((fs::path(dir) / name).string())) return name;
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
  if (!env.atTerminal)
    throw CommandError::BadLine("reset replaces the world in " + a.Dir() + "; give --yes when not at a terminal");
  out << "Start a new season in " << a.Dir() << ": a new map and gangs, no messages or missions, and every player "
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

int ResetCommand(const Args& a, std::ostream& out, std::ostream& err, SysopEnv& env) {
  const bool keep = a.Has("--keep-players");
  const uint32_t seed =
      a.Has("--seed") ? static_cast<uint32_t>(a.Number("--seed", 0, UINT32_MAX)) : NewSeed(env.clock);
  RequireWorldDirectory(a.Dir());
  if (!Confirmed(a, out, env)) {
    out << "Nothing changed.\n";
    return kSysopExitFailure;
  }
  VisitLock lock = HoldWorld(a.Dir(), a.WaitSeconds());
  const Date today = env.clock.Today();

  Season season;
  std::string archive;
  std::string archiveText;
  try {
    OpenWorld w(a.Dir());
    PosixFileSystem& files = w.fs;
    w.OpenOptions();
    GameOptions old = ReadOptions(*w.options, a.Dir());
    w.OpenPlayers();
    archiveText = ScoreboardOf(*w.players, env.clock);
    season = BuildSeason(a.Dir(), old, keep ? w.players.get() : nullptr, seed, today);
    w.Close();
    // The old season's standing is safe on the disk before anything of it
    // is replaced.
    archive = ArchiveName(a.Dir(), today);
    files.WriteTextFile(archive, archiveText);
  } catch (const ProgramExit& e) {
    throw Failure(FileFailure(a.Dir(), e) + "; nothing changed");
  }
  ReplaceFiles(a.Dir(), season.files);
  const bool removed = RemoveScoreboard(a.Dir());
  ChangeLog(a.Dir(), env.clock, err)
      .Write("reset: a new season, seed " + std::to_string(seed) + "; " +
             (keep ? Counted(season.kept, "player", "players") + " restarted in city 1" : std::string("all players removed")) +
             "; the last scoreboard kept as " + archive + (removed ? ", GRAVLOK.SCR removed" : ""));

  out << "A new season in " << a.Dir() << ": " << season.summary.cities << " cities, " << season.summary.roads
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

}  // namespace

bool IsWorldCommand(const std::string& command) { return FindCommand(command) != nullptr; }

std::string WorldCommandsUsage() {
  std::string t;
  for (const Command& c : kCommands) t += std::string("  ") + kSysopProgram + " " + c.synopsis + "\n" + HelpText(c);
  return t;
}

int RunWorldCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, SysopEnv& env) {
  const std::string command = args.empty() ? "" : args[0];
  return RunCommand(command, err, [&]() -> int {
    const Command* c = FindCommand(command);
    if (!c) throw CommandError::Failed("unknown command '" + command + "'", kSysopExitUsage);
    Args a = ReadArgs(c->rules, args);
    if (a.help) {
      out << UsageOf(c->synopsis, HelpText(*c));
      return kSysopExitSuccess;
    }
    try {
      if (command == "set") return SetCommand(a, out, err, env);
      if (command == "reset") return ResetCommand(a, out, err, env);
      if (command == "scores") return ScoresCommand(a, out, err, env);
      return StatusCommand(a, out, err);
    } catch (const ProgramExit& e) {
      throw CommandError::Failed(FileFailure(a.Dir(), e));
    }
  });
}

int RunWorldCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  SystemClock clock;
  SysopEnv env{clock, std::cin, ::isatty(0) == 1 && ::isatty(1) == 1};
  return RunWorldCommand(args, out, err, env);
}

bool RemoveScoreboard(const std::string& dir) {
  const fs::path path = fs::path(dir) / kScoreboardFileName;
  if (!Taken(path.string())) return false;
  if (int err = MachineFiles().Remove(path.string()); err != 0)
    throw Failure("cannot remove " + path.string() + ": " + std::strerror(err));
  SyncDirectory(dir);
  return true;
}

}  // namespace gravlok
