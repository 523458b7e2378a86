// Copies of a line's worth of bytes, inline and sixteen at a time where the
// machine can (the last sixteen overlapping what went before): the terminal
// routines copy every line twice, into the local screen and into the
// caller's line, where a call of memcpy would cost as much as the copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace gravlok {

#if defined(__SSE2__)
// v with a zero in each byte that was below 14, where the screen's controls
// all are, and nowhere else (13 taken off, saturating).
inline __m128i ZeroWhereLow(__m128i v) { return _mm_subs_epu8(v, _mm_set1_epi8(13)); }
#endif

namespace detail {
// The sixteen-byte pieces of n >= 16 bytes, the last one overlapping what
// went before: a line of a screen's width with no loop.
template <typename Chunk>
inline void EachChunk(size_t n, Chunk chunk) {
  if (n > 64) {
    for (size_t i = 0; i + 16 <= n; i += 16) chunk(i);
  } else {
    chunk(0);
    if (n > 32) chunk(16);
    if (n > 48) chunk(32);
  }
  chunk(n - 16);
}
}  // namespace detail

inline void CopyLine(char* to, const char* from, size_t n) {
#if defined(__SSE2__)
  if (n >= 16) {
    detail::EachChunk(n, [&](size_t at) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at)));
    });
    return;
  }
#endif
  // A short line the same way, eight bytes at a time; no call either.
  if (n >= 8 && n <= 16) {
    uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + n - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + n - 8, &tail, 8);
    return;
  }
  for (size_t i = 0; i < n; ++i) to[i] = from[i];
}

// CopyLine, saying whether any byte is below 14 (where the screen's
// controls all are); with no early way out, so it costs the same for every
// line of one length.
inline bool CopyLineLookingForLow(char* to, const char* from, size_t n) {
#if defined(__SSE2__)
  if (n >= 16) {
    // The least of the pieces' bytes, each made zero where it was low.
    __m128i least = _mm_set1_epi8(-1);
    auto chunk = [&](size_t at) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at), v);
      least = _mm_min_epu8(least, ZeroWhereLow(v));
    };
    detail::EachChunk(n, chunk);
    return _mm_movemask_epi8(_mm_cmpeq_epi8(least, _mm_setzero_si128())) != 0;
  }
#endif
  unsigned char any = 0;
  for (size_t i = 0; i < n; ++i) {
    to[i] = from[i];
    any |= static_cast<unsigned char>(static_cast<uint8_t>(from[i]) < 14);
  }
  return any != 0;
}

}  // namespace gravlok
