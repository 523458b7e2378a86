#include "sysop/cli.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdint>
#include <iostream>
#include <map>
#include <optional>
#include <set>

#include "door/door_args.h"
#include "files/courier_file.h"
#include "files/file_names.h"
#include "files/gang_file.h"
#include "files/join_file.h"
#include "files/journal.h"
#include "files/map_file.h"
#include "files/message_file.h"
#include "files/player_file.h"
#include "files/world_check.h"
#include "platform/clock.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/visit_lock.h"
#include "score/scoreboard.h"
#include "sysop/bulletin.h"
#include "sysop/command_kit.h"
#include "sysop/league.h"
#include "sysop/player_commands.h"
#include "sysop/world.h"
#include "sysop/world_commands.h"

namespace gravlok {

namespace {

struct Help {
  const char* synopsis;
  std::string text;
};

Help InitHelp() {
  return {"init DIR [--turns N] [--seed S] [--force] [--wait SECONDS]",
          "      Create a fresh game in DIR (made if missing): options.dat, map.dat,\n"
          "      joinfile.dat, courrier.dat, player.dat, smallmsg.msg and npc.dat.\n"
          "      --turns N    turns each player gets a day, " +
              std::to_string(kMinTurnsPerDay) + " to " + std::to_string(kMaxTurnsPerDay) + " (default " +
              std::to_string(kDefaultTurnsPerDay) +
              ")\n"
              "      --seed S     build the same map and gangs again, 0 to 4294967295\n"
              "                   (default: taken from the clock and shown)\n"
              "      --force      replace the game files of a world already in DIR, and\n"
              "                   remove its GRAVLOK.SCR\n" +
              kWaitHelp + "      Exit 0 done, 1 failure (a world already in DIR, a file error), 2 bad\n"
                          "      command line.\n"};
}

Help DropFileHelp() {
  return {"dropfile DIR --name NAME --port 0|1|2 --minutes M [--colour]",
          "      Write the drop file Tmpfile.Tmp in DIR, as a board's door loader does.\n"
          "      --name NAME  the caller's name, 1 to " +
              std::to_string(kMaxDropName) +
              " characters\n"
              "      --port P     0 local console, 1 first serial port, 2 second serial port\n"
              "      --minutes M  minutes the caller may stay, -32768 to 32767\n"
              "      --colour     the caller takes colour screens\n"
              "      Exit 0 done, 1 a file error, 2 bad command line.\n"};
}

Help CheckHelp() {
  return {"check DIR",
          "      Check the game files in DIR between visits. One line per finding: a\n"
          "      fault (the game could go wrong on it) or a leak (a record lost to use,\n"
          "      harmless otherwise); the last line counts them. It only reads, and\n"
          "      works on a world it may not write.\n"
          "      Exit 0 when sound, 1 when it found anything, 2 when it could not\n"
          "      look (a bad command line, a file it cannot read, a visit in progress).\n"};
}

Help RepairHelp() {
  return {"repair DIR [--wait SECONDS]",
          std::string("      Mend what check finds where a sound answer exists, one line per\n"
                      "      change, then what it could not mend. Never deletes a player or\n"
                      "      changes money, fleets or alignment.\n") +
              kWaitHelp +
              "      Exit 0 when the world is sound afterwards, 1 otherwise, 2 on a bad\n"
              "      command line.\n"};
}

std::string Listed(const Help& h) { return std::string("  ") + kSysopProgram + " " + h.synopsis + "\n" + h.text; }
std::string Own(const Help& h) { return UsageOf(h.synopsis, h.text); }

std::string UsageText() {
  std::string t = "Usage:\n";
  for (const Help& h : {InitHelp(), DropFileHelp(), CheckHelp(), RepairHelp()}) t += Listed(h);
  t += WorldCommandsUsage();
  t += BulletinUsage();
  t += PlayerCommandsUsage();
  t += LeagueUsageText();
  t += "  gravlok-sysop --help | --version\n";
  t += "      This text, or the version. CMD --help: one command's own text.\n";
  t += "\n";
  t += "Exit codes: " + std::to_string(kSysopExitSuccess) + " success, " + std::to_string(kSysopExitFailure) +
       " failure (a world already in DIR, a file error), " + std::to_string(kSysopExitUsage) +
       " usage error (one line on standard error).\n";
  return t;
}

uint32_t ClockSeed() { return MachineClock().SeedValue(); }

int InitCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Args p = ReadArgs({"init", {"a directory"}, {"--turns", "--seed"}, {"--force"}, true}, args);
  if (p.help) return out << Own(InitHelp()), kSysopExitSuccess;
  WorldOptions options;
  options.turnsPerDay =
      static_cast<int16_t>(p.Number("--turns", kMinTurnsPerDay, kMaxTurnsPerDay, kDefaultTurnsPerDay));
  options.seed = p.Has("--seed") ? static_cast<uint32_t>(p.Number("--seed", 0, UINT32_MAX)) : ClockSeed();
  options.force = p.Has("--force");
  // The lock lives in the directory, so it is made first.
  if (int why = MakeFolders(MachineFiles(), p.Dir()); why != 0)
    throw CommandError::Failed("cannot create " + p.Dir() + ": " + std::generic_category().message(why));
  VisitLock lock = HoldWorld(p.Dir(), p.WaitSeconds());
  WorldSummary s = CreateWorld(p.Dir(), options);
  // After the world is in place: a failed init leaves the old season whole.
  const bool removed = options.force && RemoveScoreboard(p.Dir());
  SystemClock clock;
  ChangeLog(p.Dir(), clock, err)
      .Write(std::string(options.force ? "init --force" : "init") + ": a new world, seed " +
             std::to_string(options.seed) + ", " + std::to_string(options.turnsPerDay) + " turns a day" +
             (removed ? "; " + std::string(kScoreboardFileName) + " removed" : ""));
  out << "Created a new world in " << p.Dir() << ": " << s.cities << " cities, " << s.roads << " roads, " << s.gangs
      << " gangs, " << options.turnsPerDay << " turns a day (seed " << options.seed << ").\n";
  if (removed) out << "Removed the old " << kScoreboardFileName << ".\n";
  return kSysopExitSuccess;
}

int DropFileCommand(const std::vector<std::string>& args, std::ostream& out) {
  Args p = ReadArgs({"dropfile", {"a directory"}, {"--name", "--port", "--minutes"}, {"--colour", "--color"}}, args);
  if (p.help) return out << Own(DropFileHelp()), kSysopExitSuccess;
  for (const char* required : {"--name", "--port", "--minutes"})
    if (!p.Has(required)) throw CommandError::BadLine(std::string("dropfile needs ") + required);
  DropRecord d;
  d.UserName = p.values.at("--name");
  if (d.UserName.empty() || d.UserName.size() > static_cast<size_t>(kMaxDropName))
    throw CommandError::BadLine("--name must be 1 to " + std::to_string(kMaxDropName) + " characters, not " +
                                std::to_string(d.UserName.size()));
  d.PortCode = static_cast<uint8_t>(p.Number("--port", 0, 2));
  d.TimeLeft = static_cast<int16_t>(p.Number("--minutes", INT16_MIN, INT16_MAX));
  d.ColourFlag = (p.Has("--colour") || p.Has("--color")) ? 'Y' : 'N';
  // No lock: this is the board loader's file, not the world's, and a loader
  // writes it for the next caller whoever plays now.
  WriteDropFile(p.Dir(), d);
  out << "Wrote " << kDropFileName << " in " << p.Dir() << " for " << d.UserName << " (port " << int{d.PortCode} << ", "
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

int CheckCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Args p = ReadArgs({"check"}, args);
  if (p.help) return out << Own(CheckHelp()), kSysopExitSuccess;
  const std::string& dir = p.Dir();
  std::vector<Finding> findings;
  // Could not look: check's own exit code for it.
  auto couldNot = [](const std::string& why) { return CommandError::Failed(why, kSysopExitUsage); };
  try {
    ReadingLock lock = LockForReading(dir, err);
    if (lock.visit)
      throw couldNot("a visit is in progress in " + dir +
                     (lock.visitNode > 0 ? " (node " + std::to_string(lock.visitNode) + ")" : "") +
                     "; try again when it is over");
    OpenWorld world(dir, SystemFileCalls(), Access::kRead);
    world.OpenAll();
    findings = CheckWorld(world.Files());
    // What a stopped writer left beside the files, which the next visit or
    // writing command finishes and removes.
    PosixFileSystem folder(dir);
    if (folder.Look(kJournalFileName, false).size > 0)
      findings.push_back(Finding{FindingKind::kLeak, WorldRule::kLeftFile, kJournalFileName, -1,
                                 std::string(kJournalFileName) +
                                     ": changes of a writer that was stopped, not finished yet (the next visit or "
                                     "writing command finishes them)"});
    for (const std::string& name : LeftoverFiles(folder))
      findings.push_back(Finding{FindingKind::kLeak, WorldRule::kLeftFile, name, -1,
                                 name + ": a temporary file of a writer that was stopped (the next visit or writing "
                                        "command removes it)"});
  } catch (const CommandError& e) {
    throw e.BadCommandLine() ? e : couldNot(e.what());
  } catch (const ProgramExit& e) {
    throw couldNot("cannot read the world in " + dir + ": " + FileLayerText(e));
  }
  for (const Finding& f : findings) out << FindingLine(f) << "\n";
  if (findings.empty()) {
    out << "The world in " << dir << " is sound: no faults and no leaks.\n";
    return kSysopExitSuccess;
  }
  out << Tally(findings) << " in " << dir << ".\n";
  return kSysopExitFailure;
}

int RepairCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Args p = ReadArgs({"repair", {"a directory"}, {}, {}, true}, args);
  if (p.help) return out << Own(RepairHelp()), kSysopExitSuccess;
  const std::string& dir = p.Dir();
  RepairReport report;
  VisitLock lock = HoldWorld(dir, p.WaitSeconds());
  try {
    OpenWorld world(dir);
    world.OpenAll();
    report = RepairWorld(world.Files());
    world.SyncAndClose();
    SystemClock clock;
    ChangeLog log(dir, clock, err);
    for (const std::string& change : report.changes) log.Write("repair: " + change);
  } catch (const ProgramExit& e) {
    // Each write stood on its own: what was written before is sound or leaked.
    throw CommandError::Failed("repair of " + dir + " stopped: " + FileLayerText(e));
  }
  for (const std::string& change : report.changes) out << change << "\n";
  for (const Finding& f : report.left) out << "not mended: " << FindingLine(f) << "\n";
  std::string changes = Counted(report.changes.size(), "change", "changes");
  if (report.Sound()) {
    out << changes << "; the world in " << dir << " is sound.\n";
    return kSysopExitSuccess;
  }
  out << changes << "; " << Tally(report.left) << " not mended in " << dir << ".\n";
  return kSysopExitFailure;
}

}  // namespace

int RunSysop(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const std::string command = args.empty() ? "" : args[0];
  if (command == "--help" || command == "-h" || command == "help") {
    out << UsageText();
    return kSysopExitSuccess;
  }
  if (command == "--version") {
    out << kSysopProgram << " (" << kDoorVersion << ")\n";
    return kSysopExitSuccess;
  }
  if (IsWorldCommand(command)) return RunWorldCommand(args, out, err);
  if (IsBulletinCommand(command)) {
    SystemClock clock;
    return RunBulletinCommand(args, out, err, clock);
  }
  if (command == "league") return LeagueCommand(args, out, err);
  if (IsPlayerCommand(command)) {
    PlayerCommandIo io{out, err, std::cin, ::isatty(STDIN_FILENO) == 1, SystemClock().Today(), SystemFileCalls()};
    return RunPlayerCommand(args, io);
  }
  return RunCommand(command, err, [&]() -> int {
    if (command == "init") return InitCommand(args, out, err);
    if (command == "dropfile") return DropFileCommand(args, out);
    if (command == "check") return CheckCommand(args, out, err);
    if (command == "repair") return RepairCommand(args, out, err);
    throw command.empty() ? CommandError::Failed("no command given (see gravlok-sysop --help)", kSysopExitUsage)
                          : CommandError::Failed("unknown command '" + command + "' (see gravlok-sysop --help)",
                                                 kSysopExitUsage);
  });
}

int RunSysop(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return RunSysop(args, std::cout, std::cerr);
}

}  // namespace gravlok
