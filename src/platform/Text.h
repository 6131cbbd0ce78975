#pragma once
#include <cstddef>
#include <cstdint>

// Narrow and wide string helpers, code pages and the double-byte walk.
// Narrow text is in the "ANSI" code page: the system code page on Windows,
// UTF-8 on POSIX. Wide text is UTF-16.
using wchar16 = char16_t;

// ---- narrow strings ------------------------------------------------------
// Copies at most n bytes, stopping after the terminator; no terminator is
// added when n is reached first.
void copyBounded(char *target, const char *source, size_t n);
// Copies and always terminates within `size` bytes (size > 0).
void copyTerminated(char *target, const char *source, size_t size);
void appendTerminated(char *target, const char *source, size_t size);
// Replaces each "%s" of `format` by `arg` (empty when null) and "%%" by "%";
// always terminates within `size` bytes. Returns the resulting length.
size_t formatText(char *target, size_t size, const char *format, const char *arg);
bool isDigit(int c);
uint32_t decimalValue(const char *s);
// Writes `value` in decimal and a terminator (at most 11 bytes); returns the
// number of digits.
size_t decimalText(uint32_t value, char *target);
// The same for a 64-bit value (at most 21 bytes). It divides in 16-bit
// steps: on 32-bit processors a 64-bit division is a call into the compiler's
// runtime helpers, which the Windows stub then need not carry.
size_t decimalText64(uint64_t value, char *target);
// Whole-string comparison ignoring case (ASCII plus the code page's letters).
bool equalIgnoreCase(const char *a, const char *b);
bool equalIgnoreCaseN(const char *a, const char *b, size_t n);

// ---- wide strings --------------------------------------------------------
size_t wideLength(const wchar16 *s);
void wideCopy(wchar16 *target, const wchar16 *source);
void wideCopyBounded(wchar16 *target, const wchar16 *source, size_t n);
void wideCopyTerminated(wchar16 *target, const wchar16 *source, size_t units);
void wideAppendTerminated(wchar16 *target, const wchar16 *source, size_t units);
const wchar16 *wideFind(const wchar16 *s, wchar16 c);
const wchar16 *wideFindLast(const wchar16 *s, wchar16 c);
uint32_t wideDecimalValue(const wchar16 *s);
// Little-endian byte pairs <-> units, at most `units` units, stopping after a
// zero unit has been written.
void wideToLittleEndian(const wchar16 *wide, uint8_t *target, size_t units);
void littleEndianToWide(const uint8_t *bytes, wchar16 *target, size_t units);

// ---- code pages (platform backend) ---------------------------------------
// Whole-string conversions including the terminator; false when the text
// cannot be represented or does not fit.
bool wideToNarrow(const wchar16 *wide, char *target, size_t targetBytes);
bool narrowToWide(const char *narrow, wchar16 *target, size_t targetUnits);
// Names are archived in the OEM code page; these convert whole strings.
// Both may work in place (source == target).
void oemToAnsi(const char *source, char *target, size_t targetBytes);
void ansiToOem(const char *source, char *target, size_t targetBytes);
// True when the OEM/ANSI round trip keeps the text (wide text representable).
bool wideFitsNarrow(const wchar16 *wide);

// ---- double-byte walk ----------------------------------------------------
// Built once from the ANSI code page; on POSIX no byte is a lead byte.
void buildLeadByteTable();
bool isLeadByte(uint8_t b);
bool multiByteCodePage();
const char *nextChar(const char *p);
// Character searches that never match a trail byte.
const char *findCharMb(const char *s, char c);
const char *findLastCharMb(const char *s, char c);

// ---- system --------------------------------------------------------------
// Major version on the NT family (non-zero: wide calls are used), else 0.
int ntFamily();
uint32_t tickCount();
