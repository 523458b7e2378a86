#include "sysop/cli.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdint>
#include <iostream>
#include <map>
#include <optional>
#include <set>

#include "files/courier_file.h"
#include "files/file_names.h"
#include "files/gang_file.h"
#include "files/join_file.h"
#include "files/map_file.h"
#include "files/message_file.h"
#include "files/player_file.h"
#include "files/world_check.h"
#include "platform/clock.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/visit_lock.h"
#include "score/scoreboard.h"
#include "sysop/league.h"
#include "sysop/player_commands.h"
#include "sysop/world.h"
#include "sysop/world_commands.h"
#include "sysop/open_world.h"

namespace gravlok {

namespace {

constexpr const char* kProgram = "gravlok-sysop";

std::string UsageText() {
  std::string t;
  t += "Usage:\n";
  t += "  gravlok-sysop init DIR [--turns N] [--seed S] [--force]\n";
  t += "      Create a fresh game in DIR (made if missing): options.dat, map.dat,\n";
  t += "      joinfile.dat, courrier.dat, player.dat, smallmsg.msg and npc.dat.\n";
  t += "      --turns N    turns each player gets a day, " + std::to_string(kMinTurnsPerDay) + " to " +
       std::to_string(kMaxTurnsPerDay) + " (default " + std::to_string(kDefaultTurnsPerDay) + ")\n";
  t += "      --seed S     build the same map and gangs again, 0 to 4294967295\n";
  t += "                   (default: taken from the clock and shown)\n";
  t += "      --force      replace the game files of a world already in DIR, and\n";
  t += "                   remove its GRAVLOK.SCR\n";
  t += "  gravlok-sysop dropfile DIR --name NAME --port 0|1|2 --minutes M [--colour]\n";
  t += "      Write the drop file Tmpfile.Tmp in DIR, as a board's door loader does.\n";
  t += "      --name NAME  the caller's name, 1 to " + std::to_string(kMaxDropName) + " characters\n";
  t += "      --port P     0 local console, 1 first serial port, 2 second serial port\n";
  t += "      --minutes M  minutes the caller may stay, -32768 to 32767\n";
  t += "      --colour     the caller takes colour screens\n";
  t += "  gravlok-sysop check DIR\n";
  t += "      Check the game files in DIR between visits. One line per finding: a\n";
  t += "      fault (the game could go wrong on it) or a leak (a record lost to use,\n";
  t += "      harmless otherwise); the last line counts them. Exit 0 when sound,\n";
  t += "      1 when it found anything, 2 when it could not look (a bad command\n";
  t += "      line, a file it cannot read, a visit in progress).\n";
  t += "  gravlok-sysop repair DIR\n";
  t += "      Mend what check finds where a sound answer exists, one line per\n";
  t += "      change, then what it could not mend. Never deletes a player or\n";
  t += "      changes money, fleets or alignment. Exit 0 when the world is sound\n";
  t += "      afterwards, 1 otherwise, 2 on a bad command line.\n";
  t += WorldCommandsUsage();
  t += LeagueUsageText();
  t += PlayerCommandsUsage();
  t += "  gravlok-sysop --help\n";
  t += "\n";
  t += "Exit codes: " + std::to_string(kSysopExitSuccess) + " success, " + std::to_string(kSysopExitFailure) +
       " failure (a world already in DIR, a file error), " + std::to_string(kSysopExitUsage) + " usage error.\n";
  return t;
}

struct UsageError {
  std::string what;
};

// A signed decimal integer: an optional sign, then digits only.
std::optional<long long> ParseInteger(const std::string& s) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return std::nullopt;
  long long v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
    if (v > 100000000000LL) return std::nullopt;  // far past every range we accept
  }
  return negative ? -v : v;
}

long long IntegerIn(const std::string& option, const std::string& value, long long low, long long high) {
  std::optional<long long> v = ParseInteger(value);
  if (!v || *v < low || *v > high)
    throw UsageError{option + " must be a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
                     ", not '" + value + "'"};
  return *v;
}

// The DIR and the options after the command word. valued lists the options
// that take a value, flags those that do not.
struct Parsed {
  std::string dir;
  std::map<std::string, std::string> values;
  std::set<std::string> flags;
};

Parsed ParseArgs(const std::string& command, const std::vector<std::string>& args, const std::set<std::string>& valued,
                 const std::set<std::string>& flagNames) {
  Parsed p;
  bool haveDir = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (valued.count(a)) {
      if (i + 1 >= args.size()) throw UsageError{a + " needs a value"};
      if (!p.values.emplace(a, args[++i]).second) throw UsageError{a + " given twice"};
    } else if (flagNames.count(a)) {
      if (!p.flags.insert(a).second) throw UsageError{a + " given twice"};
    } else if (a.size() > 1 && a[0] == '-') {
      throw UsageError{"unknown option '" + a + "' for " + command};
    } else if (haveDir) {
      throw UsageError{"unexpected argument '" + a + "'"};
    } else {
      p.dir = a;
      haveDir = true;
    }
  }
  if (!haveDir || p.dir.empty()) throw UsageError{command + " needs a directory"};
  return p;
}

uint32_t ClockSeed() { return MachineClock().SeedValue(); }

// The world's lock, the one every visit holds: a command that writes waits
// for no visit and runs beside none. The tool's own node is 0.
VisitLock LockWorld(const std::string& dir) {
  VisitLockAttempt attempt = TryLockVisit(dir, 0);
  if (attempt.outcome == VisitLockOutcome::Busy) {
    std::string who = attempt.holderNode > 0 ? " (node " + std::to_string(attempt.holderNode) + ")" : "";
    throw WorldError(WorldError::Kind::kIo,
                     "a visit is in progress in " + dir + who + "; try again when it is over");
  }
  if (attempt.outcome == VisitLockOutcome::Failed) throw WorldError(WorldError::Kind::kIo, attempt.message);
  return std::move(attempt.lock);
}

int InitCommand(const std::vector<std::string>& args, std::ostream& out) {
  Parsed p = ParseArgs("init", args, {"--turns", "--seed"}, {"--force"});
  WorldOptions options;
  if (p.values.count("--turns"))
    options.turnsPerDay = static_cast<int16_t>(IntegerIn("--turns", p.values["--turns"], kMinTurnsPerDay, kMaxTurnsPerDay));
  options.seed = p.values.count("--seed") ? static_cast<uint32_t>(IntegerIn("--seed", p.values["--seed"], 0, UINT32_MAX))
                                          : ClockSeed();
  options.force = p.flags.count("--force") > 0;
  // The lock lives in the directory, so it is made first.
  if (int err = MakeFolders(MachineFiles(), p.dir); err != 0)
    throw WorldError(WorldError::Kind::kIo, "cannot create " + p.dir + ": " + std::generic_category().message(err));
  VisitLock lock = LockWorld(p.dir);
  WorldSummary s = CreateWorld(p.dir, options);
  // After the world is in place: a failed init leaves the old season whole.
  const bool removed = options.force && RemoveScoreboard(p.dir);
  out << "Created a new world in " << p.dir << ": " << s.cities << " cities, " << s.roads << " roads, " << s.gangs
      << " gangs, " << options.turnsPerDay << " turns a day (seed " << options.seed << ").\n";
  if (removed) out << "Removed the old " << kScoreboardFileName << ".\n";
  return kSysopExitSuccess;
}

int DropFileCommand(const std::vector<std::string>& args, std::ostream& out) {
  Parsed p = ParseArgs("dropfile", args, {"--name", "--port", "--minutes"}, {"--colour", "--color"});
  for (const char* required : {"--name", "--port", "--minutes"})
    if (!p.values.count(required)) throw UsageError{std::string("dropfile needs ") + required};
  DropRecord d;
  d.UserName = p.values["--name"];
  if (d.UserName.empty() || d.UserName.size() > static_cast<size_t>(kMaxDropName))
    throw UsageError{"--name must be 1 to " + std::to_string(kMaxDropName) + " characters, not " +
                     std::to_string(d.UserName.size())};
  d.PortCode = static_cast<uint8_t>(IntegerIn("--port", p.values["--port"], 0, 2));
  d.TimeLeft = static_cast<int16_t>(IntegerIn("--minutes", p.values["--minutes"], INT16_MIN, INT16_MAX));
  d.ColourFlag = (p.flags.count("--colour") || p.flags.count("--color")) ? 'Y' : 'N';
  // No lock: this is the board loader's file, not the world's, and a loader
  // writes it for the next caller whoever plays now.
  WriteDropFile(p.dir, d);
  out << "Wrote " << kDropFileName << " in " << p.dir << " for " << d.UserName << " (port " << int{d.PortCode} << ", "
      << d.TimeLeft << " minutes, " << (d.ColourFlag == 'Y' ? "colour" : "plain") << " screens).\n";
  return kSysopExitSuccess;
}

std::string Counted(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string Tally(const std::vector<Finding>& findings) {
  size_t faults = 0;
  for (const Finding& f : findings) faults += f.kind == FindingKind::kFault ? 1 : 0;
  return Counted(faults, "fault", "faults") + " and " + Counted(findings.size() - faults, "leak", "leaks");
}

// Could not look: told on err, and check's own exit code for it.
int CouldNotCheck(std::ostream& err, const std::string& why) {
  err << kProgram << ": " << why << "\n";
  return kSysopExitUsage;
}

int CheckCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Parsed p = ParseArgs("check", args, {}, {});
  std::vector<Finding> findings;
  try {
    VisitLock lock = LockWorld(p.dir);
    OpenWorld world(p.dir);
    world.OpenAll();
    findings = CheckWorld(world.Files());
  } catch (const WorldError& e) {
    return CouldNotCheck(err, e.what());
  } catch (const ProgramExit& e) {
    return CouldNotCheck(err, "cannot read the world in " + p.dir + ": " + e.localMessage +
                                  (e.detail.empty() ? "" : " (" + e.detail + ")"));
  }
  for (const Finding& f : findings) out << FindingLine(f) << "\n";
  if (findings.empty()) {
    out << "The world in " << p.dir << " is sound: no faults and no leaks.\n";
    return kSysopExitSuccess;
  }
  out << Tally(findings) << " in " << p.dir << ".\n";
  return kSysopExitFailure;
}

int RepairCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Parsed p = ParseArgs("repair", args, {}, {});
  RepairReport report;
  try {
    VisitLock lock = LockWorld(p.dir);
    OpenWorld world(p.dir);
    world.OpenAll();
    report = RepairWorld(world.Files());
    world.SyncAndClose();
  } catch (const ProgramExit& e) {
    // Each write stood on its own: what was written before is sound or leaked.
    err << kProgram << ": repair of " << p.dir << " stopped: " << e.localMessage
        << (e.detail.empty() ? "" : " (" + e.detail + ")") << "\n";
    return kSysopExitFailure;
  }
  for (const std::string& change : report.changes) out << change << "\n";
  for (const Finding& f : report.left) out << "not mended: " << FindingLine(f) << "\n";
  std::string changes = Counted(report.changes.size(), "change", "changes");
  if (report.Sound()) {
    out << changes << "; the world in " << p.dir << " is sound.\n";
    return kSysopExitSuccess;
  }
  out << changes << "; " << Tally(report.left) << " not mended in " << p.dir << ".\n";
  return kSysopExitFailure;
}

}  // namespace

int RunSysop(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  try {
    if (args.empty()) throw UsageError{"no command given"};
    const std::string& command = args[0];
    if (command == "--help" || command == "-h" || command == "help") {
      err << UsageText();
      return kSysopExitSuccess;
    }
    if (command == "init") return InitCommand(args, out);
    if (command == "dropfile") return DropFileCommand(args, out);
    if (command == "check") return CheckCommand(args, out, err);
    if (command == "repair") return RepairCommand(args, out, err);
    if (IsWorldCommand(command)) return RunWorldCommand(args, out, err);
    if (command == "league") return LeagueCommand(args, out, err);
    if (IsPlayerCommand(command)) {
      PlayerCommandIo io{out, err, std::cin, ::isatty(STDIN_FILENO) == 1, SystemClock().Today(), SystemFileCalls()};
      return RunPlayerCommand(args, io);
    }
    throw UsageError{"unknown command '" + command + "'"};
  } catch (const UsageError& e) {
    err << kProgram << ": " << e.what << "\n\n" << UsageText();
    return kSysopExitUsage;
  } catch (const WorldError& e) {
    err << kProgram << ": " << e.what() << "\n";
    return e.kind() == WorldError::Kind::kBadValue ? kSysopExitUsage : kSysopExitFailure;
  } catch (const ProgramExit& e) {
    err << kProgram << ": " << e.localMessage << "\n";
    return kSysopExitFailure;
  } catch (const std::exception& e) {
    err << kProgram << ": " << e.what() << "\n";
    return kSysopExitFailure;
  }
}

int RunSysop(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return RunSysop(args, std::cout, std::cerr);
}

}  // namespace gravlok
