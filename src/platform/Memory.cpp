/*
 * Wraps the C heap so that a request for zero bytes is served as one byte, and builds array
 * storage on top of it. Size arithmetic is done in 64 bits, so that overflow is caught. Overflow
 * or a failed allocation ends the run through memoryError().
 */
#include "platform/Memory.h"

#include <cstdint>
#include <cstdlib>

#include "platform/ErrorReporter.h"

// A zero-byte request becomes one byte, because malloc(0) may return null, which callers would
// take for failure.
void *memAlloc(size_t bytes) { return std::malloc(bytes ? bytes : 1); }
void *memAllocZeroed(size_t bytes) { return std::calloc(bytes ? bytes : 1, 1); }
void memFree(void *p) {
  if (p)
    std::free(p);
}
void *memRealloc(void *p, size_t bytes) { return p ? std::realloc(p, bytes ? bytes : 1) : memAlloc(bytes); }

// Byte size of `count` elements, fatal when it does not fit in size_t (a
// 32-bit target would otherwise get a block shorter than asked for).
static size_t arrayBytes(uint64_t count, size_t elementBytes) {
  uint64_t bytes = count * elementBytes;
  // The division test catches a 64-bit product that wrapped. The SIZE_MAX test catches a product
  // that is too large for a 32-bit target.
  if (bytes / elementBytes != count || bytes > SIZE_MAX)
    errors().memoryError();
  return size_t(bytes);
}

void *newArrayStorage(uint32_t count, size_t elementBytes) {
  void *p = memAlloc(arrayBytes(count, elementBytes));
  if (!p)
    errors().memoryError();
  return p;
}

void *growArrayStorage(void *data, uint32_t &size, uint32_t &capacity, uint32_t add, size_t elementBytes) {
  // The sum is taken in 64 bits, so that a size beyond 32 bits is seen rather than wrapped.
  uint64_t wanted = uint64_t(size) + add;
  if (wanted > 0xFFFFFFFFu)
    errors().memoryError();
  size = uint32_t(wanted);
  if (capacity >= size)
    return data;
  // For example, capacity 100 grows to 100 + 25 + 32 = 157, and an empty array starts at 32.
  uint64_t grown = uint64_t(capacity) + capacity / 4 + 32;
  if (grown < size)
    grown = size;
  if (grown > 0xFFFFFFFFu)
    grown = 0xFFFFFFFFu;
  void *p = memRealloc(data, arrayBytes(grown, elementBytes));
  if (!p)
    errors().memoryError();
  capacity = uint32_t(grown);
  return p;
}
