// Win32 backend of the memory hints. Large pages need a privilege that an
// installer does not have, so the hint does nothing here.
#include "platform/Memory.h"

void memAdviseRandomAccess(void *p, size_t bytes) {
  (void)p;
  (void)bytes;
}
