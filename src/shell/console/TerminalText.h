#pragma once
#include <cstddef>
#include <cstdio>

// Text from an archive or a script (names, the comment, titles) may hold
// control sequences that a terminal would obey: rewrite lines, set the
// title, reach the clipboard. On a terminal these functions show such bytes
// as \xNN instead: C0 controls except tab and line feed, DEL and, for UTF-8
// output (POSIX), the C1 controls U+0080..U+009F and every byte that is not
// part of a valid UTF-8 sequence. Into a pipe or a file the bytes go as
// they are.

// Writes `length` bytes of `text` to `stream`.
void writeTerminalText(FILE *stream, const char *text, size_t length);
// printf to `stream` with the whole result written by writeTerminalText.
void printTerminal(FILE *stream, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
// The escaped form of `length` bytes of `text` into `out` (`size` > 0
// bytes, cut at a whole escape, always terminated); for tests and callers
// that build a line first.
void escapeTerminalText(const char *text, size_t length, char *out, size_t size);
