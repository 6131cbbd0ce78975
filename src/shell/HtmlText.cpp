#include "shell/HtmlText.h"

#include <cstring>

#include "platform/Memory.h"

static const char styleLine[] = "<style>body{font-family:\"Arial\";font-size:12;}</style>";

// ASCII case-insensitive test that `text` begins with `prefix` (lower case);
// stops at the text's terminator, so it never reads past it.
static bool startsWithIgnoreCase(const char *text, const char *prefix) {
  for (; *prefix != 0; text++, prefix++) {
    char c = *text;
    if (c >= 'A' && c <= 'Z')
      c = char(c - 'A' + 'a');
    if (c != *prefix)
      return false;
  }
  return true;
}

// Searches for a "</" whose '>' lies 2 to 19 characters after the '<'. The
// look-ahead stops at the terminator.
bool looksLikeHtml(const char *text) {
  for (const char *p = text; *p != 0; p++) {
    if (p[0] != '<' || p[1] != '/')
      continue;
    for (int k = 2; k <= 19 && p[k] != 0; k++)
      if (p[k] == '>')
        return true;
  }
  return false;
}

static bool startsBlankLine(const char *p) { return p[0] == '\r' && p[1] == '\n' && p[2] == '\r' && p[3] == '\n'; }

// The text is copied aside first and converted back into `buffer`, so the
// buffer is written only as far as the result reaches (the style line plus
// at most six bytes per character). When the copy cannot be made the buffer
// keeps the plain text.
void plainTextToHtml(char *buffer) {
  size_t length = strlen(buffer);
  char *source = static_cast<char *>(memAlloc(length + 1));
  if (source == nullptr)
    return;
  memcpy(source, buffer, length + 1);
  char *out = buffer;
  memcpy(out, styleLine, sizeof(styleLine) - 1);
  out += sizeof(styleLine) - 1;
  const char *p = source;
  while (*p != 0) {
    if (startsBlankLine(p)) {
      // n CR LF pairs in a row give n - 1 line breaks.
      while (startsBlankLine(p)) {
        memcpy(out, "<br>", 4);
        out += 4;
        p += 2;
      }
      p += 2;
    } else if (*p == ' ' && p > source && p[-1] == ' ') {
      memcpy(out, "&nbsp;", 6);
      out += 6;
      p++;
    } else {
      *out++ = *p++;
    }
  }
  *out = 0;
  memFree(source);
}

// Every rule keeps the output no longer than the input ("</p>" gives four
// bytes for four, "<br>" two for four), so length + 1 bytes always hold it.
char *htmlToPlainText(const char *text) {
  size_t length = strlen(text);
  char *out = static_cast<char *>(memAlloc(length + 1));
  if (out == nullptr)
    return nullptr;
  bool isHtml = looksLikeHtml(text);
  size_t n = 0;
  const char *p = text;
  while (*p != 0) {
    if (*p == '<') {
      if (startsWithIgnoreCase(p, "</p>")) {
        memcpy(out + n, "\r\n\r\n", 4);
        n += 4;
      } else if (startsWithIgnoreCase(p, "<br>")) {
        memcpy(out + n, "\r\n", 2);
        n += 2;
      }
      if (startsWithIgnoreCase(p, "<style>")) {
        p += 7;
        while (*p != 0 && !startsWithIgnoreCase(p, "</style>"))
          p++;
        p += *p != 0 ? 8 : 0;
      } else {
        while (*p != 0 && *p != '>')
          p++;
        p += *p != 0 ? 1 : 0;
      }
      continue;
    }
    bool endsInBlank = n > 0 && out[n - 1] == ' ';
    if (isHtml && (*p == '\r' || *p == '\n')) {
      if (!endsInBlank)
        out[n++] = ' ';
      p++;
      continue;
    }
    if (isHtml && *p == '&') {
      int k = 1;
      while (k <= 19 && p[k] != 0 && p[k] != ';')
        k++;
      if (k <= 19 && p[k] == ';') {
        p += k + 1;
        continue;
      }
    }
    if (*p == ' ' && endsInBlank) {
      p++;
      continue;
    }
    out[n++] = *p++;
  }
  out[n] = 0;
  return out;
}
