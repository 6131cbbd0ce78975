// Win32 backend of the text helpers: the ANSI and OEM code pages of the
// system, the lead-byte table, the NT-family test and the tick counter.
#include <windows.h>

#include <cstring>

#include "platform/Text.h"

void setLeadByteTable(const bool *table, bool isMultiByte);

// Converts the whole string with its terminator (code page 0, no default
// character). On failure the target is left empty.
bool wideToNarrow(const wchar16 *wide, char *target, size_t targetBytes) {
  if (targetBytes == 0)
    return false;
  int size = targetBytes > 0x7FFFFFFF ? 0x7FFFFFFF : int(targetBytes);
  if (WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<const wchar_t *>(wide), -1, target, size, nullptr,
                          nullptr) == 0) {
    target[0] = 0;
    return false;
  }
  return true;
}

bool narrowToWide(const char *narrow, wchar16 *target, size_t targetUnits) {
  if (targetUnits == 0)
    return false;
  int size = targetUnits > 0x7FFFFFFF ? 0x7FFFFFFF : int(targetUnits);
  if (MultiByteToWideChar(CP_ACP, 0, narrow, -1, reinterpret_cast<wchar_t *>(target), size) == 0) {
    target[0] = 0;
    return false;
  }
  return true;
}

// OEM and ANSI are single-byte-for-single-byte conversions; the source is
// copied first so that source and target may be the same buffer, and the
// result is cut to fit the target.
static void convertSingleByte(const char *source, char *target, size_t targetBytes,
                              BOOL(WINAPI *convert)(LPCSTR, LPSTR, DWORD)) {
  if (targetBytes == 0)
    return;
  char copy[4096];
  copyTerminated(copy, source, sizeof(copy));
  size_t len = strlen(copy);
  if (len >= targetBytes)
    len = targetBytes - 1;
  if (len > 0)
    convert(copy, target, DWORD(len));
  target[len] = 0;
}

void oemToAnsi(const char *source, char *target, size_t targetBytes) {
  convertSingleByte(source, target, targetBytes, OemToCharBuffA);
}

void ansiToOem(const char *source, char *target, size_t targetBytes) {
  convertSingleByte(source, target, targetBytes, CharToOemBuffA);
}

// True when every character of `wide` has its own form in the ANSI code
// page (the conversion needed no default character).
bool wideFitsNarrow(const wchar16 *wide) {
  char tmp[4096];
  BOOL usedDefault = FALSE;
  int n = WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<const wchar_t *>(wide), -1, tmp, sizeof(tmp), nullptr,
                              &usedDefault);
  return n != 0 && !usedDefault;
}

void buildLeadByteTable() {
  bool table[256] = {};
  CPINFO info;
  bool multi = GetCPInfo(CP_ACP, &info) != 0 && info.MaxCharSize > 1;
  for (int b = 0; b < 256; b++)
    table[b] = IsDBCSLeadByte(BYTE(b)) != 0;
  setLeadByteTable(table, multi);
}

// Major version on the NT family, else 0; asked once. Without a manifest
// newer systems report 6.2, which is all the callers need (non-zero).
int ntFamily() {
  static int answer = 0; // the answer plus one once asked (no initialised data)
  if (answer == 0) {
    OSVERSIONINFOA info;
    memset(&info, 0, sizeof(info));
    info.dwOSVersionInfoSize = sizeof(info);
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
    BOOL ok = GetVersionExA(&info);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
    // A failed query can only happen on a system too new to refuse it.
    answer = 1 + (!ok ? 6 : info.dwPlatformId == VER_PLATFORM_WIN32_NT ? int(info.dwMajorVersion) : 0);
  }
  return answer - 1;
}

uint32_t tickCount() { return GetTickCount(); }

// Comparisons in the user's default locale, ignoring case, string sort.
static const DWORD compareFlags = NORM_IGNORECASE | SORT_STRINGSORT;

bool equalIgnoreCase(const char *a, const char *b) {
  return CompareStringA(LOCALE_USER_DEFAULT, compareFlags, a, -1, b, -1) == CSTR_EQUAL;
}

// Compares at most n bytes of each string, stopping at a terminator, so
// that a string shorter than n is never read past its end.
bool equalIgnoreCaseN(const char *a, const char *b, size_t n) {
  size_t la = strnlen(a, n), lb = strnlen(b, n);
  if (la == 0 && lb == 0)
    return true;
  return CompareStringA(LOCALE_USER_DEFAULT, compareFlags, a, int(la), b, int(lb)) == CSTR_EQUAL;
}
