#pragma once
#include <cstddef>
#include <cstdint>

// Heap allocation straight on the process heap; null on failure.
void *memAlloc(size_t bytes);
// The same with every byte zero. Where the C library takes large blocks as
// fresh pages from the system (glibc does), it skips clearing them, and
// their pages are only touched when first written.
void *memAllocZeroed(size_t bytes);
void memFree(void *p);
void *memRealloc(void *p, size_t bytes);
// Tells the system that the `bytes` at `p` are read and written at random
// all over (the context model's memory). Where large pages come without
// privileges (Linux's transparent huge pages) the whole 2 MiB pages inside
// the block are asked for them, which spares most address-translation
// misses; elsewhere it does nothing. Never fails, changes no byte.
void memAdviseRandomAccess(void *p, size_t bytes);

// Adds `add` to `size` and, when it passes `capacity`, moves `data` to
// storage for capacity + capacity/4 + 32 elements of `elementBytes` (or
// `size` if that is still smaller); returns the storage. A size past 32 bits
// or a failed allocation ends the run through memoryError().
void *growArrayStorage(void *data, uint32_t &size, uint32_t &capacity, uint32_t add, size_t elementBytes);
// Storage for exactly `count` (> 0) elements; a failed allocation ends the
// run through memoryError().
void *newArrayStorage(uint32_t count, size_t elementBytes);

// Growable array of trivially copyable elements. Growth rule: when size
// passes capacity, capacity becomes capacity + capacity/4 + 32 (or size if
// that is still smaller). A failed allocation ends the run through
// memoryError().
template <typename T> class GrowArray {
public:
  GrowArray() = default;
  explicit GrowArray(uint32_t n) {
    if (n > 0) {
      data_ = static_cast<T *>(newArrayStorage(n, sizeof(T)));
      size_ = capacity_ = n;
    }
  }
  ~GrowArray() { memFree(data_); }
  GrowArray(const GrowArray &) = delete;
  GrowArray &operator=(const GrowArray &) = delete;

  void addSize(uint32_t n) { data_ = static_cast<T *>(growArrayStorage(data_, size_, capacity_, n, sizeof(T))); }
  void setSize(uint32_t n) {
    if (n > capacity_)
      addSize(n - size_);
    else
      size_ = n;
  }
  void push(T value) { addSize(1); data_[size_ - 1] = value; }
  void reset() { memFree(data_); data_ = nullptr; size_ = capacity_ = 0; }

  T *data() { return data_; }
  const T *data() const { return data_; }
  uint32_t size() const { return size_; }
  uint32_t capacity() const { return capacity_; }
  T &operator[](uint32_t i) { return data_[i]; }
  const T &operator[](uint32_t i) const { return data_[i]; }

private:
  T *data_ = nullptr;
  uint32_t size_ = 0;
  uint32_t capacity_ = 0;
};

using ByteArray = GrowArray<uint8_t>;
using WideArray = GrowArray<uint16_t>;

