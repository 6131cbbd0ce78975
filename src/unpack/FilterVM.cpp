#include "unpack/FilterVM.h"

#include <cstring>

#include "platform/ErrorReporter.h"

// Placeholder machine until the interpreter lands: programs parse to
// nothing and execution leaves the block as it is.
FilterVM::FilterVM() {}
FilterVM::~FilterVM() { memFree(memory); }

void FilterVM::ensureMemory() {
  if (memory)
    return;
  memory = static_cast<uint8_t *>(memAlloc(vmMemorySize + 4));
  if (!memory)
    errors().memoryError();
  memset(memory, 0, vmMemorySize + 4);
}

void FilterVM::prepare(const uint8_t *, uint32_t, FilterProgram &) {}

void FilterVM::setMemory(uint32_t offset, const uint8_t *data, uint32_t size) {
  if (offset >= vmMemorySize || data == memory + offset)
    return;
  uint32_t n = size < vmMemorySize - offset ? size : vmMemorySize - offset;
  memmove(memory + offset, data, n);
}

void FilterVM::execute(FilterProgram &program) {
  uint32_t length = program.globalData.size() >= 0x20
                        ? uint32_t(program.globalData[0x1C] | program.globalData[0x1D] << 8 |
                                   program.globalData[0x1E] << 16 | uint32_t(program.globalData[0x1F]) << 24)
                        : 0;
  program.outputAddress = memory;
  program.outputSize = length & vmMemoryMask;
}
