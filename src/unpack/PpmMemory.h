#pragma once
#include <cstdint>
#include <cstring>

// Memory manager of the context model: one block of 1 to 256 MiB carved into
// 12-byte units, with 38 free lists of block classes (1, 2, 3, 4, 6, 8, ...,
// 128 units) and a gluing pass that merges neighbouring free blocks.
//
// Records are addressed by 32-bit offsets into `base`, never by pointers, so
// the layout is the same on every host and a reference read from model memory
// can be range-checked. Offset 0 is the null reference; the unit at offset 0
// is scratch space (the list head while gluing) and never handed out.
//
// Layout of the heap [heapStart, heapStart + size):
//   text area  [heapStart, unitsStart)   symbol bytes stored at textPos, growing up;
//                                         units are also taken from its top downward
//   low units  [unitsStart, lowUnit)      blocks handed out upward
//   gap        [lowUnit, highUnit)        not yet used
//   high units [highUnit, heapEnd + 12)   contexts handed out downward
// Beyond the heap lies a zeroed tail (`tailBytes`), so a record that starts at
// or below heapEnd can always be read whole, and gluing never sees a free
// stamp past the last unit.
//
// The moment memory runs out decides when the model restarts, so every
// allocation follows the accounting below exactly.
struct PpmMemory {
  static constexpr uint32_t unitSize = 12;
  static constexpr int indexCount = 38;
  static constexpr uint32_t tailBytes = 2048;

  PpmMemory();
  ~PpmMemory();
  PpmMemory(const PpmMemory &) = delete;
  PpmMemory &operator=(const PpmMemory &) = delete;

  // Makes a heap of `bytes` bytes; keeps the current block when it has that
  // size already. Out of memory ends the run (memoryError).
  void start(uint32_t bytes);
  // Frees the heap; the model has no memory afterwards.
  void stop();
  bool hasMemory() const { return base != nullptr; }

  // Empties all free lists and lays out the text and units areas anew.
  void reset();

  // One unit for a context: from the top of the gap, else free list 0,
  // else allocSlow. Returns 0 when memory is exhausted.
  uint32_t allocContext() {
    if (highUnit != lowUnit)
      return highUnit -= unitSize;
    if (freeList[0])
      return removeNode(0);
    return allocSlow(0);
  }
  // A block of at least `n` (1..128) units, rounded up to its class.
  uint32_t allocUnits(uint32_t n) {
    int index = indexOfUnits[n - 1];
    if (freeList[index])
      return removeNode(index);
    uint32_t bytes = unitSize * unitsOfIndex[index];
    if (highUnit - lowUnit >= bytes) {
      uint32_t block = lowUnit;
      lowUnit += bytes;
      return block;
    }
    return allocSlow(index);
  }
  // Grows a block of `oldUnits` to oldUnits + 1 units; 0 on exhaustion (the
  // old block is then still allocated).
  uint32_t expandUnits(uint32_t block, uint32_t oldUnits);
  // Shrinks a block of `oldUnits` to `newUnits` (< oldUnits); never fails.
  uint32_t shrinkUnits(uint32_t block, uint32_t oldUnits, uint32_t newUnits);
  void freeUnits(uint32_t block, uint32_t units) { insertNode(block, indexOfUnits[units - 1]); }

  uint8_t *base = nullptr; // allocation: 12 scratch bytes, the heap, the tail
  uint32_t size = 0;       // heap bytes requested
  uint32_t heapStart = unitSize;
  uint32_t heapEnd = 0;    // highest offset at which a unit can start
  uint32_t textPos = 0;
  uint32_t unitsStart = 0;
  uint32_t lowUnit = 0;
  uint32_t highUnit = 0;
  uint32_t fakeUnitsStart = 0;
  uint32_t freeList[indexCount] = {};
  uint8_t glueCountdown = 0;

  uint8_t unitsOfIndex[indexCount];
  uint8_t indexOfUnits[128];

private:
  uint32_t allocSlow(int index) __attribute__((noinline));
  void glueFreeBlocks();
  void splitBlock(uint32_t block, int oldIndex, int newIndex);

  // Free-list node: the link sits in bytes 4..7 of the block's first unit.
  void insertNode(uint32_t block, int index) {
    put32(block + 4, freeList[index]);
    freeList[index] = block;
  }
  uint32_t removeNode(int index) {
    uint32_t block = freeList[index];
    freeList[index] = get32(block + 4);
    return block;
  }

public:
  uint16_t get16(uint32_t off) const { uint16_t v; memcpy(&v, base + off, 2); return v; }
  uint32_t get32(uint32_t off) const { uint32_t v; memcpy(&v, base + off, 4); return v; }
  void put16(uint32_t off, uint16_t v) { memcpy(base + off, &v, 2); }
  void put32(uint32_t off, uint32_t v) { memcpy(base + off, &v, 4); }
};
