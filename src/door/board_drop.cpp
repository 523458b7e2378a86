#include "door/board_drop.h"

#include "platform/settings_text.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>
#include <vector>

#include "door/quoted.h"

namespace gravlok {

namespace {

// The longest of the formats has 52 lines; what follows is never read.
constexpr int kMaxLines = 64;
// Real drop files are a few hundred bytes; a bigger one is not a drop file.
constexpr size_t kMaxFileBytes = 64 * 1024;
constexpr long long kMaxNode = 9999;
// Saturating instead of overflowing keeps a run of digits a number, so the
// minutes clamp and the range checks see it as too big rather than as junk.
constexpr long long kSaturate = 1'000'000'000'000LL;

bool Blank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && Blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && Blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal with an optional sign, blanks around allowed (boards pad).
std::optional<long long> WholeNumber(std::string_view s) {
  s = Trim(s);
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  long long n = 0;
  for (char c : s) {
    if (!IsDigit(c)) return std::nullopt;
    n = std::min(kSaturate, n * 10 + (c - '0'));
  }
  return negative ? -n : n;
}

// Seconds as CHAIN.TXT writes them ("  3600.000"): the whole seconds, the
// fraction dropped, since the minutes are rounded down anyway.
std::optional<long long> Seconds(std::string_view s) {
  s = Trim(s);
  size_t dot = s.find('.');
  std::string_view whole = s.substr(0, dot);
  if (dot != std::string_view::npos) {
    std::string_view fraction = s.substr(dot + 1);
    if (!std::all_of(fraction.begin(), fraction.end(), IsDigit)) return std::nullopt;
    // ".5" and "-.5" are under a second.
    if (whole.empty() || whole == "-" || whole == "+") {
      if (fraction.empty()) return std::nullopt;
      return 0;
    }
  }
  return WholeNumber(whole);
}

bool ValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
    }
    i += len;
  }
  return true;
}

// Cuts to kMaxDropNameLength bytes, but never inside a UTF-8 sequence when
// the name is UTF-8; other names (CP437) are a byte a letter, cut anywhere.
std::string CutName(std::string_view s) {
  if (s.size() <= static_cast<size_t>(kMaxDropNameLength)) return std::string(s);
  size_t cut = static_cast<size_t>(kMaxDropNameLength);
  if (ValidUtf8(s)) {
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) >> 6) == 0x2) --cut;
  }
  return std::string(Trim(s.substr(0, cut)));
}

struct Field {
  int line;
  const char* what;
};

// The file's lines with their ends stripped. Every getter records the first
// fault and returns a stand-in, so a parse reads straight through and looks
// at ok() once.
class DropLines {
 public:
  DropLines(DropKind kind, std::string_view text) : kind_(kind) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    // Old CR-only files have no LF at all; otherwise a CR is part of a line
    // end and stripped below.
    char end = text.find('\n') == std::string_view::npos ? '\r' : '\n';
    size_t at = 0;
    while (at < text.size() && lines_.size() < static_cast<size_t>(kMaxLines)) {
      size_t stop = text.find(end, at);
      if (stop == std::string_view::npos) stop = text.size();
      std::string_view line = text.substr(at, stop - at);
      while (!line.empty() && (line.back() == '\r' || Blank(line.back()))) line.remove_suffix(1);
      lines_.push_back(line);
      at = stop + 1;
    }
  }

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // The line, or nothing when the file ends before it.
  std::optional<std::string_view> Line(int n) const {
    if (n < 1 || static_cast<size_t>(n) > lines_.size()) return std::nullopt;
    return lines_[static_cast<size_t>(n - 1)];
  }

  // A line that must be there and not blank; trimmed.
  std::string_view Needed(Field f) {
    std::optional<std::string_view> line = Line(f.line);
    if (!line) {
      Fail(f, "missing (the file has " + std::to_string(lines_.size()) + " lines)");
      return {};
    }
    if (Trim(*line).empty()) Fail(f, "blank");
    return Trim(*line);
  }

  // A line that may be missing or blank; trimmed, empty then.
  std::string_view Optional(Field f) const { return Trim(Line(f.line).value_or(std::string_view())); }

  // A whole number in lo..hi; fallback when the line is optional and
  // missing or blank.
  long long Whole(Field f, bool needed, long long lo, long long hi, long long fallback) {
    std::string_view s = needed ? Needed(f) : Optional(f);
    if (s.empty()) return fallback;
    std::optional<long long> n = WholeNumber(s);
    if (!n) {
      Fail(f, "not a number: " + Quoted(s));
      return fallback;
    }
    if (*n < lo || *n > hi) {
      Fail(f, "out of range " + std::to_string(lo) + ".." + std::to_string(hi) + ": " + Quoted(s));
      return fallback;
    }
    return *n;
  }

  int16_t Minutes(Field f) { return ClampMinutes(Whole(f, true, -kSaturate, kSaturate, 0)); }

  int16_t MinutesFromSeconds(Field f) {
    std::string_view s = Needed(f);
    if (s.empty()) return 0;
    std::optional<long long> secs = Seconds(s);
    if (!secs) {
      Fail(f, "not a number of seconds: " + Quoted(s));
      return 0;
    }
    // Rounded down; negative time left is none.
    return ClampMinutes(*secs < 0 ? 0 : *secs / 60);
  }

  // A name as the board wrote it, cut to the length the game keeps.
  std::string Name(Field f, std::string_view s) {
    for (char c : s) {
      unsigned char u = static_cast<unsigned char>(c);
      if (u < 32 || u == 127) {
        Fail(f, "control character in " + Quoted(s));
        return {};
      }
    }
    return CutName(s);
  }

  void Fail(Field f, const std::string& why) {
    if (!ok()) return;
    error_ = std::string(DropKindName(kind_)) + " line " + std::to_string(f.line) + " (" + f.what + "): " + why;
  }

 private:
  static int16_t ClampMinutes(long long m) { return static_cast<int16_t>(std::clamp<long long>(m, 0, INT16_MAX)); }

  DropKind kind_;
  std::vector<std::string_view> lines_;
  std::string error_;
};

bool LocalPort(std::string_view port) {
  std::string p = Upper(port);
  return p == "COM0" || p == "COM0:";
}

void ReadDoor32Sys(DropLines& in, DropName key, BoardDrop& d) {
  // Lines 1 and 2 are kept as written: boards disagree on what they mean
  // (a telnet caller marked local, handle 0 for a pty), and only the caller
  // can look at the descriptor itself.
  d.local = in.Whole({1, "comm type"}, true, -kSaturate, kSaturate, 0) == 0;
  d.handle = static_cast<int>(in.Whole({2, "comm handle"}, false, -1, INT_MAX, -1));
  Field name = key == DropName::kLogin ? Field{7, "login name"} : Field{6, "real name"};
  d.name = in.Name(name, in.Needed(name));
  // Minutes, as the format has it; WWIV writes seconds here and its
  // callers get the larger figure (cut to 32767).
  d.minutes = in.Minutes({9, "minutes left"});
  d.colour = in.Whole({10, "emulation"}, false, -kSaturate, kSaturate, 0) >= 1;
  d.node = static_cast<int>(in.Whole({11, "node"}, false, 0, kMaxNode, 0));
}

void ReadDoorSys(DropLines& in, DropName key, BoardDrop& d) {
  d.local = LocalPort(in.Optional({1, "port"}));
  d.node = static_cast<int>(in.Whole({4, "node"}, false, 0, kMaxNode, 0));
  // Only the 52-line file has the alias; boards writing the 31-line one
  // put the name the caller signs on with in line 10.
  Field alias{36, "alias"};
  if (key == DropName::kLogin) d.name = in.Name(alias, in.Optional(alias));
  Field name{10, "user name"};
  if (d.name.empty()) d.name = in.Name(name, in.Needed(name));
  d.minutes = in.Minutes({19, "minutes left"});
  d.colour = Upper(in.Optional({20, "graphics"})) == "GR";
}

void ReadDorInfo(DropLines& in, BoardDrop& d) {
  d.local = LocalPort(in.Optional({4, "port"}));
  // The name split at its first blank; boards writing an alias leave line
  // 8 blank.
  Field first{7, "user first name"};
  Field last{8, "user last name"};
  std::string_view a = in.Optional(first);
  std::string_view b = in.Optional(last);
  if (a.empty() && b.empty()) {
    in.Fail(first, in.Line(first.line) ? "blank, and line 8 too" : "missing");
  } else {
    std::string joined = std::string(a) + (a.empty() || b.empty() ? "" : " ") + std::string(b);
    d.name = in.Name(a.empty() ? last : first, joined);
  }
  d.colour = in.Whole({10, "graphics"}, false, -kSaturate, kSaturate, 0) != 0;
  d.minutes = in.Minutes({12, "minutes left"});
}

void ReadChainTxt(DropLines& in, DropName key, BoardDrop& d) {
  Field name = key == DropName::kLogin ? Field{2, "alias"} : Field{3, "user name"};
  d.name = in.Name(name, in.Needed(name));
  d.colour = in.Whole({14, "ANSI"}, false, -kSaturate, kSaturate, 0) == 1;
  d.local = in.Whole({15, "remote"}, false, -kSaturate, kSaturate, 1) == 0;
  d.minutes = in.MinutesFromSeconds({16, "seconds left"});
}

// The hex digit of DORINFOx.DEF; 0 stands for node 10 on some boards.
int DorInfoNode(std::string_view fileName) {
  std::string name = Upper(fileName);
  if (name.size() != 12 || DropKindOfName(name) != DropKind::kDorInfo) return 0;
  char x = name[7];
  if (x == '0') return 10;
  if (x >= '1' && x <= '9') return x - '0';
  if (x >= 'A' && x <= 'F') return x - 'A' + 10;
  return 0;
}

template <typename T>
std::optional<T> Failed(std::string* error, const std::string& why) {
  if (error) *error = why;
  return std::nullopt;
}

}  // namespace

const char* DropKindName(DropKind kind) {
  switch (kind) {
    case DropKind::kDoor32Sys: return "DOOR32.SYS";
    case DropKind::kDoorSys: return "DOOR.SYS";
    case DropKind::kDorInfo: return "DORINFOx.DEF";
    case DropKind::kChainTxt: return "CHAIN.TXT";
  }
  return "drop file";
}

std::optional<DropKind> DropKindOfName(std::string_view fileName) {
  std::string name = Upper(fileName);
  if (name == "DOOR32.SYS") return DropKind::kDoor32Sys;
  if (name == "DOOR.SYS") return DropKind::kDoorSys;
  if (name == "CHAIN.TXT") return DropKind::kChainTxt;
  if (name.size() >= 11 && name.compare(0, 7, "DORINFO") == 0 && name.compare(name.size() - 4, 4, ".DEF") == 0) {
    return DropKind::kDorInfo;
  }
  return std::nullopt;
}

std::optional<BoardDrop> ParseBoardDrop(DropKind kind, std::string_view text, std::string_view fileName,
                                        DropName name, std::string* error) {
  DropLines in(kind, text);
  BoardDrop d;
  d.kind = kind;
  switch (kind) {
    case DropKind::kDoor32Sys: ReadDoor32Sys(in, name, d); break;
    case DropKind::kDoorSys: ReadDoorSys(in, name, d); break;
    case DropKind::kDorInfo:
      ReadDorInfo(in, d);
      d.node = DorInfoNode(fileName);
      break;
    case DropKind::kChainTxt: ReadChainTxt(in, name, d); break;
  }
  if (!in.ok()) return Failed<BoardDrop>(error, in.error());
  return d;
}

// The last part of a path.
std::string FileNameOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<FoundDrop> FindBoardDropFile(const std::string& path, std::string* error, FileSystem& files) {
  if (path.empty()) return Failed<FoundDrop>(error, "no drop file or folder given");
  FileLook look = files.Look(path);
  if (look.kind == FileKind::kNone && look.err == 0) {
    return Failed<FoundDrop>(error, "drop file " + path + ": no such file or folder");
  }
  if (look.err != 0) return Failed<FoundDrop>(error, "drop file " + path + ": " + std::generic_category().message(look.err));
  const std::string where = AbsolutePath(path);

  if (look.kind == FileKind::kFile) {
    std::optional<DropKind> kind = DropKindOfName(FileNameOf(where));
    if (!kind) {
      return Failed<FoundDrop>(error, "drop file " + path +
                                          ": not named DOOR32.SYS, DOOR.SYS, DORINFOx.DEF or CHAIN.TXT");
    }
    return FoundDrop{where, *kind};
  }
  if (look.kind != FileKind::kFolder) return Failed<FoundDrop>(error, "drop file " + path + ": not a file or folder");

  std::optional<FoundDrop> best;
  std::string bestName;
  std::vector<std::string> names;
  if (int err = files.List(where, &names); err != 0) {
    return Failed<FoundDrop>(error, "drop folder " + path + ": " + std::generic_category().message(err));
  }
  for (const std::string& name : names) {
    std::optional<DropKind> kind = DropKindOfName(name);
    if (!kind) continue;
    const std::string file = where.empty() || where.back() == '/' ? where + name : where + "/" + name;
    if (files.Look(file).kind != FileKind::kFile) continue;
    if (!best || *kind < best->kind || (*kind == best->kind && name < bestName)) {
      best = FoundDrop{file, *kind};
      bestName = name;
    }
  }
  if (!best) {
    return Failed<FoundDrop>(error,
                             "drop folder " + path + ": no DOOR32.SYS, DOOR.SYS, DORINFOx.DEF or CHAIN.TXT in it");
  }
  return best;
}

std::optional<BoardDrop> LoadBoardDrop(const std::string& path, DropName key, std::string* error, FileSystem& files) {
  std::optional<FoundDrop> found = FindBoardDropFile(path, error, files);
  if (!found) return std::nullopt;
  auto fail = [&](const std::string& why) { return Failed<BoardDrop>(error, found->path + ": " + why); };
  // Read without waiting, so that a FIFO put in its place since the look
  // cannot hold up the door.
  std::string why;
  std::optional<std::string> text = ReadSmallFile(files, found->path, kMaxFileBytes, &why);
  if (!text) return fail(why == "file too large" ? "too large for a drop file" : why);
  return ParseBoardDrop(found->kind, *text, FileNameOf(found->path), key, error);
}

}  // namespace gravlok
