#include "door/door_args.h"

#include <algorithm>
#include <string_view>

#include "door/quoted.h"

namespace gravlok {

namespace {

enum class Opt {
  kDropPath, kDir, kNode, kSocket, kConnect, kTelnet, kAlias, kRealName, kUtf8, kOneVisit, kHelp, kVersion
};

struct OptionName {
  const char* name;  // lower case, without its dashes
  Opt opt;
  bool takesValue;
};

constexpr OptionName kOptions[] = {
    {"d", Opt::kDropPath, true}, {"dropfile", Opt::kDropPath, true}, {"dir", Opt::kDir, true},
    {"n", Opt::kNode, true},     {"node", Opt::kNode, true},         {"s", Opt::kSocket, true},
    {"socket", Opt::kSocket, true}, {"connect", Opt::kConnect, true}, {"telnet", Opt::kTelnet, true},
    {"alias", Opt::kAlias, false},  {"real-name", Opt::kRealName, false}, {"utf8", Opt::kUtf8, false},
    {"one-visit", Opt::kOneVisit, false},
    {"h", Opt::kHelp, false},       {"help", Opt::kHelp, false},        {"version", Opt::kVersion, false},
};

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

const OptionName* Find(std::string_view name) {
  std::string lower = Lower(name);
  for (const OptionName& o : kOptions) {
    if (lower == o.name) return &o;
  }
  return nullptr;
}

// Plain decimal digits in lo..hi: no sign, blanks or other base, so that a
// typo is reported rather than read as some other number.
std::optional<int> Number(std::string_view s, int lo, int hi) {
  if (s.empty() || s.size() > 9) return std::nullopt;
  int n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n < lo || n > hi) return std::nullopt;
  return n;
}

bool LooksLikeOption(std::string_view s) { return s.size() > 1 && s.front() == '-'; }

// HOST:PORT, the host an IPv6 literal in brackets ("[::1]:2323"), so that
// the port is never taken from the address itself.
std::optional<ConnectAddress> Address(std::string_view s) {
  ConnectAddress a;
  std::string_view rest;
  if (!s.empty() && s.front() == '[') {
    size_t close = s.find(']');
    if (close == std::string_view::npos || close == 1) return std::nullopt;
    a.host = std::string(s.substr(1, close - 1));
    rest = s.substr(close + 1);
    if (rest.empty() || rest.front() != ':') return std::nullopt;
    rest.remove_prefix(1);
  } else {
    size_t colon = s.find(':');
    if (colon == std::string_view::npos || colon == 0 || s.find(':', colon + 1) != std::string_view::npos) {
      return std::nullopt;
    }
    a.host = std::string(s.substr(0, colon));
    rest = s.substr(colon + 1);
  }
  for (char c : a.host) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= ' ' || u == 127 || c == '[' || c == ']') return std::nullopt;
  }
  std::optional<int> port = Number(rest, 1, 65535);
  if (!port) return std::nullopt;
  a.port = std::to_string(*port);
  return a;
}

}  // namespace

std::optional<DoorArgs> ParseDoorArgs(const std::vector<std::string>& args, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<DoorArgs> {
    if (error) *error = "gravlok: " + why + " (try --help)";
    return std::nullopt;
  };
  DoorArgs out;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (!LooksLikeOption(arg)) return fail("unexpected argument " + Quoted(arg));
    std::string_view body = arg.substr(arg.compare(0, 2, "--") == 0 ? 2 : 1);
    size_t eq = body.find('=');
    std::string_view written = arg.substr(0, arg.size() - body.size() + std::min(eq, body.size()));
    const OptionName* option = Find(body.substr(0, eq));
    if (!option) return fail("unknown option " + Quoted(written));

    std::string_view value;
    if (eq != std::string_view::npos) {
      if (!option->takesValue) return fail("option " + Quoted(written) + " takes no value");
      value = body.substr(eq + 1);
    } else if (option->takesValue) {
      if (i + 1 == args.size() || LooksLikeOption(args[i + 1])) {
        return fail("option " + Quoted(written) + " needs a value");
      }
      value = args[++i];
    }
    if (option->takesValue && value.empty()) return fail("option " + Quoted(written) + " needs a value");

    switch (option->opt) {
      case Opt::kDropPath: out.dropPath = std::string(value); break;
      case Opt::kDir: out.dir = std::string(value); break;
      case Opt::kNode:
        out.node = Number(value, 1, 9999);
        if (!out.node) return fail("option " + Quoted(written) + " wants a node 1..9999, not " + Quoted(value));
        break;
      case Opt::kSocket:
        out.socketFd = Number(value, 0, 65535);
        if (!out.socketFd) {
          return fail("option " + Quoted(written) + " wants a descriptor 0..65535, not " + Quoted(value));
        }
        break;
      case Opt::kConnect:
        out.connect = Address(value);
        if (!out.connect) {
          return fail("option " + Quoted(written) + " wants HOST:PORT ([ADDRESS]:PORT for IPv6), not " +
                      Quoted(value));
        }
        break;
      case Opt::kTelnet: {
        std::string v = Lower(value);
        if (v != "on" && v != "off") {
          return fail("option " + Quoted(written) + " wants on or off, not " + Quoted(value));
        }
        out.telnet = v == "on";
        break;
      }
      case Opt::kAlias: out.alias = true; break;
      case Opt::kRealName: out.realName = true; break;
      case Opt::kUtf8: out.utf8 = true; break;
      case Opt::kOneVisit: out.oneVisit = true; break;
      case Opt::kHelp: out.help = true; break;
      case Opt::kVersion: out.version = true; break;
    }
  }
  if (out.socketFd && out.connect) return fail("options -s and --connect name two lines; give one");
  if (out.alias && out.realName) return fail("options --alias and --real-name name two names; give one");
  return out;
}

std::string ConnectAddress::Written() const {
  return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
}

const char* DoorUsageText() {
  return "Usage: gravlok [options]\n"
         "  -d, --dropfile PATH  the board's drop file (DOOR32.SYS, DOOR.SYS,\n"
         "                       DORINFOx.DEF, CHAIN.TXT) or the folder holding it\n"
         "      --dir DIR        the game folder\n"
         "  -n, --node N         this node's number, 1..9999\n"
         "  -s, --socket FD      the caller's connected socket, 0..65535\n"
         "      --connect HOST:PORT\n"
         "                       connect to the board there and play over that\n"
         "                       socket ([ADDRESS]:PORT for IPv6)\n"
         "      --telnet on|off  whether the caller's socket speaks telnet\n"
         "                       (default on for -s, off for --connect)\n"
         "      --real-name      key the player on the drop file's real name,\n"
         "                       not the caller's login name\n"
         "      --alias          key the player on the login name (the default)\n"
         "      --utf8           the caller's terminal takes UTF-8: the game's CP437\n"
         "                       goes out as UTF-8 and typed UTF-8 comes back as CP437\n"
         "      --one-visit      one visit at a time: the world is kept for the\n"
         "                       whole visit and callers on other nodes wait\n"
         "  -h, --help           show this text\n"
         "      --version        show the version\n"
         "Options may be written in any case, with - or --, and a value as\n"
         "--option=VALUE as well; a value starting with - needs the = form.\n";
}

}  // namespace gravlok
