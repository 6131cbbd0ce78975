#pragma once
#include <cstdint>

class FilterVM;

// Built-in implementations of the filter programs found in nearly every
// archive. Kind numbers are the values carried by a STANDARD command.
enum StandardFilterKind : uint32_t {
  FILTER_NONE = 0,
  FILTER_E8 = 1,
  FILTER_E8E9 = 2,
  FILTER_ITANIUM = 3,
  FILTER_RGB = 4,
  FILTER_AUDIO = 5,
  FILTER_DELTA = 6,
  FILTER_TEXT = 7,
};

// The kind of the standard program with this code length and CRC-32 of its
// whole bytecode, or FILTER_NONE. Rows are searched in table order.
uint32_t standardFilterKind(uint32_t codeLength, uint32_t codeCrc);

// The kind of `code` (length and finished CRC-32 of all its bytes), or
// FILTER_NONE when it is no standard program.
uint32_t recogniseStandardFilter(const uint8_t *code, uint32_t size);

// Runs the transform of `kind` on the machine's current state: the block at
// memory offset 0, R4 its size, R6 the bytes written so far for the entry,
// R0/R1 the filter's parameters. The output is left where execute looks for
// it (address at 0x3C020, size at 0x3C01C). Kinds outside 1..7 do nothing.
// Every access stays inside the machine's memory whatever the registers hold.
void runStandard(FilterVM &vm, uint32_t kind);
