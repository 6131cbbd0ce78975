// Filter machine fuzzer. Input:
//   byte 0      mode: bit 7 set runs standard filter (bits 0-2) directly,
//               otherwise the following bytecode is prepared and run
//   bytes 1-2   bytecode length L (little-endian; bytecode mode only)
//   L bytes     bytecode (its check byte is fixed up unless mode bit 6)
//   12 bytes    R0, R1, R6 of the instance (missing bytes are 0)
//   the rest    the block, copied to memory offset 0 (R4 = its length)
// Each input runs twice on the same machine (memory and a disabled program
// persist), and the output place must lie inside the memory.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "unpack/FilterVM.h"
#include "unpack/StandardFilters.h"

static uint32_t take32(const uint8_t *&p, size_t &left) {
  uint32_t v = 0;
  for (int i = 0; i < 4 && left; i++, left--)
    v |= uint32_t(*p++) << (8 * i);
  return v;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1)
    return 0;
  static FilterVM *vm = [] {
    auto *m = new FilterVM;
    m->ensureMemory();
    // Bounded runs keep the fuzzer fast; the limit logic is the same.
    m->stepLimit = 20000;
    return m;
  }();
  const uint8_t *p = data;
  size_t left = size;
  uint8_t mode = *p++;
  left--;

  FilterProgram slot;
  if (mode & 0x80) {
    slot.commands = static_cast<FilterCommand *>(memAlloc(2 * sizeof(FilterCommand)));
    slot.commands[0] = FilterCommand();
    slot.commands[0].opcode = VM_STANDARD;
    slot.commands[0].op1.data = mode & 7;
    slot.commands[1] = FilterCommand();
    slot.commands[1].opcode = VM_RET;
    slot.commandCount = 2;
  } else {
    if (left < 2)
      return 0;
    uint32_t codeSize = p[0] | p[1] << 8;
    p += 2;
    left -= 2;
    if (codeSize > left)
      codeSize = uint32_t(left);
    // Most inputs get a right check byte so that mutations reach the
    // parser; mode bit 6 keeps the byte as given.
    static uint8_t code[0x10000];
    memcpy(code, p, codeSize);
    if (codeSize > 0 && !(mode & 0x40)) {
      uint8_t x = 0;
      for (uint32_t i = 1; i < codeSize; i++)
        x ^= code[i];
      code[0] = x;
    }
    vm->prepare(code, codeSize, slot);
    p += codeSize;
    left -= codeSize;
  }

  FilterProgram inst;
  inst.parent = &slot;
  inst.initRegs[0] = take32(p, left);
  inst.initRegs[1] = take32(p, left);
  inst.initRegs[6] = take32(p, left);
  uint32_t blockLength = left > vmGlobalAddress ? vmGlobalAddress : uint32_t(left);
  inst.initRegs[3] = vmGlobalAddress;
  inst.initRegs[4] = blockLength;
  if (slot.staticData.size() > 0 && slot.staticData.size() < vmGlobalSize) {
    inst.staticData.setSize(slot.staticData.size());
    memcpy(inst.staticData.data(), slot.staticData.data(), slot.staticData.size());
  }
  inst.globalData.setSize(vmFixedGlobalSize);
  memset(inst.globalData.data(), 0, vmFixedGlobalSize);
  memcpy(inst.globalData.data(), inst.initRegs, sizeof inst.initRegs);
  memcpy(inst.globalData.data() + 0x1C, &blockLength, 4);

  for (int round = 0; round < 2; round++) {
    vm->setMemory(0, p, blockLength);
    vm->execute(inst);
    if (inst.outputAddress < vm->memory ||
        inst.outputAddress + inst.outputSize > vm->memory + vmMemorySize)
      abort();
  }
  return 0;
}
