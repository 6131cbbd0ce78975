#pragma once
#include <cstdint>

#include "platform/Memory.h"
#include "unpack/BitReader.h"

// The filter machine: eight 32-bit registers (R7 is the stack pointer),
// carry/zero/sign flags and 0x40000 bytes of memory (+4 so that a 32-bit
// access at the last address stays inside). Programs arrive as bit-packed
// bytecode; a program that is one of the standard filters becomes a single
// STANDARD command run by built-in code.
constexpr uint32_t vmMemorySize = 0x40000;
constexpr uint32_t vmMemoryMask = 0x3FFFF;
constexpr uint32_t vmGlobalAddress = 0x3C000;
constexpr uint32_t vmGlobalSize = 0x2000;
constexpr uint32_t vmFixedGlobalSize = 0x40;

enum class OperandKind : uint8_t { None, Register, Immediate, Memory };

struct FilterOperand {
  OperandKind kind = OperandKind::None;
  uint32_t data = 0; // register number or immediate value
  uint32_t base = 0; // memory displacement
};

struct FilterCommand {
  uint8_t opcode = 0; // 0..40; 40 = STANDARD (operand 1 data = filter kind)
  bool byteMode = false;
  FilterOperand op1, op2;
};

// A parsed program (a filter slot) or an instance referring to a slot's
// commands with its own global and static data.
struct FilterProgram {
  FilterProgram() = default;
  ~FilterProgram() { memFree(commands); }
  FilterProgram(const FilterProgram &) = delete;
  FilterProgram &operator=(const FilterProgram &) = delete;

  FilterCommand *commands = nullptr;        // owned; null for an instance
  uint32_t commandCount = 0;                // of the owned list
  const FilterProgram *parent = nullptr;    // an instance's slot program
  ByteArray globalData;
  ByteArray staticData;
  uint32_t initRegs[7] = {};
  uint8_t *outputAddress = nullptr; // into the machine's memory after execute
  uint32_t outputSize = 0;
};

class FilterVM {
public:
  FilterVM();
  ~FilterVM();
  FilterVM(const FilterVM &) = delete;
  FilterVM &operator=(const FilterVM &) = delete;

  // Allocates the memory when it does not exist yet (out of memory is fatal).
  void ensureMemory();
  // Parses bytecode into `program` (its commands and static data).
  void prepare(const uint8_t *code, uint32_t size, FilterProgram &program);
  // Copies min(size, 0x40000 - offset) bytes to memory + offset (overlap
  // safe); nothing when offset >= 0x40000 or data is the memory itself.
  void setMemory(uint32_t offset, const uint8_t *data, uint32_t size);
  // Runs an instance (its parent's commands when it has a parent) and sets
  // its outputAddress and outputSize.
  void execute(FilterProgram &program);

  uint8_t *memory = nullptr;
  uint32_t R[8] = {};
  uint32_t flags = 0;
};
