// The stub's texts come from its own string-table resource (generated at
// build time from the same message texts as the built-in table), so the
// image carries them once. Defining stringTableText here keeps the engine's
// built-in table out of the stub.
#include <windows.h>

#include "platform/Messages.h"

// The resource text of `id` in a buffer the next call reuses; null for an id
// without text. Texts longer than 255 characters are cut, as loadText would.
const char *stringTableText(int id) {
  static char text[256];
  if (LoadStringA(GetModuleHandleA(nullptr), UINT(id), text, sizeof(text)) <= 0)
    return nullptr;
  return text;
}
