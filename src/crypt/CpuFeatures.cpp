#include "crypt/CpuFeatures.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace {

CryptCpu detected;
CryptCpu active;
bool probed = false;

// Reads the feature bits once: AES-NI needs CPUID.1:ECX bit 25 (with SSE2),
// the SHA extensions CPUID.7.0:EBX bit 29 (used with SSSE3 and SSE4.1).
void probe() {
  probed = true;
#if defined(__i386__) || defined(__x86_64__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d)) {
    bool sse2 = (d >> 26) & 1;
    bool ssse3 = (c >> 9) & 1;
    bool sse41 = (c >> 19) & 1;
    detected.aes = sse2 && ((c >> 25) & 1);
    // __get_cpuid_count fails when leaf 7 is beyond the highest leaf.
    unsigned a7 = 0, b7 = 0, c7 = 0, d7 = 0;
    if (__get_cpuid_count(7, 0, &a7, &b7, &c7, &d7))
      detected.sha = ssse3 && sse41 && ((b7 >> 29) & 1);
  }
#endif
  active = detected;
}

} // namespace

const CryptCpu &cryptCpu() {
  if (!probed)
    probe();
  return active;
}

bool setCryptAcceleration(bool enabled) {
  if (!probed)
    probe();
  bool was = active.aes || active.sha;
  active = enabled ? detected : CryptCpu{};
  return was;
}
