#pragma once
// Small helpers shared by the Win32 backend files: the wide-name rule and
// the conversion between system stamps and FILETIME.
#include <windows.h>

#include <cstdint>

#include "platform/Text.h"

// wchar16 and wchar_t are both 16-bit UTF-16 units on Windows.
static_assert(sizeof(wchar_t) == sizeof(wchar16), "wchar_t must be 16 bits");

inline const wchar_t *asWide(const wchar16 *s) { return reinterpret_cast<const wchar_t *>(s); }
inline wchar_t *asWide(wchar16 *s) { return reinterpret_cast<wchar_t *>(s); }

// The wide call is used on the NT family when a wide name is present and
// not empty; the narrow call with the narrow name otherwise.
inline bool useWide(const wchar16 *wideName) { return wideName != nullptr && wideName[0] != 0 && ntFamily() != 0; }

// The narrow name to hand to an A call: `name` itself, or the wide name
// converted when no narrow name was given. Null when neither is usable.
inline const char *narrowName(const char *name, const wchar16 *wideName, char *buffer, size_t size) {
  if (name != nullptr)
    return name;
  if (wideName != nullptr && wideToNarrow(wideName, buffer, size))
    return buffer;
  return nullptr;
}

inline FILETIME toFileTime(uint64_t stamp) {
  FILETIME ft;
  ft.dwLowDateTime = DWORD(stamp);
  ft.dwHighDateTime = DWORD(stamp >> 32);
  return ft;
}

inline uint64_t fromFileTime(const FILETIME &ft) {
  return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
