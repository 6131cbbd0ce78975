// POSIX backend of the memory hints.
#include <sys/mman.h>

#include "platform/Memory.h"

void memAdviseRandomAccess(void *p, size_t bytes) {
#ifdef MADV_HUGEPAGE
  const uintptr_t hugePage = uintptr_t(2) << 20;
  // Only whole 2 MiB blocks inside the range are advised: start rounds up, end rounds down, so a
  // smaller range is skipped.
  uintptr_t start = (reinterpret_cast<uintptr_t>(p) + hugePage - 1) & ~(hugePage - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(hugePage - 1);
  if (end > start)
    madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}
