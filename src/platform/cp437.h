// IBM PC code page 437, the character set of the game's texts, and its
// Unicode forms: one table for the local console and the caller's line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gravlok {

// The Unicode code point of a CP437 byte (0 shows as a blank). The control
// range has its glyphs too.
char32_t Cp437CodePoint(uint8_t c);
// Appends the UTF-8 form of a code point (every CP437 glyph is in the
// Basic Multilingual Plane, but a character a sysop types need not be).
void AppendUtf8(std::string& out, char32_t cp);
// Appends the UTF-8 form of a CP437 byte.
inline void AppendCp437Utf8(std::string& out, uint8_t c) { AppendUtf8(out, Cp437CodePoint(c)); }
// The byte 128-255 whose glyph is cp; nothing when there is none. The lower
// half is left out: its glyphs stand on bytes that are controls or ASCII.
std::optional<uint8_t> Cp437HighByte(char32_t cp);
// The CP437 bytes of a UTF-8 text: ASCII as it is, every other character
// as its byte 128-255. Nothing when the text is not UTF-8 (*lacking is then
// 0) or holds a character CP437 has no byte for (*lacking names it).
std::optional<std::string> Cp437FromUtf8(std::string_view text, char32_t* lacking = nullptr);

}  // namespace gravlok
