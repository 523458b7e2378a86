#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

#include "door/board_drop.h"
#include "support/rig.h"

namespace gravlok {

std::ostream& operator<<(std::ostream& os, const BoardDrop& d) {
  return os << DropKindName(d.kind) << " name '" << d.name << "' minutes " << d.minutes
            << (d.colour ? " colour" : " plain") << (d.local ? " local" : " remote") << " handle " << d.handle
            << " node " << d.node;
}

namespace {

using testing::TempDir;

constexpr bool kColour = true, kPlain = false;
constexpr bool kLocal = true, kRemote = false;

// What a file gives for each name: the drop as read for the real name,
// and the login name, none when the file is refused for it.
struct Want {
  BoardDrop real;
  std::optional<std::string> login;
};

const std::optional<std::string> kRefused;

Want Got(DropKind kind, std::string real, std::optional<std::string> login, int16_t minutes, bool colour, bool local,
         int handle, int node) {
  return Want{BoardDrop{kind, std::move(real), minutes, colour, local, handle, node}, std::move(login)};
}

// The file's lines, each ended by end.
std::string Join(const std::vector<std::string>& lines, const std::string& end = "\n") {
  std::string text;
  for (const std::string& l : lines) text += l + end;
  return text;
}

// A board's file: the first count lines of base, some of them changed.
std::vector<std::string> Take(std::vector<std::string> base, size_t count, const std::map<int, std::string>& set = {}) {
  base.resize(count);
  for (const auto& [line, value] : set) base.at(static_cast<size_t>(line - 1)) = value;
  return base;
}

const std::vector<std::string> kDoor32 = {"2", "5", "38400", "Synchronet 3.19", "1", "James Coyle",
                                          "g00r00", "255", "58", "1", "1"};

const std::vector<std::string> kDoorSys = {
    "COM1:", "38400", "8", "1", "19200", "Y", "Y", "Y", "Y", "Rick Greer", "Austin, TX", "512 555-1212",
    "512 555-1213", "SECRET", "110", "1456", "03/14/24", "7560", "126", "GR", "23", "N", "1,2,3", "1", "12/31/99",
    "1", "Z", "0", "0", "0", "9999", "01/01/70", "/bbs/", "/bbs/", "Sysop", "Stud", "00:00", "Y", "N", "Y", "7",
    "0", "01/01/99", "00:00", "00:00", "9999", "0", "0", "0", "None", "0", "0"};

const std::vector<std::string> kDorInfo = {"My Board", "John", "Sysop", "COM1", "38400 BAUD,N,8,1", "0", "Jose",
                                           "Canseco", "Oakland, CA", "1", "100", "60", "-1"};

const std::vector<std::string> kChain = {
    "1", "Stud", "Rick Greer", "", "30", "M", "0", "03/14/24", "80", "25", "255", "0", "1", "1", "1",
    "   3600.000", "/bbs/gfiles/", "/bbs/data/", "/bbs/logs/", "38400", "1", "My Board", "Sysop", "43200", "120",
    "0", "0", "0", "0", "8N1", "38400", "0"};

struct GoodCase {
  const char* name;
  std::string text;
  Want want;
};

// Each file read for both names: the same but for the name.
void ExpectParses(DropKind kind, const std::vector<GoodCase>& cases) {
  for (const GoodCase& c : cases) {
    std::string error;
    std::optional<BoardDrop> d = ParseBoardDrop(kind, c.text, "", DropName::kReal, &error);
    ASSERT_TRUE(d.has_value()) << c.name << ": " << error;
    EXPECT_EQ(*d, c.want.real) << c.name;
    d = ParseBoardDrop(kind, c.text, "", DropName::kLogin, &error);
    if (!c.want.login) {
      EXPECT_FALSE(d.has_value()) << c.name << ": refused for the login name";
      continue;
    }
    ASSERT_TRUE(d.has_value()) << c.name << ": " << error;
    BoardDrop login = c.want.real;
    login.name = *c.want.login;
    EXPECT_EQ(*d, login) << c.name;
  }
}

struct BadCase {
  const char* name;
  std::string text;
  const char* errorHas;  // the kind and line, and the fault
  const char* faultHas;
  // A fault in a name line: checked only when reading that name, as the
  // other name's lines are not read.
  std::optional<DropName> only = std::nullopt;
};

void ExpectRefused(DropKind kind, const std::vector<BadCase>& cases) {
  for (const BadCase& c : cases) {
    for (DropName key : {DropName::kLogin, DropName::kReal}) {
      std::string error;
      if (c.only && key != *c.only) continue;
      EXPECT_FALSE(ParseBoardDrop(kind, c.text, "", key, &error).has_value()) << c.name;
      EXPECT_NE(error.find(c.errorHas), std::string::npos) << c.name << ": " << error;
      EXPECT_NE(error.find(c.faultHas), std::string::npos) << c.name << ": " << error;
    }
  }
}

const std::string k31Chars = "Abcdefghij Klmnopqrst Uvwxyzabc";  // 31 bytes

TEST(BoardDropTest, Door32Sys) {
  const DropKind k = DropKind::kDoor32Sys;
  ExpectParses(k, {
      {"Synchronet socket door", Join(kDoor32), Got(k, "James Coyle", "g00r00", 58, kColour, kRemote, 5, 1)},
      {"Synchronet stdio door", Join(Take(kDoor32, 11, {{1, "0"}, {2, "-1"}}), "\r\n"),
       Got(k, "James Coyle", "g00r00", 58, kColour, kLocal, -1, 1)},
      {"ENiGMA: telnet with no handle, CRLF, its fixed minutes",
       Join(Take(kDoor32, 11, {{2, "-1"}, {4, "ENiGMA 1/2 BBS"}, {9, "546"}, {11, "3"}}), "\r\n"),
       Got(k, "James Coyle", "g00r00", 546, kColour, kRemote, -1, 3)},
      {"Mystic on Unix: handle 0 is its pty", Join(Take(kDoor32, 11, {{2, "0"}, {4, "Mystic 1.10"}})),
       Got(k, "James Coyle", "g00r00", 58, kColour, kRemote, 0, 1)},
      // WWIV writes seconds in line 9; the format says minutes and so do
      // the other boards, so it is read as minutes.
      {"WWIV: local with a live socket, seconds in line 9", Join(Take(kDoor32, 11, {{1, "0"}, {2, "7"}, {9, "3600"}})),
       Got(k, "James Coyle", "g00r00", 3600, kColour, kLocal, 7, 1)},
      {"Magicka: raw client fd, CRLF", Join(Take(kDoor32, 11, {{2, "12"}, {11, "4"}}), "\r\n"),
       Got(k, "James Coyle", "g00r00", 58, kColour, kRemote, 12, 4)},
      {"ends after the minutes: plain, node unknown", Join(Take(kDoor32, 9)),
       Got(k, "James Coyle", "g00r00", 58, kPlain, kRemote, 5, 0)},
      {"no newline after the last line", "2\n5\n38400\nX\n1\nJames Coyle\ng00r00\n255\n58",
       Got(k, "James Coyle", "g00r00", 58, kPlain, kRemote, 5, 0)},
      {"ASCII emulation is plain", Join(Take(kDoor32, 10, {{10, "0"}})),
       Got(k, "James Coyle", "g00r00", 58, kPlain, kRemote, 5, 0)},
      {"MaxGfx is colour", Join(Take(kDoor32, 10, {{10, "4"}})), Got(k, "James Coyle", "g00r00", 58, kColour, kRemote, 5, 0)},
      {"blank optional lines take their defaults", Join(Take(kDoor32, 11, {{2, ""}, {7, ""}, {10, ""}, {11, ""}})),
       Got(k, "James Coyle", kRefused, 58, kPlain, kRemote, -1, 0)},
      {"padding: blanks around numbers and names, doubled CRs",
       Join(Take(kDoor32, 11, {{1, " 2 "}, {6, "  James Coyle\t "}, {9, "\t58"}, {11, " 2"}}), " \r\r\n"),
       Got(k, "James Coyle", "g00r00", 58, kColour, kRemote, 5, 2)},
      {"mixed line ends", "2\r\n5\n38400\r\nX\n1\r\nJames Coyle\ng00r00\r\n255\n58\r\n1\n1\r\n",
       Got(k, "James Coyle", "g00r00", 58, kColour, kRemote, 5, 1)},
      {"CR-only line ends", Join(kDoor32, "\r"), Got(k, "James Coyle", "g00r00", 58, kColour, kRemote, 5, 1)},
      {"UTF-8 byte order mark", "\xEF\xBB\xBF" + Join(kDoor32), Got(k, "James Coyle", "g00r00", 58, kColour, kRemote, 5, 1)},
      {"minutes above 32767 and huge are capped",
       Join(Take(kDoor32, 9, {{9, "99999999999999999999999999"}})),
       Got(k, "James Coyle", "g00r00", 32767, kPlain, kRemote, 5, 0)},
      {"negative minutes are none", Join(Take(kDoor32, 9, {{9, "-5"}})),
       Got(k, "James Coyle", "g00r00", 0, kPlain, kRemote, 5, 0)},
      {"names cut to 30", Join(Take(kDoor32, 9, {{6, k31Chars}, {7, k31Chars + "xyz"}})),
       Got(k, k31Chars.substr(0, 30), k31Chars.substr(0, 30), 58, kPlain, kRemote, 5, 0)},
      {"a cut leaves no trailing blank", Join(Take(kDoor32, 9, {{6, "Abcdefghij Klmnopqrst Uvwxyza bcdef"}})),
       Got(k, "Abcdefghij Klmnopqrst Uvwxyza", "g00r00", 58, kPlain, kRemote, 5, 0)},
      // 29 letters and a two-byte letter: the cut does not split it.
      {"UTF-8 name cut between letters", Join(Take(kDoor32, 9, {{6, std::string(29, 'a') + "\xC3\xA9"}})),
       Got(k, std::string(29, 'a'), "g00r00", 58, kPlain, kRemote, 5, 0)},
      // Not UTF-8 (a CP437 e-acute at 30, 31): bytes are letters, cut at 30.
      {"CP437 name cut at 30 bytes", Join(Take(kDoor32, 9, {{6, std::string(29, 'a') + "\x82\x82"}})),
       Got(k, std::string(29, 'a') + "\x82", "g00r00", 58, kPlain, kRemote, 5, 0)},
  });
  ExpectRefused(k, {
      {"empty file", "", "DOOR32.SYS line 1", "missing"},
      {"comm type not a number", Join(Take(kDoor32, 11, {{1, "telnet"}})), "DOOR32.SYS line 1", "not a number"},
      {"blank comm type", Join(Take(kDoor32, 11, {{1, ""}})), "DOOR32.SYS line 1", "blank"},
      {"handle with junk", Join(Take(kDoor32, 11, {{2, "5x"}})), "DOOR32.SYS line 2", "not a number"},
      {"handle below -1", Join(Take(kDoor32, 11, {{2, "-2"}})), "DOOR32.SYS line 2", "out of range"},
      {"handle too large", Join(Take(kDoor32, 11, {{2, "4294967296"}})), "DOOR32.SYS line 2", "out of range"},
      {"ends before the real name", Join(Take(kDoor32, 5)), "DOOR32.SYS line 6 (real name)", "missing", DropName::kReal},
      {"ends before the login name", Join(Take(kDoor32, 5)), "DOOR32.SYS line 7 (login name)", "missing", DropName::kLogin},
      {"blank real name", Join(Take(kDoor32, 11, {{6, "   "}})), "DOOR32.SYS line 6", "blank", DropName::kReal},
      {"blank login name", Join(Take(kDoor32, 11, {{7, "   "}})), "DOOR32.SYS line 7", "blank", DropName::kLogin},
      {"escape in the name", Join(Take(kDoor32, 11, {{6, "Bad\x1b[2JName"}})), "DOOR32.SYS line 6", "control", DropName::kReal},
      {"NUL in the name", Join(Take(kDoor32, 11, {{6, std::string("Ja\0mes", 6)}})), "DOOR32.SYS line 6", "control", DropName::kReal},
      {"DEL in the name", Join(Take(kDoor32, 11, {{6, "James\x7f"}})), "DOOR32.SYS line 6", "control", DropName::kReal},
      {"escape in the login name", Join(Take(kDoor32, 11, {{7, "\x1b"}})), "DOOR32.SYS line 7", "control", DropName::kLogin},
      {"ends before the minutes", Join(Take(kDoor32, 8)), "DOOR32.SYS line 9", "missing"},
      {"minutes with a unit", Join(Take(kDoor32, 11, {{9, "58 min"}})), "DOOR32.SYS line 9", "not a number"},
      {"minutes with a fraction", Join(Take(kDoor32, 11, {{9, "58.5"}})), "DOOR32.SYS line 9", "not a number"},
      {"minutes a lone sign", Join(Take(kDoor32, 11, {{9, "-"}})), "DOOR32.SYS line 9", "not a number"},
      {"emulation by name", Join(Take(kDoor32, 11, {{10, "ANSI"}})), "DOOR32.SYS line 10", "not a number"},
      {"node with junk", Join(Take(kDoor32, 11, {{11, "1a"}})), "DOOR32.SYS line 11", "not a number"},
      {"node too large", Join(Take(kDoor32, 11, {{11, "10000"}})), "DOOR32.SYS line 11", "out of range"},
      {"negative node", Join(Take(kDoor32, 11, {{11, "-1"}})), "DOOR32.SYS line 11", "out of range"},
  });
}

TEST(BoardDropTest, DoorSys) {
  const DropKind k = DropKind::kDoorSys;
  std::vector<std::string> padded = Take(kDoorSys, 31, {{1, "COM0:"}});
  for (std::string& l : padded) l += "        ";
  ExpectParses(k, {
      {"52-line file with an alias", Join(kDoorSys, "\r\n"), Got(k, "Rick Greer", "Stud", 126, kColour, kRemote, -1, 1)},
      {"Synchronet's 31 lines padded with blanks, local", Join(padded),
       Got(k, "Rick Greer", "Rick Greer", 126, kColour, kLocal, -1, 1)},
      {"31 lines followed by blank ones", Join(Take(kDoorSys, 31)) + std::string(21, '\n'),
       Got(k, "Rick Greer", "Rick Greer", 126, kColour, kRemote, -1, 1)},
      {"WWIV: COM0 without colon", Join(Take(kDoorSys, 52, {{1, "COM0"}, {4, "2"}})),
       Got(k, "Rick Greer", "Stud", 126, kColour, kLocal, -1, 2)},
      {"any case for port and graphics", Join(Take(kDoorSys, 31, {{1, "com0:"}, {20, "gr"}})),
       Got(k, "Rick Greer", "Rick Greer", 126, kColour, kLocal, -1, 1)},
      {"COM1: is remote, NG plain", Join(Take(kDoorSys, 31, {{20, "NG"}})),
       Got(k, "Rick Greer", "Rick Greer", 126, kPlain, kRemote, -1, 1)},
      {"7-bit is plain", Join(Take(kDoorSys, 31, {{20, "7E"}})), Got(k, "Rick Greer", "Rick Greer", 126, kPlain, kRemote, -1, 1)},
      {"ends at the minutes", Join(Take(kDoorSys, 19)), Got(k, "Rick Greer", "Rick Greer", 126, kPlain, kRemote, -1, 1)},
      {"counters capped at 32767", Join(Take(kDoorSys, 20, {{18, "32767"}, {19, "32767"}})),
       Got(k, "Rick Greer", "Rick Greer", 32767, kColour, kRemote, -1, 1)},
      {"blank node is unknown", Join(Take(kDoorSys, 20, {{4, ""}})), Got(k, "Rick Greer", "Rick Greer", 126, kColour, kRemote, -1, 0)},
  });
  ExpectRefused(k, {
      {"ends before the name", Join(Take(kDoorSys, 9)), "DOOR.SYS line 10", "missing"},
      {"blank name", Join(Take(kDoorSys, 31, {{10, ""}})), "DOOR.SYS line 10", "blank"},
      {"blank name beside an alias", Join(Take(kDoorSys, 52, {{10, ""}})), "DOOR.SYS line 10", "blank", DropName::kReal},
      {"escape in the alias", Join(Take(kDoorSys, 52, {{36, "\x1b[2J"}})), "DOOR.SYS line 36", "control", DropName::kLogin},
      {"ends before the minutes", Join(Take(kDoorSys, 18)), "DOOR.SYS line 19", "missing"},
      {"minutes with junk", Join(Take(kDoorSys, 31, {{19, "12six"}})), "DOOR.SYS line 19", "not a number"},
      {"node with junk", Join(Take(kDoorSys, 31, {{4, "one"}})), "DOOR.SYS line 4", "not a number"},
  });
}

TEST(BoardDropTest, DorInfo) {
  const DropKind k = DropKind::kDorInfo;
  ExpectParses(k, {
      {"first and last name, CRLF", Join(kDorInfo, "\r\n"), Got(k, "Jose Canseco", "Jose Canseco", 60, kColour, kRemote, -1, 0)},
      {"Synchronet's 12 upper-case lines", Join(Take(kDorInfo, 12, {{7, "JOSE"}, {8, "CANSECO"}})),
       Got(k, "JOSE CANSECO", "JOSE CANSECO", 60, kColour, kRemote, -1, 0)},
      {"alias in 7 with a blank 8", Join(Take(kDorInfo, 13, {{7, "Stud"}, {8, ""}})),
       Got(k, "Stud", "Stud", 60, kColour, kRemote, -1, 0)},
      {"blanks around a blank 8", Join(Take(kDorInfo, 13, {{7, " Stud  "}, {8, "   "}})),
       Got(k, "Stud", "Stud", 60, kColour, kRemote, -1, 0)},
      {"the rest of a name split at its first blank", Join(Take(kDorInfo, 13, {{8, "Maria Canseco"}})),
       Got(k, "Jose Maria Canseco", "Jose Maria Canseco", 60, kColour, kRemote, -1, 0)},
      {"joined name cut to 30", Join(Take(kDorInfo, 13, {{7, "Abcdefghijklmno"}, {8, "Pqrstuvwxyzabcdef"}})),
       Got(k, "Abcdefghijklmno Pqrstuvwxyzabc", "Abcdefghijklmno Pqrstuvwxyzabc", 60, kColour, kRemote, -1, 0)},
      {"COM0 is local, graphics 2 colour", Join(Take(kDorInfo, 12, {{4, "COM0"}, {10, "2"}})),
       Got(k, "Jose Canseco", "Jose Canseco", 60, kColour, kLocal, -1, 0)},
      {"graphics 0 plain", Join(Take(kDorInfo, 12, {{10, "0"}})), Got(k, "Jose Canseco", "Jose Canseco", 60, kPlain, kRemote, -1, 0)},
      {"ends at the minutes", Join(Take(kDorInfo, 12)), Got(k, "Jose Canseco", "Jose Canseco", 60, kColour, kRemote, -1, 0)},
  });
  ExpectRefused(k, {
      {"ends before the name", Join(Take(kDorInfo, 6)), "DORINFOx.DEF line 7", "missing"},
      {"both name lines blank", Join(Take(kDorInfo, 13, {{7, ""}, {8, " "}})), "DORINFOx.DEF line 7", "blank"},
      {"graphics by name", Join(Take(kDorInfo, 13, {{10, "ANSI"}})), "DORINFOx.DEF line 10", "not a number"},
      {"ends before the minutes", Join(Take(kDorInfo, 11)), "DORINFOx.DEF line 12", "missing"},
      {"minutes with junk", Join(Take(kDorInfo, 13, {{12, "60m"}})), "DORINFOx.DEF line 12", "not a number"},
  });
}

TEST(BoardDropTest, DorInfoNodeComesFromTheFileName) {
  const std::string text = Join(kDorInfo);
  const std::pair<const char*, int> cases[] = {
      {"DORINFO1.DEF", 1}, {"dorinfo9.def", 9}, {"DORINFOA.DEF", 10}, {"dorinfoa.def", 10}, {"DORINFO0.DEF", 10},
      {"DORINFOF.DEF", 15}, {"DORINFOG.DEF", 0}, {"DORINFO.DEF", 0},  {"DORINFO12.DEF", 0}, {"", 0},
  };
  for (const auto& [name, node] : cases) {
    std::optional<BoardDrop> d = ParseBoardDrop(DropKind::kDorInfo, text, name, DropName::kLogin);
    ASSERT_TRUE(d.has_value()) << name;
    EXPECT_EQ(d->node, node) << name;
  }
  // Only a DORINFO file's name says the node.
  std::optional<BoardDrop> d = ParseBoardDrop(DropKind::kDoor32Sys, Join(Take(kDoor32, 9)), "DORINFO3.DEF", DropName::kLogin);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->node, 0);
}

TEST(BoardDropTest, ChainTxt) {
  const DropKind k = DropKind::kChainTxt;
  // WWIV on Linux: LF lines, but line 20 ends CR LF.
  std::string wwiv;
  for (size_t i = 0; i < kChain.size(); ++i) wwiv += kChain[i] + (i == 19 ? "\r\n" : "\n");
  ExpectParses(k, {
      {"WWIV: LF with a CRLF line 20, padded float seconds", wwiv,
       Got(k, "Rick Greer", "Stud", 60, kColour, kRemote, -1, 0)},
      {"Synchronet's 30 lines, upper case", Join(Take(kChain, 30, {{2, "STUD"}, {3, "RICK GREER"}}), "\r\n"),
       Got(k, "RICK GREER", "STUD", 60, kColour, kRemote, -1, 0)},
      {"seconds rounded down", Join(Take(kChain, 16, {{16, "3659.999"}})),
       Got(k, "Rick Greer", "Stud", 60, kColour, kRemote, -1, 0)},
      {"under a minute is none", Join(Take(kChain, 16, {{16, "59.9"}})),
       Got(k, "Rick Greer", "Stud", 0, kColour, kRemote, -1, 0)},
      {"whole seconds, ANSI off", Join(Take(kChain, 16, {{16, "120"}, {14, "0"}})),
       Got(k, "Rick Greer", "Stud", 2, kPlain, kRemote, -1, 0)},
      {"a fraction alone", Join(Take(kChain, 16, {{16, ".5"}})), Got(k, "Rick Greer", "Stud", 0, kColour, kRemote, -1, 0)},
      {"a trailing point", Join(Take(kChain, 16, {{16, "600."}})), Got(k, "Rick Greer", "Stud", 10, kColour, kRemote, -1, 0)},
      {"negative seconds are none", Join(Take(kChain, 16, {{16, "-30.0"}})),
       Got(k, "Rick Greer", "Stud", 0, kColour, kRemote, -1, 0)},
      {"hours and hours are capped", Join(Take(kChain, 16, {{16, "9999999.0"}})),
       Got(k, "Rick Greer", "Stud", 32767, kColour, kRemote, -1, 0)},
      {"local caller, no alias", Join(Take(kChain, 16, {{2, ""}, {15, "0"}})),
       Got(k, "Rick Greer", kRefused, 60, kColour, kLocal, -1, 0)},
      {"ANSI other than 1 is plain", Join(Take(kChain, 16, {{14, "2"}})),
       Got(k, "Rick Greer", "Stud", 60, kPlain, kRemote, -1, 0)},
      {"ANSI and remote lines blank", Join(Take(kChain, 16, {{14, ""}, {15, ""}})),
       Got(k, "Rick Greer", "Stud", 60, kPlain, kRemote, -1, 0)},
  });
  ExpectRefused(k, {
      {"ends before the name", Join(Take(kChain, 2)), "CHAIN.TXT line 3", "missing", DropName::kReal},
      {"ends before the alias", Join(Take(kChain, 1)), "CHAIN.TXT line 2", "missing", DropName::kLogin},
      {"blank name", Join(Take(kChain, 32, {{3, ""}})), "CHAIN.TXT line 3", "blank", DropName::kReal},
      {"blank alias", Join(Take(kChain, 32, {{2, ""}})), "CHAIN.TXT line 2", "blank", DropName::kLogin},
      {"ends before the seconds", Join(Take(kChain, 15)), "CHAIN.TXT line 16", "missing"},
      {"seconds with a unit", Join(Take(kChain, 32, {{16, "3600 s"}})), "CHAIN.TXT line 16", "not a number"},
      {"seconds with two points", Join(Take(kChain, 32, {{16, "36.00.0"}})), "CHAIN.TXT line 16", "not a number"},
      {"seconds in exponent form", Join(Take(kChain, 32, {{16, "3.6e3"}})), "CHAIN.TXT line 16", "not a number"},
      {"a lone point", Join(Take(kChain, 32, {{16, "."}})), "CHAIN.TXT line 16", "not a number"},
      {"letters before the point", Join(Take(kChain, 32, {{16, "x.5"}})), "CHAIN.TXT line 16", "not a number"},
      {"ANSI flag by name", Join(Take(kChain, 32, {{14, "yes"}})), "CHAIN.TXT line 14", "not a number"},
      {"remote flag with junk", Join(Take(kChain, 32, {{15, "1!"}})), "CHAIN.TXT line 15", "not a number"},
  });
}

// A board that leaves one name out, or writes junk in it, still starts the
// door keyed on the other: only the lines of the name asked for are read.
TEST(BoardDropTest, OnlyTheChosenNamesLinesAreRead) {
  struct Case {
    const char* name;
    DropKind kind;
    std::string text;
    DropName key;
    const char* want;
  };
  const Case cases[] = {
      {"DOOR32.SYS, no real name given at sign-up", DropKind::kDoor32Sys, Join(Take(kDoor32, 11, {{6, ""}})),
       DropName::kLogin, "g00r00"},
      {"DOOR32.SYS, an escape in the real name", DropKind::kDoor32Sys, Join(Take(kDoor32, 11, {{6, "\x1b[2J"}})),
       DropName::kLogin, "g00r00"},
      {"DOOR32.SYS, an escape in the login name", DropKind::kDoor32Sys, Join(Take(kDoor32, 11, {{7, "\x1b[2J"}})),
       DropName::kReal, "James Coyle"},
      {"DOOR.SYS, 52 lines, blank line 10", DropKind::kDoorSys, Join(Take(kDoorSys, 52, {{10, ""}})),
       DropName::kLogin, "Stud"},
      {"DOOR.SYS, an escape in the alias", DropKind::kDoorSys, Join(Take(kDoorSys, 52, {{36, "\x1b"}})),
       DropName::kReal, "Rick Greer"},
      {"CHAIN.TXT, blank real name", DropKind::kChainTxt, Join(Take(kChain, 32, {{3, ""}})), DropName::kLogin,
       "Stud"},
      {"CHAIN.TXT, blank alias", DropKind::kChainTxt, Join(Take(kChain, 32, {{2, ""}})), DropName::kReal,
       "Rick Greer"},
  };
  for (const Case& c : cases) {
    std::string error;
    std::optional<BoardDrop> d = ParseBoardDrop(c.kind, c.text, "", c.key, &error);
    ASSERT_TRUE(d.has_value()) << c.name << ": " << error;
    EXPECT_EQ(d->name, c.want) << c.name;
  }
}

// Junk of every sort is refused or read within the promised bounds, never
// a crash or a runaway.
TEST(BoardDropTest, JunkIsRefusedOrBounded) {
  std::vector<std::string> junk = {
      std::string(100000, '\0'),
      std::string(1 << 20, 'x'),
      std::string(200000, '\n'),
      std::string(200000, '\r'),
      "\xEF\xBB",
      "\xEF\xBB\xBF",
      Join(std::vector<std::string>(60, std::string(5000, '9'))),
      Join(std::vector<std::string>(60, std::string("\0\xff\x1b", 3))),
  };
  uint32_t seed = 12345;
  for (int n = 0; n < 200; ++n) {
    std::string s;
    size_t len = seed % 400;
    for (size_t i = 0; i < len; ++i) {
      seed = seed * 1103515245u + 12345u;
      // Mostly digits, blanks and line ends, so some files get far.
      const char pool[] = "0123456789 \t\r\n\n\n\n-.abcGR\x00\xff";
      s += pool[(seed >> 16) % (sizeof pool - 1)];
    }
    junk.push_back(s);
  }
  for (DropKind kind : {DropKind::kDoor32Sys, DropKind::kDoorSys, DropKind::kDorInfo, DropKind::kChainTxt}) {
    for (const std::string& text : junk) {
      std::string error;
      std::optional<BoardDrop> d =
          ParseBoardDrop(kind, text, "DORINFOZZ.DEF", text.size() % 2 ? DropName::kLogin : DropName::kReal, &error);
      if (d) {
        EXPECT_FALSE(d->name.empty());
        EXPECT_LE(d->name.size(), 30u);
        EXPECT_GE(d->minutes, 0);
        EXPECT_TRUE(d->handle >= -1 && d->node >= 0 && d->node <= 9999) << *d;
      } else {
        EXPECT_EQ(error.rfind(DropKindName(kind), 0), 0u) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_LT(error.size(), 200u) << error;
      }
    }
  }
}

TEST(BoardDropTest, KindOfFileName) {
  const std::pair<const char*, std::optional<DropKind>> cases[] = {
      {"DOOR32.SYS", DropKind::kDoor32Sys}, {"door32.sys", DropKind::kDoor32Sys}, {"Door.Sys", DropKind::kDoorSys},
      {"DORINFO1.DEF", DropKind::kDorInfo}, {"dorinfoA.def", DropKind::kDorInfo}, {"DORINFO.DEF", DropKind::kDorInfo},
      {"chain.txt", DropKind::kChainTxt},   {"DOOR32.SYS.bak", std::nullopt},     {"xDOOR.SYS", std::nullopt},
      {"DOOR.SY", std::nullopt},            {"DORINFO1.DE", std::nullopt},        {"DORINFO1", std::nullopt},
      {"INFO1.DEF", std::nullopt},          {"", std::nullopt},
  };
  for (const auto& [name, kind] : cases) EXPECT_EQ(DropKindOfName(name), kind) << name;
}

class FindBoardDropFileTest : public ::testing::Test {
 protected:
  void Write(const std::string& name, const std::string& text = "x\n") {
    WriteBytesOf(dir.File(name), text);
  }
  static void WriteBytesOf(const std::string& path, const std::string& text) {
    testing::WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
  }
  TempDir dir;
};

TEST_F(FindBoardDropFileTest, FolderPicksByKindThenName) {
  struct Case {
    std::vector<const char*> files;
    const char* found;
    DropKind kind;
  };
  const Case cases[] = {
      {{"door32.sys"}, "door32.sys", DropKind::kDoor32Sys},
      {{"CHAIN.TXT", "dorinfo1.def", "DOOR.SYS", "Door32.Sys"}, "Door32.Sys", DropKind::kDoor32Sys},
      {{"chain.txt", "DORINFO1.DEF", "door.sys"}, "door.sys", DropKind::kDoorSys},
      {{"CHAIN.TXT", "dorinfoA.def"}, "dorinfoA.def", DropKind::kDorInfo},
      {{"chain.txt", "notes.txt", "DOOR.SYS.old"}, "chain.txt", DropKind::kChainTxt},
      // Made in both orders, so the folder's own order cannot decide.
      {{"DORINFO2.DEF", "dorinfoA.def", "DORINFO1.DEF"}, "DORINFO1.DEF", DropKind::kDorInfo},
      {{"DORINFO1.DEF", "dorinfoA.def", "DORINFO2.DEF"}, "DORINFO1.DEF", DropKind::kDorInfo},
      {{"door.sys", "DOOR.SYS"}, "DOOR.SYS", DropKind::kDoorSys},
      {{"DOOR.SYS", "door.sys"}, "DOOR.SYS", DropKind::kDoorSys},
  };
  for (const Case& c : cases) {
    TempDir folder;
    for (const char* f : c.files) WriteBytesOf(folder.File(f), "x\n");
    std::string error;
    std::optional<FoundDrop> got = FindBoardDropFile(folder.path(), &error);
    ASSERT_TRUE(got.has_value()) << c.found << ": " << error;
    EXPECT_EQ(*got, (FoundDrop{folder.File(c.found), c.kind})) << c.found;
    // A slash after the folder changes nothing.
    EXPECT_EQ(FindBoardDropFile(folder.path() + "/"), got) << c.found;
  }
}

TEST_F(FindBoardDropFileTest, OnlyRegularFilesCount) {
  ASSERT_EQ(mkdir(dir.File("DOOR32.SYS").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(dir.File("door.sys").c_str(), 0644), 0);
  std::string error;
  EXPECT_FALSE(FindBoardDropFile(dir.path(), &error).has_value());
  EXPECT_NE(error.find("no DOOR32.SYS"), std::string::npos) << error;
  EXPECT_NE(error.find(dir.path()), std::string::npos) << error;

  // A link to a drop file elsewhere is one; a dangling link is not.
  ASSERT_EQ(symlink("/nonexistent/chain.txt", dir.File("CHAIN.TXT").c_str()), 0);
  EXPECT_FALSE(FindBoardDropFile(dir.path()).has_value());
  TempDir other;
  WriteBytesOf(other.File("real.txt"), "x\n");
  ASSERT_EQ(symlink(other.File("real.txt").c_str(), dir.File("DORINFO1.DEF").c_str()), 0);
  EXPECT_EQ(FindBoardDropFile(dir.path()), (FoundDrop{dir.File("DORINFO1.DEF"), DropKind::kDorInfo}));
}

TEST_F(FindBoardDropFileTest, PathToTheFileItself) {
  Write("dorinfoA.def");
  Write("Door.Sys");
  Write("notes.txt");
  EXPECT_EQ(FindBoardDropFile(dir.File("dorinfoA.def")), (FoundDrop{dir.File("dorinfoA.def"), DropKind::kDorInfo}));
  EXPECT_EQ(FindBoardDropFile(dir.File("Door.Sys")), (FoundDrop{dir.File("Door.Sys"), DropKind::kDoorSys}));

  struct Bad {
    std::string path;
    const char* errorHas;
  };
  ASSERT_EQ(mkfifo(dir.File("DOOR32.SYS").c_str(), 0644), 0);
  const Bad bad[] = {
      {dir.File("notes.txt"), "not named DOOR32.SYS"},
      {dir.File("chain.txt"), "no such file"},
      {dir.File("DOOR32.SYS"), "not a file or folder"},
      {"", "no drop file"},
  };
  for (const Bad& b : bad) {
    std::string error;
    EXPECT_FALSE(FindBoardDropFile(b.path, &error).has_value()) << b.path;
    EXPECT_NE(error.find(b.errorHas), std::string::npos) << b.path << ": " << error;
  }
}

TEST_F(FindBoardDropFileTest, RelativePathComesBackFull) {
  std::filesystem::path rel = std::filesystem::relative(dir.path());
  Write("CHAIN.TXT");
  std::optional<FoundDrop> got = FindBoardDropFile(rel.string());
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(std::filesystem::path(got->path).is_absolute()) << got->path;
  EXPECT_TRUE(std::filesystem::equivalent(got->path, dir.File("CHAIN.TXT"))) << got->path;
}

TEST_F(FindBoardDropFileTest, LoadReadsWhatItFinds) {
  Write("dorinfoB.def", Join(Take(kDorInfo, 12, {{4, "COM0"}})));
  std::string error;
  std::optional<BoardDrop> d = LoadBoardDrop(dir.path(), DropName::kLogin, &error);
  ASSERT_TRUE(d.has_value()) << error;
  EXPECT_EQ(*d, Got(DropKind::kDorInfo, "Jose Canseco", "", 60, kColour, kLocal, -1, 11).real);

  // The name asked for is the one read.
  Write("door32.sys", Join(Take(kDoor32, 11, {{6, ""}})));
  d = LoadBoardDrop(dir.path(), DropName::kLogin, &error);
  ASSERT_TRUE(d.has_value()) << error;
  EXPECT_EQ(d->name, "g00r00");
  EXPECT_FALSE(LoadBoardDrop(dir.path(), DropName::kReal, &error).has_value());
  EXPECT_NE(error.find("DOOR32.SYS line 6 (real name): blank"), std::string::npos) << error;

  Write("door32.sys", Join(Take(kDoor32, 8)));
  EXPECT_FALSE(LoadBoardDrop(dir.path(), DropName::kLogin, &error).has_value());
  EXPECT_NE(error.find("DOOR32.SYS line 9"), std::string::npos) << error;

  Write("door32.sys", std::string(100 * 1024, '1'));
  EXPECT_FALSE(LoadBoardDrop(dir.path(), DropName::kLogin, &error).has_value());
  EXPECT_NE(error.find("too large"), std::string::npos) << error;
  EXPECT_NE(error.find(dir.File("door32.sys")), std::string::npos) << error;

  EXPECT_FALSE(LoadBoardDrop(dir.File("missing"), DropName::kLogin, &error).has_value());
  EXPECT_NE(error.find("no such file"), std::string::npos) << error;
}

}  // namespace
}  // namespace gravlok
