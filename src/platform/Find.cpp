/*
 * Empties a found name's wide copy when every narrow byte lies from 32 to 127.
 */
#include "platform/Find.h"

void dropPlainWideName(FindData &data) {
  for (const char *p = data.name; *p != 0; p++)
    if (uint8_t(*p) < 32 || uint8_t(*p) > 127)
      return;
  data.nameW[0] = 0;
}
