// Filter records: reading them from the LZ bit stream and from PPM blocks,
// queueing them as pending instances, and running them while the window is
// flushed.
#include <cstring>

#include "unpack/UnpackIO.h"
#include "unpack/Unpacker.h"

namespace {

void put32(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// True once the parser has consumed bits beyond the record's bytes.
bool overrun(const BitReader &r) { return int64_t(r.bytePos) * 8 + r.bitPos > int64_t(r.inputEnd) * 8; }

// True when at least `bytes` whole bytes remain in the record.
bool hasBytes(const BitReader &r, uint32_t bytes) {
  return int64_t(r.inputEnd) * 8 - (int64_t(r.bytePos) * 8 + r.bitPos) >= int64_t(bytes) * 8;
}

} // namespace

FilterRecord *newFilterRecord() {
  void *p = memAlloc(sizeof(FilterRecord));
  if (!p)
    errors().memoryError();
  return new (p) FilterRecord();
}

void deleteFilterRecord(FilterRecord *record) {
  if (!record)
    return;
  record->~FilterRecord();
  memFree(record);
}

void Unpacker::dropFilters() {
  for (uint32_t i = 0; i < filterSlots.size(); i++)
    deleteFilterRecord(filterSlots[i]);
  for (uint32_t i = 0; i < pendingFilters.size(); i++)
    deleteFilterRecord(pendingFilters[i]);
  filterSlots.reset();
  pendingFilters.reset();
  lastBlockLengths.reset();
  lastSlot = 0;
}

// Record layout: flags byte `first`, a length (low 3 bits + 1; 7 means one
// more byte + 7, 8 means a 16-bit length), then that many bytes. The input is
// refilled before each byte near the end of the buffer; a failed refill ends
// the record unless only its last byte is left, so bytePos never runs more
// than a byte past the valid data.
bool Unpacker::readFilterRecord() {
  uint32_t first = reader.getBits(8);
  uint32_t length = (first & 7) + 1;
  if (length == 7)
    length = reader.getBits(8) + 7;
  else if (length == 8)
    length = reader.getBits(16);
  recordBytes.setSize(length);
  for (uint32_t i = 0; i < length; i++) {
    if (reader.bytePos >= reader.inputEnd - 1 && !reader.refill() && i + 1 < length)
      return false;
    recordBytes[i] = uint8_t(reader.getBits(8));
  }
  return addFilter(first, recordBytes.data(), length);
}

// The same record read as PPM-decoded bytes; any -1 ends it.
bool Unpacker::readFilterRecordPpm() {
  int first = ppm.decodeChar();
  if (first < 0)
    return false;
  uint32_t length = (uint32_t(first) & 7) + 1;
  if (length == 7) {
    int b = ppm.decodeChar();
    if (b < 0)
      return false;
    length = uint32_t(b) + 7;
  } else if (length == 8) {
    int hi = ppm.decodeChar();
    if (hi < 0)
      return false;
    int lo = ppm.decodeChar();
    if (lo < 0)
      return false;
    length = uint32_t(hi) << 8 | uint32_t(lo);
  }
  recordBytes.setSize(length);
  for (uint32_t i = 0; i < length; i++) {
    int b = ppm.decodeChar();
    if (b < 0)
      return false;
    recordBytes[i] = uint8_t(b);
  }
  return addFilter(uint32_t(first), recordBytes.data(), length);
}

// Parses a record (at most its first 32 KiB) into a pending instance placed
// after the instances already queued. Every field must lie inside the
// record; a record that runs past its bytes fails. On failure the instance is
// not queued, but slot bookkeeping done before the failing field stays.
bool Unpacker::addFilter(uint32_t first, const uint8_t *record, uint32_t size) {
  BitReader &r = recordReader;
  r.setData(record, size);
  vm.ensureMemory();

  uint32_t number = lastSlot;
  if (first & 0x80) {
    uint32_t f = r.readNumber();
    if (f == 0) {
      dropFilters();
      number = 0;
    } else {
      number = f - 1;
    }
  }
  if (overrun(r) || number > filterSlots.size() || number > lastBlockLengths.size())
    return false;
  lastSlot = number;

  bool newFilter = number == filterSlots.size();
  FilterRecord *slot;
  if (newFilter) {
    slot = newFilterRecord();
    filterSlots.push(slot);
    lastBlockLengths.push(0);
  } else {
    slot = filterSlots[number];
    slot->execCount++;
  }

  uint32_t pending = 0;
  for (uint32_t i = 0; i < pendingFilters.size(); i++)
    pending += pendingFilters[i] != nullptr;
  if (pending >= maxPendingFilters)
    return false;

  FilterRecord *inst = newFilterRecord();
  inst->execCount = slot->execCount;

  uint32_t start = r.readNumber();
  if (first & 0x40)
    start += 258;
  inst->blockStart = (windowPos + start) & windowMask;
  inst->blockLength = (first & 0x20) ? r.readNumber() : lastBlockLengths[number];
  inst->startsAfterWrap = flushedPos != windowPos && ((flushedPos - windowPos) & windowMask) <= start;
  lastBlockLengths[number] = inst->blockLength;

  uint32_t *regs = inst->program.initRegs;
  memset(inst->program.initRegs, 0, sizeof(inst->program.initRegs));
  regs[3] = vmGlobalAddress;
  regs[4] = inst->blockLength;
  regs[5] = inst->execCount;
  if (first & 0x10) {
    uint32_t mask = r.getBits(7);
    for (uint32_t k = 0; k < 7; k++)
      if (mask & (1u << k))
        regs[k] = r.readNumber();
  }
  if (overrun(r)) {
    deleteFilterRecord(inst);
    return false;
  }

  if (newFilter) {
    uint32_t n = r.readNumber();
    if (overrun(r) || n == 0 || n >= 0x10000 || !hasBytes(r, n)) {
      deleteFilterRecord(inst);
      return false;
    }
    codeBytes.setSize(n);
    for (uint32_t i = 0; i < n; i++)
      codeBytes[i] = uint8_t(r.getBits(8));
    vm.prepare(codeBytes.data(), n, slot->program);
  }

  inst->program.parent = &slot->program;
  uint32_t staticSize = slot->program.staticData.size();
  if (staticSize > 0 && staticSize < vmGlobalSize) {
    inst->program.staticData.setSize(staticSize);
    memcpy(inst->program.staticData.data(), slot->program.staticData.data(), staticSize);
  }

  ByteArray &global = inst->program.globalData;
  global.setSize(vmFixedGlobalSize);
  memset(global.data(), 0, vmFixedGlobalSize);
  for (uint32_t k = 0; k < 7; k++)
    put32(global.data() + 4 * k, regs[k]);
  put32(global.data() + 0x1C, inst->blockLength);
  put32(global.data() + 0x2C, inst->execCount);

  if (first & 0x08) {
    uint32_t n = r.readNumber();
    if (overrun(r) || n >= 0x10000 || !hasBytes(r, n)) {
      deleteFilterRecord(inst);
      return false;
    }
    global.setSize(vmFixedGlobalSize + n);
    for (uint32_t i = 0; i < n; i++)
      global[vmFixedGlobalSize + i] = uint8_t(r.getBits(8));
  }

  // Close up the holes, keeping the order, and take the first free place.
  uint32_t kept = 0;
  for (uint32_t i = 0; i < pendingFilters.size(); i++)
    if (pendingFilters[i])
      pendingFilters[kept++] = pendingFilters[i];
  for (uint32_t i = kept; i < pendingFilters.size(); i++)
    pendingFilters[i] = nullptr;
  if (kept < pendingFilters.size())
    pendingFilters[kept] = inst;
  else
    pendingFilters.push(inst);
  return true;
}

// Runs one instance on what is at offset 0 of the machine's memory, with the
// entry's output count so far in R6 and in the global area.
static void runInstance(FilterVM &vm, FilterRecord &inst, uint64_t writtenSize) {
  inst.program.initRegs[6] = uint32_t(writtenSize);
  uint8_t *global = inst.program.globalData.data();
  put32(global + 0x24, uint32_t(writtenSize));
  put32(global + 0x28, uint32_t(writtenSize >> 32));
  vm.execute(inst.program);
}

// Writes window[flushedPos, windowPos) to the stream. Pending instances run
// in queue order once their block is complete in the window; instances
// queued right behind on the same block with a length equal to the previous
// output run on that output (a chain), and only the chain's last output is
// written. An incomplete block stops the flush just before it. An instance
// marked startsAfterWrap is one window turn ahead and is skipped once.
//
// Block starts are window positions (modulo windowSize); `from` and the
// block's place `blockAt` are ring positions, found from `from` by the
// block's distance ahead of it in the window.
void Unpacker::flushWindow() {
  uint32_t from = flushedPos;
  uint32_t room = (windowPos - from) & windowMask;
  for (uint32_t i = 0; i < pendingFilters.size(); i++) {
    FilterRecord *inst = pendingFilters[i];
    if (!inst)
      continue;
    if (inst->startsAfterWrap) {
      inst->startsAfterWrap = false;
      continue;
    }
    uint32_t blockStart = inst->blockStart;
    uint32_t blockLength = inst->blockLength;
    uint32_t ahead = (blockStart - from) & windowMask;
    if (ahead >= room)
      continue;
    uint32_t blockAt = (from + ahead) & ringMask;
    if (ahead != 0) {
      writeArea(from, blockAt);
      from = blockAt;
      room -= ahead;
    }
    if (blockLength > room) {
      for (uint32_t j = i; j < pendingFilters.size(); j++)
        if (pendingFilters[j])
          pendingFilters[j]->startsAfterWrap = false;
      flushedPos = from;
      return;
    }

    if (blockAt + blockLength <= ringSize) {
      vm.setMemory(0, window + blockAt, blockLength);
    } else {
      uint32_t firstPart = ringSize - blockAt;
      vm.setMemory(0, window + blockAt, firstPart);
      vm.setMemory(firstPart, window, blockLength - firstPart);
    }
    runInstance(vm, *inst, writtenSize);
    uint8_t *output = inst->program.outputAddress;
    uint32_t outputSize = inst->program.outputSize;
    deleteFilterRecord(inst);
    pendingFilters[i] = nullptr;

    while (i + 1 < pendingFilters.size()) {
      FilterRecord *next = pendingFilters[i + 1];
      if (!next || next->blockStart != blockStart || next->blockLength != outputSize || next->startsAfterWrap)
        break;
      if (outputSize > 0)
        vm.setMemory(0, output, outputSize);
      runInstance(vm, *next, writtenSize);
      output = next->program.outputAddress;
      outputSize = next->program.outputSize;
      deleteFilterRecord(next);
      pendingFilters[++i] = nullptr;
    }

    if (outputSize > 0 && output)
      stream.writeUnpacked(output, outputSize);
    writtenSize += outputSize;
    from = (blockAt + blockLength) & ringMask;
    room -= blockLength;
  }
  writeArea(from, windowPos);
  flushedPos = windowPos;
}
