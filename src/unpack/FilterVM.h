#pragma once
#include <bit>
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
// Offsets in the global area where a program leaves its output.
constexpr uint32_t vmOutputSizeOffset = 0x1C;
constexpr uint32_t vmOutputAddressOffset = 0x20;
// Commands a run may take before it counts as a runaway.
constexpr uint32_t vmStepLimit = 25000000;

constexpr uint32_t vmFlagCarry = 0x00000001;
constexpr uint32_t vmFlagZero = 0x00000002;
constexpr uint32_t vmFlagSign = 0x80000000;

// Register operands and in-place immediates are reached through byte
// pointers whose first byte is the low byte of the value.
static_assert(std::endian::native == std::endian::little, "the filter machine needs a little-endian host");

enum VmOpcode : uint8_t {
  VM_MOV, VM_CMP, VM_ADD, VM_SUB, VM_JZ, VM_JNZ, VM_INC, VM_DEC,
  VM_JMP, VM_XOR, VM_AND, VM_OR, VM_TEST, VM_JS, VM_JNS, VM_JB,
  VM_JBE, VM_JA, VM_JAE, VM_PUSH, VM_POP, VM_CALL, VM_RET, VM_NOT,
  VM_SHL, VM_SHR, VM_SAR, VM_NEG, VM_PUSHA, VM_POPA, VM_PUSHF, VM_POPF,
  VM_MOVZX, VM_MOVSX, VM_XCHG, VM_MUL, VM_DIV, VM_ADC, VM_SBB, VM_NOP,
  VM_STANDARD
};

enum class OperandKind : uint8_t { None, Register, Immediate, Memory };

struct FilterOperand {
  OperandKind kind = OperandKind::None;
  uint32_t data = 0;      // register number or immediate value
  uint32_t base = 0;      // memory displacement
  uint32_t indexMask = 0; // memory: 0xFFFFFFFF adds register `data`, 0 is absolute
  // Where a register or immediate operand lives (the machine's register, or
  // this operand's own `data`); set at the end of prepare. Memory operands
  // compute their place before every command.
  uint8_t *address = nullptr;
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

  // Allocates the memory (zeroed) when it does not exist yet (out of memory
  // is fatal).
  void ensureMemory();
  // Parses bytecode into `program` (its commands and static data), replacing
  // what it held. A wrong check byte yields a program that only returns; a
  // standard filter yields STANDARD + RET. Register operands point at this
  // machine's registers, so the program runs on this machine only.
  void prepare(const uint8_t *code, uint32_t size, FilterProgram &program);
  // Copies min(size, 0x40000 - offset) bytes to memory + offset (overlap
  // safe); nothing when offset >= 0x40000 or data is the memory itself.
  void setMemory(uint32_t offset, const uint8_t *data, uint32_t size);
  // Runs an instance (its parent's commands when it has a parent) and sets
  // its outputAddress and outputSize. A run that exceeds the step limit
  // turns the list's first command into RET. Needs ensureMemory first.
  void execute(FilterProgram &program);

  uint8_t *memory = nullptr;
  uint32_t R[8] = {};
  uint32_t flags = 0;
  // Step budget of one run; tests and fuzzers may lower it.
  uint32_t stepLimit = vmStepLimit;

private:
  // Runs `count` commands from index 0; false when the step budget ran out.
  bool run(FilterCommand *commands, uint32_t count);
  // Reads one operand's encoding at the parser position.
  void decodeOperand(FilterOperand &op, bool byteMode);

  BitReader parser;
};
