/*
 * Holds the process-wide translation table and looks texts up in it by a CRC-32 key.
 * loadMessageTable scans the stub file for the message marker, then decodes the block that follows
 * it into the table. translate searches that block's records, of the form key="text" and separated
 * by 0x0C, and falls back to the source text. loadText passes each string-table text through the
 * same lookup with prefix 's'.
 */
#include "platform/Messages.h"

#include <cstdio>
#include <cstring>

#include "platform/Crc32.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/Markers.h"
#include "platform/Memory.h"
#include "platform/Text.h"

static MessageTable theTable;
MessageTable &messageTable() { return theTable; }

const char *loadText(int id) {
  static char buffers[8][256];
  static int rotation = 0;
  // The rotation lets eight results be held at once; the ninth call overwrites the buffer of the
  // first.
  rotation = (rotation + 1) & 7;
  char *buf = buffers[rotation];
  const char *text = stringTableText(id);
  copyTerminated(buf, text ? text : "", 256);
  // The text is translated in place, which translate allows.
  translate(theTable, buf, buf, 256, nullptr, 's');
  return buf;
}

void messageKey(char prefix, const char *context, const char *source, char key[9]) {
  // The CRC starts at all ones and is inverted at the end. The prefix goes first, so an 's' text
  // and a '$' text with the same wording get different keys.
  uint32_t crc = crc32Update(0xFFFFFFFFu, &prefix, 1);
  if (context)
    crc = crc32Update(crc, context, strlen(context));
  crc = crc32Update(crc, source, strlen(source));
  crc = ~crc;
  static const char hexDigits[] = "0123456789abcdef";
  // The digits are filled from the right, lowest nibble first, so 0x1a2b3c4d gives "1a2b3c4d".
  for (int i = 7; i >= 0; i--, crc >>= 4)
    key[i] = hexDigits[crc & 15];
  key[8] = 0;
}

void translate(const MessageTable &table, const char *source, char *destination, size_t destinationSize,
               const char *context, char prefix) {
  if (destinationSize == 0)
    return;
  if (table.data == nullptr) {
    if (destination != source)
      copyTerminated(destination, source, destinationSize);
    return;
  }
  char key[9];
  messageKey(prefix, context, source, key);
  const char *p = table.data;
  const char *end = table.data + table.size;
  while (p < end && *p != 0) {
    // A record matches when it starts with the 8 key digits, '=' and a quote. The length test
    // keeps the compare inside the block.
    if (end - p >= 10 && memcmp(p, key, 8) == 0 && p[8] == '=' && p[9] == '"') {
      const char *text = p + 10;
      // Up to and including the next record separator, or 255 characters
      // for the last record; then cut at the last double quote.
      size_t n = 0;
      while (text + n < end && text[n] != 0 && text[n] != 0x0C)
        n++;
      // Only the last record is ended by the block terminator rather than by a separator, and only
      // that record is capped at 255 characters.
      bool lastRecord = text + n >= end || text[n] == 0;
      if (lastRecord && n > 255)
        n = 255;
      // The text is cut to fit both the destination and tmp.
      if (n + 1 > destinationSize)
        n = destinationSize - 1;
      char tmp[4096];
      if (n >= sizeof(tmp))
        n = sizeof(tmp) - 1;
      memcpy(tmp, text, n);
      tmp[n] = 0;
      // The text is cut at its last quote, so quotes inside the text survive.
      char *quote = strrchr(tmp, '"');
      if (quote)
        *quote = 0;
      copyTerminated(destination, tmp, destinationSize);
      return;
    }
    // Skips the rest of this record, then the whole run of separators, because each raw line break
    // became one separator.
    while (p < end && *p != 0 && *p != 0x0C)
      p++;
    while (p < end && *p == 0x0C)
      p++;
  }
  if (destination != source)
    copyTerminated(destination, source, destinationSize);
}

uint32_t decodeMessageBlock(char *data, uint32_t size) {
  uint32_t in = 0, out = 0;
  // Reads and writes the same buffer. out never passes in, because an escape pair shrinks to one
  // byte and every other byte maps to one byte.
  while (in < size && data[in] != 0) {
    char c = data[in];
    if (c == '\\' && in + 1 < size) {
      char e = data[in + 1];
      // Escaped \n, \r and \t become real control characters inside a text. An unknown escape
      // keeps its backslash.
      char r = e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e == '"' ? '"' : e == '\\' ? '\\' : 0;
      if (r != 0) {
        data[out++] = r;
        in += 2;
        continue;
      }
    }
    // Raw line breaks become 0x0C separators, so a CRLF yields two separators, which translate
    // skips together.
    data[out++] = (c == '\r' || c == '\n') ? char(0x0C) : c;
    in++;
  }
  // out is at most size, so the terminator needs one byte past the data; loadMessageTable
  // allocates that room.
  data[out] = 0;
  return out;
}


void loadMessageTable(MessageTable &table, const char *fileName) {
  File file;
  file.reportErrors = false;
  if (!file.open(fileName, nullptr, false, true))
    return;
  static uint8_t chunk[8192];
  int64_t blockStart = -1;
  // At most 64 chunks of 8 KiB are scanned.
  for (int reads = 0; reads < 64 && blockStart < 0; reads++) {
    int64_t pos = file.tell();
    int32_t n = file.read(chunk, sizeof(chunk));
    if (n < 16)
      break;
    // The scan stops 16 bytes before the chunk end so that the compares stay inside it. The seek
    // below restarts 16 bytes back, so a marker split across two chunks is still found.
    for (int32_t i = 0; i <= n - 16; i++) {
      if (memcmp(chunk + i, messageMarkerBytes(), 13) == 0) {
        blockStart = pos + i;
        break;
      }
      // Meeting the archive marker first ends the search, leaving the table empty.
      if (memcmp(chunk + i, archiveMarkerBytes(), 6) == 0)
        return;
    }
    if (blockStart < 0)
      file.seek(pos + n - 16, 0);
  }
  if (blockStart < 0)
    return;
  char *data = static_cast<char *>(memAlloc(65536 + 1024));
  if (!data)
    return;
  file.seek(blockStart, 0);
  int32_t n = file.read(data, 65536);
  if (n < 0)
    n = 0;
  table.size = decodeMessageBlock(data, uint32_t(n));
  table.data = data;
  char dir[16];
  // The direction record has "LTR" as both context and source. A translation reading "RTL" marks a
  // right-to-left language.
  translate(table, "LTR", dir, sizeof(dir), "LTR", '$');
  table.rightToLeft = strcmp(dir, "RTL") == 0;
}
