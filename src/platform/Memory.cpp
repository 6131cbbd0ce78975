#include "platform/Memory.h"

#include <cstdlib>

#include "platform/ErrorReporter.h"

void *memAlloc(size_t bytes) { return std::malloc(bytes ? bytes : 1); }
void memFree(void *p) {
  if (p)
    std::free(p);
}
void *memRealloc(void *p, size_t bytes) { return p ? std::realloc(p, bytes ? bytes : 1) : memAlloc(bytes); }

template <typename T> GrowArray<T>::GrowArray(uint32_t n) {
  if (n == 0)
    return;
  data_ = static_cast<T *>(memAlloc(size_t(n) * sizeof(T)));
  if (!data_)
    errors().memoryError();
  size_ = capacity_ = n;
}

template <typename T> void GrowArray<T>::addSize(uint32_t n) {
  uint64_t wanted = uint64_t(size_) + n;
  if (wanted > 0xFFFFFFFFu)
    errors().memoryError();
  size_ = uint32_t(wanted);
  if (capacity_ >= size_)
    return;
  uint64_t grown = uint64_t(capacity_) + capacity_ / 4 + 32;
  if (grown < size_)
    grown = size_;
  if (grown > 0xFFFFFFFFu)
    grown = 0xFFFFFFFFu;
  T *p = static_cast<T *>(memRealloc(data_, size_t(grown) * sizeof(T)));
  if (!p)
    errors().memoryError();
  data_ = p;
  capacity_ = uint32_t(grown);
}

template <typename T> void GrowArray<T>::setSize(uint32_t n) {
  if (n > capacity_)
    addSize(n - size_);
  else
    size_ = n;
}

template class GrowArray<uint8_t>;
template class GrowArray<uint16_t>;
