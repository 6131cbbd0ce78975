/*
 * Bounded copy, append and format helpers for narrow and UTF-16 text, decimal conversion, and the
 * double-byte walk. The lead-byte table is filled by the backend through setLeadByteTable. Until
 * that happens, each isLeadByte or multiByteCodePage query calls buildLeadByteTable. nextChar and
 * the Mb searches consult the table, so they never stop on a trail byte.
 */
#include "platform/Text.h"

#include <cstring>

void copyBounded(char *target, const char *source, size_t n) {
  for (size_t i = 0; i < n; i++) {
    target[i] = source[i];
    if (source[i] == 0)
      break;
  }
}

void copyTerminated(char *target, const char *source, size_t size) {
  if (size == 0)
    return;
  size_t i = 0;
  // The loop stops one byte short of size, so the terminator always fits; a longer source is cut.
  for (; i + 1 < size && source[i] != 0; i++)
    target[i] = source[i];
  target[i] = 0;
}

void appendTerminated(char *target, const char *source, size_t size) {
  // strnlen bounds the scan. If target holds no terminator within size, nothing is appended.
  size_t len = strnlen(target, size);
  if (len < size)
    copyTerminated(target + len, source, size - len);
}

size_t formatText(char *target, size_t size, const char *format, const char *arg) {
  if (size == 0)
    return 0;
  size_t out = 0;
  if (!arg)
    arg = "";
  // The loop stops when only the terminator's byte is left. A "%s" may be cut part way, and any
  // other "%" is copied as it is. For example, with format "Extracting %s" and size 8, the result
  // is "Extract".
  for (const char *p = format; *p != 0 && out + 1 < size; p++) {
    if (p[0] == '%' && p[1] == 's') {
      for (const char *a = arg; *a != 0 && out + 1 < size; a++)
        target[out++] = *a;
      p++;
    } else if (p[0] == '%' && p[1] == '%') {
      target[out++] = '%';
      p++;
    } else {
      target[out++] = *p;
    }
  }
  target[out] = 0;
  return out;
}

bool isDigit(int c) { return c >= '0' && c <= '9'; }

size_t decimalText(uint32_t value, char *target) {
  char digits[10];
  size_t n = 0;
  // A do-while loop makes 0 give "0". The digits are gathered lowest first, then reversed.
  do {
    digits[n++] = char('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (size_t i = 0; i < n; i++)
    target[i] = digits[n - 1 - i];
  target[n] = 0;
  return n;
}

size_t decimalText64(uint64_t value, char *target) {
  char digits[20];
  size_t n = 0;
  do {
    uint32_t rest = 0;
    uint64_t quotient = 0;
    // This is long division by 10, one 16-bit piece at a time, highest piece first. For 123, the
    // pieces 0, 0, 0 and 123 give quotient 12 and rest 3.
    for (int shift = 48; shift >= 0; shift -= 16) {
      uint32_t part = (rest << 16) | uint32_t((value >> shift) & 0xFFFF); // below 10 * 65536
      quotient |= uint64_t(part / 10) << shift;
      rest = part % 10;
    }
    digits[n++] = char('0' + rest);
    value = quotient;
  } while (value != 0);
  for (size_t i = 0; i < n; i++)
    target[i] = digits[n - 1 - i];
  target[n] = 0;
  return n;
}

uint32_t decimalValue(const char *s) {
  uint32_t v = 0;
  // The loop stops at the first non-digit, so an empty or non-digit string gives 0.
  for (; isDigit(*s); s++)
    v = v * 10 + uint32_t(*s - '0');
  return v;
}

size_t wideLength(const wchar16 *s) {
  size_t n = 0;
  while (s[n] != 0)
    n++;
  return n;
}

void wideCopy(wchar16 *target, const wchar16 *source) {
  while ((*target++ = *source++) != 0) {
  }
}

void wideCopyBounded(wchar16 *target, const wchar16 *source, size_t n) {
  for (size_t i = 0; i < n; i++) {
    target[i] = source[i];
    if (source[i] == 0)
      break;
  }
}

void wideCopyTerminated(wchar16 *target, const wchar16 *source, size_t units) {
  if (units == 0)
    return;
  size_t i = 0;
  for (; i + 1 < units && source[i] != 0; i++)
    target[i] = source[i];
  target[i] = 0;
}

void wideAppendTerminated(wchar16 *target, const wchar16 *source, size_t units) {
  size_t len = 0;
  // The scan is bounded by units, as in appendTerminated.
  while (len < units && target[len] != 0)
    len++;
  if (len < units)
    wideCopyTerminated(target + len, source, units - len);
}

const wchar16 *wideFind(const wchar16 *s, wchar16 c) {
  for (; *s != 0; s++)
    if (*s == c)
      return s;
  return nullptr;
}

const wchar16 *wideFindLast(const wchar16 *s, wchar16 c) {
  const wchar16 *found = nullptr;
  for (; *s != 0; s++)
    if (*s == c)
      found = s;
  return found;
}

uint32_t wideDecimalValue(const wchar16 *s) {
  uint32_t v = 0;
  for (; *s >= '0' && *s <= '9'; s++)
    v = v * 10 + uint32_t(*s - '0');
  return v;
}

void wideToLittleEndian(const wchar16 *wide, uint8_t *target, size_t units) {
  for (size_t i = 0; i < units; i++) {
    // The low byte goes first. The zero unit is written too, so the target needs at most 2 × units
    // bytes.
    target[2 * i] = uint8_t(wide[i] & 0xFF);
    target[2 * i + 1] = uint8_t(wide[i] >> 8);
    if (wide[i] == 0)
      break;
  }
}

void littleEndianToWide(const uint8_t *bytes, wchar16 *target, size_t units) {
  for (size_t i = 0; i < units; i++) {
    target[i] = wchar16(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    if (target[i] == 0)
      break;
  }
}

// This state is filled only through setLeadByteTable. The built flag stays false until then.
static bool leadBytes[256];
static bool multiByte = false;
static bool leadBytesBuilt = false;

bool isLeadByte(uint8_t b) {
  if (!leadBytesBuilt)
    buildLeadByteTable();
  return leadBytes[b];
}

bool multiByteCodePage() {
  if (!leadBytesBuilt)
    buildLeadByteTable();
  return multiByte;
}

// Filled by the backend.
void setLeadByteTable(const bool *table, bool isMultiByte) {
  for (int i = 0; i < 256; i++)
    leadBytes[i] = table[i];
  multiByte = isMultiByte;
  leadBytesBuilt = true;
}

const char *nextChar(const char *p) {
  if (*p == 0)
    return p;
  // A lead byte directly before the terminator advances by one byte, so the walk never steps past
  // the end.
  if (multiByteCodePage() && isLeadByte(uint8_t(*p)) && p[1] != 0)
    return p + 2;
  return p + 1;
}

const char *findCharMb(const char *s, char c) {
  // Single-byte code pages use the library search. Otherwise, only character starts are compared.
  if (!multiByteCodePage())
    return std::strchr(s, c);
  for (; *s != 0; s = nextChar(s))
    if (*s == c && !isLeadByte(uint8_t(*s)))
      return s;
  // Searching for 0 returns the terminator, as strchr does.
  return c == 0 ? s : nullptr;
}

const char *findLastCharMb(const char *s, char c) {
  if (!multiByteCodePage())
    return std::strrchr(s, c);
  const char *found = nullptr;
  for (; *s != 0; s = nextChar(s))
    if (*s == c && !isLeadByte(uint8_t(*s)))
      found = s;
  return found;
}
