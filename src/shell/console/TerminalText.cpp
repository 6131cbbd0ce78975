#include "shell/console/TerminalText.h"

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "platform/Memory.h"

static bool isTerminal(FILE *stream) {
#ifdef _WIN32
  return _isatty(_fileno(stream)) != 0;
#else
  return isatty(fileno(stream)) != 0;
#endif
}

// The number of bytes of the character at `p` (of `left` bytes) that may be
// shown as they are, or 0 when its first byte must be escaped.
static size_t printableLength(const uint8_t *p, size_t left) {
  uint8_t c = p[0];
  if (c < 0x20)
    return c == '\t' || c == '\n' ? 1 : 0;
  if (c < 0x7F)
    return 1;
  if (c == 0x7F)
    return 0;
#ifdef _WIN32
  // The ANSI code pages print every byte from 0x80 on; the console obeys none.
  (void)left;
  return 1;
#else
  // UTF-8: the shortest form only, no surrogates, nothing past U+10FFFF, and
  // U+0080..U+009F (C2 80..C2 9F) are the C1 controls.
  size_t count;
  uint8_t low = 0x80, high = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    count = 2;
    if (c == 0xC2)
      low = 0xA0;
  } else if (c >= 0xE0 && c <= 0xEF) {
    count = 3;
    if (c == 0xE0)
      low = 0xA0;
    else if (c == 0xED)
      high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    count = 4;
    if (c == 0xF0)
      low = 0x90;
    else if (c == 0xF4)
      high = 0x8F;
  } else {
    return 0;
  }
  if (left < count || p[1] < low || p[1] > high)
    return 0;
  for (size_t i = 2; i < count; i++)
    if (p[i] < 0x80 || p[i] > 0xBF)
      return 0;
  return count;
#endif
}

void escapeTerminalText(const char *text, size_t length, char *out, size_t size) {
  static const char hex[] = "0123456789ABCDEF";
  const uint8_t *p = reinterpret_cast<const uint8_t *>(text);
  size_t used = 0;
  while (length > 0) {
    size_t n = printableLength(p, length);
    if (n == 0) {
      if (used + 4 >= size)
        break;
      out[used++] = '\\';
      out[used++] = 'x';
      out[used++] = hex[p[0] >> 4];
      out[used++] = hex[p[0] & 15];
      n = 1;
    } else {
      if (used + n >= size)
        break;
      memcpy(out + used, p, n);
      used += n;
    }
    p += n;
    length -= n;
  }
  out[used] = 0;
}

void writeTerminalText(FILE *stream, const char *text, size_t length) {
  if (!isTerminal(stream)) {
    fwrite(text, 1, length, stream);
    return;
  }
  // In pieces: each escape takes at most four bytes for one.
  char piece[4 * 256 + 1];
  while (length > 0) {
    size_t n = length < 256 ? length : 256;
    // Keep a character whole: a UTF-8 sequence cut at the piece's end would
    // come out escaped.
    while (n < length && n > 252 && (uint8_t(text[n]) & 0xC0) == 0x80)
      n--;
    escapeTerminalText(text, n, piece, sizeof(piece));
    fputs(piece, stream);
    text += n;
    length -= n;
  }
}

void printTerminal(FILE *stream, const char *format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  if (n < 0)
    return;
  if (size_t(n) < sizeof(line)) {
    writeTerminalText(stream, line, size_t(n));
    return;
  }
  char *text = static_cast<char *>(memAlloc(size_t(n) + 1));
  if (text == nullptr)
    return;
  va_start(args, format);
  vsnprintf(text, size_t(n) + 1, format, args);
  va_end(args);
  writeTerminalText(stream, text, size_t(n));
  memFree(text);
}
