// The English string table built into the program, for the faces that have
// no resources (qoz, the Linux installer, the tests). The Windows stub reads
// the same texts from its own string-table resource instead: it defines
// stringTableText itself, so this file, which holds nothing else, is never
// linked into it.
#include "platform/Messages.h"

namespace {

struct StringEntry {
  int id;
  const char *text;
};

const StringEntry stringTable[] = {
#define MESSAGE_TEXT(id, text) {id, text},
#include "platform/MessageTexts.def"
#undef MESSAGE_TEXT
};

} // namespace

const char *stringTableText(int id) {
  for (const StringEntry &e : stringTable)
    if (e.id == id)
      return e.text;
  return nullptr;
}
