#include "unpack/PpmMemory.h"

#include "platform/ErrorReporter.h"
#include "platform/Memory.h"
#include "platform/SetupCode.h"

// Glue-time view of a free block's first unit: stamp, unit count, and the
// two links of the list being glued.
static constexpr uint16_t freeStamp = 0xFFFF;
static constexpr uint32_t listHead = 0; // the scratch unit at offset 0

SETUP_CODE PpmMemory::PpmMemory() {
  int i = 0, k = 1;
  for (; i < 4; i++, k += 1)
    unitsOfIndex[i] = uint8_t(k);
  for (k++; i < 8; i++, k += 2)
    unitsOfIndex[i] = uint8_t(k);
  for (k++; i < 12; i++, k += 3)
    unitsOfIndex[i] = uint8_t(k);
  for (k++; i < indexCount; i++, k += 4)
    unitsOfIndex[i] = uint8_t(k);
  for (k = 0, i = 0; k < 128; k++) {
    if (unitsOfIndex[i] < k + 1)
      i++;
    indexOfUnits[k] = uint8_t(i);
  }
}

PpmMemory::~PpmMemory() { stop(); }

void PpmMemory::stop() {
  memFree(base);
  base = nullptr;
  size = 0;
}

SETUP_CODE void PpmMemory::start(uint32_t bytes) {
  if (base && size == bytes)
    return;
  stop();
  base = static_cast<uint8_t *>(memAlloc(size_t(heapStart) + bytes + tailBytes));
  if (!base)
    errors().memoryError();
  // Contexts and states are reached at random over the whole block.
  memAdviseRandomAccess(base, size_t(heapStart) + bytes + tailBytes);
  size = bytes;
  memset(base, 0, heapStart);
  memset(base + heapStart + bytes, 0, tailBytes);
  reset();
}

// Text area gets about one eighth; the units area is 7/8 of the heap rounded
// down to whole units and lies at the top.
void PpmMemory::reset() {
  memset(freeList, 0, sizeof(freeList));
  uint32_t unitsBytes = unitSize * (size / 8 / unitSize * 7);
  textPos = heapStart;
  unitsStart = lowUnit = fakeUnitsStart = heapStart + (size - unitsBytes);
  highUnit = lowUnit + unitsBytes;
  heapEnd = heapStart + size - unitSize;
  glueCountdown = 0;
}

// Slow path: glue once every 256 misses; else split a larger free block;
// else take units from the top of the text area while it has room.
uint32_t PpmMemory::allocSlow(int index) {
  if (glueCountdown == 0) {
    glueCountdown = 255;
    glueFreeBlocks();
    if (freeList[index])
      return removeNode(index);
  }
  int i = index;
  do {
    if (++i == indexCount) {
      glueCountdown--;
      uint32_t bytes = unitSize * unitsOfIndex[index];
      if (fakeUnitsStart - textPos > bytes) {
        fakeUnitsStart -= bytes;
        unitsStart -= bytes;
        return unitsStart;
      }
      return 0;
    }
  } while (!freeList[i]);
  uint32_t block = removeNode(i);
  splitBlock(block, i, index);
  return block;
}

// Returns the part of a class-`oldIndex` block past its first
// unitsOfIndex[newIndex] units to the free lists: as one block when its size
// is a class size, else as the largest class below it followed by the rest.
void PpmMemory::splitBlock(uint32_t block, int oldIndex, int newIndex) {
  uint32_t diff = unitsOfIndex[oldIndex] - unitsOfIndex[newIndex];
  uint32_t p = block + unitSize * unitsOfIndex[newIndex];
  int i = indexOfUnits[diff - 1];
  if (unitsOfIndex[i] != diff) {
    insertNode(p, --i);
    p += unitSize * unitsOfIndex[i];
    diff -= unitsOfIndex[i];
  }
  insertNode(p, indexOfUnits[diff - 1]);
}

uint32_t PpmMemory::expandUnits(uint32_t block, uint32_t oldUnits) {
  int i0 = indexOfUnits[oldUnits - 1], i1 = indexOfUnits[oldUnits];
  if (i0 == i1)
    return block;
  uint32_t grown = allocUnits(oldUnits + 1);
  if (grown) {
    memmove(base + grown, base + block, unitSize * oldUnits);
    insertNode(block, i0);
  }
  return grown;
}

uint32_t PpmMemory::shrinkUnits(uint32_t block, uint32_t oldUnits, uint32_t newUnits) {
  int i0 = indexOfUnits[oldUnits - 1], i1 = indexOfUnits[newUnits - 1];
  if (i0 == i1)
    return block;
  if (freeList[i1]) {
    uint32_t smaller = removeNode(i1);
    memmove(base + smaller, base + block, unitSize * newUnits);
    insertNode(block, i0);
    return smaller;
  }
  splitBlock(block, i0, i1);
  return block;
}

// Merges free blocks with the free blocks that directly follow them. All free
// blocks are stamped and linked into one list (each at its front, in the order
// the free lists are drained), merged while the unit count stays below
// 0x10000, then handed back in pieces of 128 units plus a remainder.
// Blocks tile the units area, so the unit after a block is a block start; the
// unit at lowUnit (the unused gap) and the tail past the heap never carry
// the free stamp.
void PpmMemory::glueFreeBlocks() {
  auto stamp = [this](uint32_t b) { return get16(b); };
  auto units = [this](uint32_t b) { return uint32_t(get16(b + 2)); };
  auto next = [this](uint32_t b) { return get32(b + 4); };
  auto prev = [this](uint32_t b) { return get32(b + 8); };
  auto unlink = [this, &next, &prev](uint32_t b) {
    uint32_t n = next(b), p = prev(b);
    put32(p + 4, n);
    put32(n + 8, p);
  };

  if (lowUnit != highUnit)
    put16(lowUnit, 0);
  put32(listHead + 4, listHead);
  put32(listHead + 8, listHead);
  for (int i = 0; i < indexCount; i++) {
    while (freeList[i]) {
      uint32_t b = removeNode(i);
      uint32_t first = next(listHead);
      put32(b + 8, listHead);
      put32(b + 4, first);
      put32(first + 8, b);
      put32(listHead + 4, b);
      put16(b, freeStamp);
      put16(b + 2, unitsOfIndex[i]);
    }
  }
  for (uint32_t b = next(listHead); b != listHead; b = next(b)) {
    for (;;) {
      uint32_t after = b + units(b) * unitSize;
      if (after > heapEnd || stamp(after) != freeStamp || units(b) + units(after) >= 0x10000)
        break;
      unlink(after);
      put16(b + 2, uint16_t(units(b) + units(after)));
    }
  }
  uint32_t b;
  while ((b = next(listHead)) != listHead) {
    unlink(b);
    uint32_t n = units(b);
    for (; n > 128; n -= 128, b += 128 * unitSize)
      insertNode(b, indexCount - 1);
    int i = indexOfUnits[n - 1];
    if (unitsOfIndex[i] != n) {
      uint32_t k = n - unitsOfIndex[--i];
      insertNode(b + (n - k) * unitSize, int(k - 1));
    }
    insertNode(b, i);
  }
}
