/*
 * Tests a filter bytecode machine by assembling small programs bit by bit, parsing them with
 * FilterVM::prepare into a slot program, and running an instance whose parent is that slot.
 * Assembler writes the encoding and the check byte. Machine must be loaded before it is run; each
 * run rebuilds the instance's registers and global data and then calls execute. Cases check
 * instruction results and flags, how jump immediates become command indices, operand and memory
 * decoding, address masking, the stack, the step limit, and where static data and output land.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "unpack/FilterVM.h"
#include "unpack/StandardFilters.h"

namespace {

// A small bytecode assembler: writes the bit-packed encoding MSB first,
// byte 0 reserved for the check byte.
class Assembler {
public:
  // Reserves eight zero bits so byte 0 exists; finish overwrites it with the check byte.
  Assembler() { bits(0, 8); }

  // Appends the low n bits of v, highest first. A new zero byte is started whenever bitCount sits
  // on a byte boundary, and bit k of that byte is set through 0x80 >> k. For example, bits(5, 3)
  // on a fresh byte gives 0xA0.
  void bits(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; i--) {
      if (bitCount % 8 == 0)
        bytes.push_back(0);
      if ((v >> i) & 1)
        bytes.back() |= uint8_t(0x80 >> (bitCount % 8));
      bitCount++;
    }
  }
  // Emits a two-bit selector and then a payload: 6 bits in all below 16, 10 bits below 256, 18
  // bits below 0x10000 and 34 bits otherwise. A value from 0xFFFFFF00 up is written as selector 1,
  // four zero bits and the low byte. This cannot be confused with 16..255, whose eight bits never
  // start with four zeros. For example, 0xFFFFFFF0 becomes 01 0000 11110000.
  void number(uint32_t v) {
    if (v < 16) {
      bits(0, 2), bits(v, 4);
    } else if (v < 256) {
      bits(1, 2), bits(v, 8);
    } else if (v >= 0xFFFFFF00u) {
      bits(1, 2), bits(0, 4), bits(v & 0xFF, 8);
    } else if (v < 0x10000) {
      bits(2, 2), bits(v, 16);
    } else {
      bits(3, 2), bits(v >> 16, 16), bits(v & 0xFFFF, 16);
    }
  }
  // Static data header; must come first.
  void staticData(const std::vector<uint8_t> &data) {
    // A set flag bit announces static data; its size is written minus one.
    bits(1, 1);
    number(uint32_t(data.size()) - 1);
    for (uint8_t b : data)
      bits(b, 8);
  }
  // A single clear bit: no static data. This bit or staticData must be the first thing written.
  void noStaticData() { bits(0, 1); }

  struct Op {
    int kind; // 0 none, 1 reg, 2 imm, 3 mem reg, 4 mem reg+base, 5 mem abs
    uint32_t r, v;
  };
  static Op reg(uint32_t r) { return {1, r, 0}; }
  static Op imm(uint32_t v) { return {2, 0, v}; }
  static Op mem(uint32_t r) { return {3, r, 0}; }
  static Op mem(uint32_t r, uint32_t base) { return {4, r, base}; }
  static Op abs(uint32_t base) { return {5, 0, base}; }

  // Opcodes below 8 take four bits. Higher ones are written as opcode + 24 in six bits, which is
  // at least 32, so the first bit is 1 and sets them apart from the four-bit codes 0xxx. A
  // byte-mode bit follows only for opcodes that have one. For the others byteMode is forced false,
  // so their immediates go through number.
  void cmd(int opcode, Op a = {0, 0, 0}, Op b = {0, 0, 0}, bool byteMode = false) {
    if (opcode < 8)
      bits(uint32_t(opcode), 4);
    else
      bits(uint32_t(opcode + 24), 6);
    if (hasByteMode(opcode))
      bits(byteMode ? 1 : 0, 1);
    else
      byteMode = false;
    int count = operandCount(opcode);
    if (count >= 1)
      operand(a, byteMode);
    if (count == 2)
      operand(b, byteMode);
    commands++;
  }
  // Same as cmd, with the byte-mode bit set.
  void cmdB(int opcode, Op a, Op b = {0, 0, 0}) { cmd(opcode, a, b, true); }

  // Pads to whole bytes with harmless commands (the parser reads every bit
  // up to the last byte) and sets the check byte.
  std::vector<uint8_t> finish() {
    // A NOP adds six bits and so can only close an even gap to a byte boundary; an odd bit count
    // is first changed with a MOV R0, R0.
    if (bitCount % 2)
      cmd(VM_MOV, reg(0), reg(0));
    while (bitCount % 8)
      cmd(VM_NOP);
    std::vector<uint8_t> out = bytes;
    // The check byte is the XOR of every byte after byte 0; prepare compares it, as the
    // wrong-check-byte test shows.
    uint8_t x = 0;
    for (size_t i = 1; i < out.size(); i++)
      x ^= out[i];
    out[0] = x;
    return out;
  }

  uint32_t commands = 0;

private:
  // The opcodes whose encoding carries a byte-mode bit after the opcode.
  static bool hasByteMode(int op) {
    static const int withByte[] = {0, 1, 2, 3, 6, 7, 9, 10, 11, 12, 23, 24, 25, 26, 27, 34, 35, 36, 37, 38};
    for (int o : withByte)
      if (o == op)
        return true;
    return false;
  }
  // RET, NOP and every opcode from PUSHA to POPF take no operand, the listed ones take one, and
  // all others take two.
  static int operandCount(int op) {
    if (op == VM_RET || op == VM_NOP || (op >= VM_PUSHA && op <= VM_POPF))
      return 0;
    static const int single[] = {4, 5, 6, 7, 8, 13, 14, 15, 16, 17, 18, 19, 20, 21, 23, 27};
    for (int o : single)
      if (o == op)
        return 1;
    return 2;
  }
  // Operand prefixes form a tree: 1rrr is a register, 00 an immediate, 010rrr memory at a
  // register, 0110rrr memory at register plus a number, and 0111 an absolute address followed by a
  // number.
  void operand(const Op &o, bool byteMode) {
    switch (o.kind) {
    case 1: bits(8 | o.r, 4); break;
    case 2:
      bits(0, 2);
      if (byteMode)
        bits(o.v, 8);
      else
        number(o.v);
      break;
    case 3: bits(0x10 | o.r, 6); break;
    case 4: bits(0x30 | o.r, 7), number(o.v); break;
    case 5: bits(7, 4), number(o.v); break;
    default: break;
    }
  }

  std::vector<uint8_t> bytes;
  uint32_t bitCount = 0;
};

using A = Assembler;

// One machine with a slot program and an instance of it, set up the way the
// decoder does (64 bytes of global data holding the registers and length).
struct Machine {
  FilterVM vm;
  FilterProgram slot;
  FilterProgram inst;

  // Prepares vm.memory up front, so tests can write into it before load or run.
  Machine() { vm.ensureMemory(); }

  void load(const std::vector<uint8_t> &code) {
    // Parses code into slot; the instance only links to slot through parent, and execute runs
    // slot's commands.
    vm.prepare(code.data(), uint32_t(code.size()), slot);
    inst.parent = &slot;
  }
  // Registers from `regs` (R4 = blockLength unless given), then execute.
  void run(std::initializer_list<uint32_t> regs = {}, uint32_t blockLength = 0) {
    // Values in regs fill R0 upward, so a fifth value replaces the blockLength placed in R4.
    uint32_t i = 0;
    memset(inst.initRegs, 0, sizeof inst.initRegs);
    inst.initRegs[4] = blockLength;
    for (uint32_t r : regs)
      inst.initRegs[i++] = r;
    // The global area is zeroed on every run, so nothing written there by an earlier run survives.
    inst.globalData.setSize(vmFixedGlobalSize);
    memset(inst.globalData.data(), 0, vmFixedGlobalSize);
    // R0..R6 go into the first 28 bytes; R7 is not stored.
    for (i = 0; i < 7; i++)
      memcpy(inst.globalData.data() + 4 * i, &inst.initRegs[i], 4);
    // Offset 0x1C holds the block length; programs reach it as 0x3C01C, so the global area appears
    // at 0x3C000 in VM memory.
    memcpy(inst.globalData.data() + 0x1C, &blockLength, 4);
    // Static data is copied only when the slot has some; otherwise the instance keeps whatever it
    // held.
    if (slot.staticData.size())
      copyStatic();
    vm.execute(inst);
  }
  void copyStatic() {
    inst.staticData.setSize(slot.staticData.size());
    memcpy(inst.staticData.data(), slot.staticData.data(), slot.staticData.size());
  }
  uint32_t mem32(uint32_t at) const {
    // Reads four bytes at `at` in host byte order; `at` must leave four bytes inside vm.memory.
    uint32_t v;
    memcpy(&v, vm.memory + at, 4);
    return v;
  }
};

// Flag masks compared with vm.flags and loaded through PUSH and POPF.
constexpr uint32_t C = vmFlagCarry, Z = vmFlagZero, S = vmFlagSign;

// One arithmetic case: name, opcode, byte mode, inputs and expected outputs.
struct InstructionCase {
  const char *name;
  int opcode;
  bool byteMode;
  uint32_t x, y, flagsIn; // R0, R1, flags before
  uint32_t r0, r1, flagsOut;
};

// Each case: flags := flagsIn (PUSH + POPF), then `op R0, R1` (or `op R0`).
const InstructionCase instructionCases[] = {
    {"MOV keeps flags", VM_MOV, false, 5, 7, C | Z, 7, 7, C | Z},
    {"MOV byte keeps upper bytes", VM_MOV, true, 0x11223344, 0xAB, 0, 0x112233AB, 0xAB, 0},
    {"CMP below", VM_CMP, false, 5, 7, 0, 5, 7, C | S},
    {"CMP equal", VM_CMP, false, 7, 7, C | S, 7, 7, Z},
    {"CMP above", VM_CMP, false, 7, 5, C, 7, 5, 0},
    {"CMP byte 1,2", VM_CMP, true, 1, 2, 0, 1, 2, C | S},
    {"ADD wraps to zero: zero only", VM_ADD, false, 0xFFFFFFFF, 1, 0, 0, 1, Z},
    {"ADD carry", VM_ADD, false, 0xFFFFFFFF, 2, 0, 1, 2, C},
    {"ADD sign", VM_ADD, false, 0x7FFFFFFF, 1, 0, 0x80000000, 1, S},
    {"ADD byte FF+1: no zero, no carry", VM_ADD, true, 0x123456FF, 1, Z, 0x12345600, 1, 0},
    {"SUB borrow", VM_SUB, false, 5, 7, 0, 0xFFFFFFFE, 7, C | S},
    {"SUB byte 0-1", VM_SUB, true, 0x1200, 1, 0, 0x12FF, 1, C | S},
    {"SUB to zero", VM_SUB, false, 9, 9, C, 0, 9, Z},
    {"INC to zero clears carry", VM_INC, false, 0xFFFFFFFF, 0, C, 0, 0, Z},
    {"INC byte FF: 32-bit result", VM_INC, true, 0xAAFF, 0, 0, 0xAA00, 0, 0},
    {"DEC to minus one", VM_DEC, false, 0, 0, 0, 0xFFFFFFFF, 0, S},
    {"DEC byte", VM_DEC, true, 0x1200, 0, 0, 0x12FF, 0, S},
    {"XOR zero", VM_XOR, false, 0xF0F0, 0xF0F0, C, 0, 0xF0F0, Z},
    {"AND sign", VM_AND, false, 0x80000001, 0x80000000, C, 0x80000000, 0x80000000, S},
    {"OR", VM_OR, false, 0x10, 0x01, Z, 0x11, 0x01, 0},
    {"OR byte", VM_OR, true, 0x1200, 0x3480, 0, 0x1280, 0x3480, 0},
    {"TEST stores nothing", VM_TEST, false, 0x0F, 0xF0, 0, 0x0F, 0xF0, Z},
    {"NOT keeps flags", VM_NOT, false, 0x0F0F0F0F, 0, C | S, 0xF0F0F0F0, 0, C | S},
    {"NOT byte", VM_NOT, true, 0x1234, 0, 0, 0x12CB, 0, 0},
    {"SHL no carry", VM_SHL, false, 1, 31, 0, 0x80000000, 31, S},
    {"SHL carry from last bit out", VM_SHL, false, 3, 31, 0, 0x80000000, 31, S | C},
    {"SHL by 0: carry is bit 0", VM_SHL, false, 0x80000001, 0, 0, 0x80000001, 0, S | C},
    {"SHL by 32 is by 0", VM_SHL, false, 1, 32, 0, 1, 32, C},
    {"SHL byte", VM_SHL, true, 0x81, 1, 0, 0x02, 1, 0},
    {"SHR", VM_SHR, false, 0x80000000, 31, 0, 1, 31, 0},
    {"SHR carry", VM_SHR, false, 3, 1, 0, 1, 1, C},
    {"SHR zero and carry", VM_SHR, false, 2, 2, 0, 0, 2, Z | C},
    {"SAR negative", VM_SAR, false, 0x80000000, 4, 0, 0xF8000000, 4, S},
    {"SAR by 31", VM_SAR, false, 0x80000001, 31, 0, 0xFFFFFFFF, 31, S},
    {"SAR carry is logical", VM_SAR, false, 0x80000000, 32, 0, 0x80000000, 32, S | C},
    {"SAR byte is on the zero-extended byte", VM_SAR, true, 0x80, 1, 0, 0x40, 1, 0},
    {"NEG one", VM_NEG, false, 1, 0, 0, 0xFFFFFFFF, 0, C | S},
    {"NEG zero", VM_NEG, false, 0, 0, C, 0, 0, Z},
    {"NEG positive result", VM_NEG, false, 0x80000001, 0, 0, 0x7FFFFFFF, 0, C},
    {"NEG byte", VM_NEG, true, 0x5501, 0, 0, 0x55FF, 0, C | S},
    {"MOVZX", VM_MOVZX, false, 0xFFFFFFFF, 0x1234F0, C, 0xF0, 0x1234F0, C},
    {"MOVSX negative", VM_MOVSX, false, 0, 0x1234F0, 0, 0xFFFFFFF0, 0x1234F0, 0},
    {"MOVSX positive", VM_MOVSX, false, 0xFFFFFFFF, 0x7F, 0, 0x7F, 0x7F, 0},
    {"XCHG", VM_XCHG, false, 1, 2, S, 2, 1, S},
    {"XCHG byte", VM_XCHG, true, 0x1234, 0x5678, 0, 0x1278, 0x5634, 0},
    {"MUL low half, flags kept", VM_MUL, false, 0x10001, 0x10001, Z, 0x20001, 0x10001, Z},
    {"MUL byte", VM_MUL, true, 0x7710, 0x10, 0, 0x7700, 0x10, 0},
    {"DIV", VM_DIV, false, 100, 7, 0, 14, 7, 0},
    {"DIV by zero does nothing", VM_DIV, false, 100, 0, C | S, 100, 0, C | S},
    {"DIV byte", VM_DIV, true, 0x1264, 0x0A, 0, 0x120A, 0x0A, 0},
    {"DIV byte by zero low byte", VM_DIV, true, 0x64, 0x100, 0, 0x64, 0x100, 0},
    {"ADC with carry", VM_ADC, false, 1, 1, C, 3, 1, 0},
    {"ADC wraps to zero", VM_ADC, false, 0xFFFFFFFF, 0, C, 0, 0, Z},
    {"ADC r == x with carry", VM_ADC, false, 0xFFFFFFFF, 0xFFFFFFFF, C, 0xFFFFFFFF, 0xFFFFFFFF, C | S},
    {"ADC r == x without carry", VM_ADC, false, 5, 0, 0, 5, 0, 0},
    {"ADC byte", VM_ADC, true, 0xFF, 0, C, 0x00, 0, 0},
    {"SBB with carry", VM_SBB, false, 5, 3, C, 1, 3, 0},
    {"SBB borrow", VM_SBB, false, 0, 0, C, 0xFFFFFFFF, 0, C | S},
    {"SBB r == x with carry", VM_SBB, false, 5, 0xFFFFFFFF, C, 5, 0xFFFFFFFF, C},
    {"SBB to zero", VM_SBB, false, 4, 3, C, 0, 3, Z},
};

// Each case runs PUSH imm(flagsIn), POPF, the opcode and the padding that finish appends. R7 is
// never set by run, yet it must end at vmMemorySize, so execute starts the stack there and the
// PUSH/POPF pair leaves it balanced.
TEST(FilterVMInstructions, ResultsAndFlags) {
  for (const InstructionCase &c : instructionCases) {
    SCOPED_TRACE(c.name);
    A a;
    a.noStaticData();
    a.cmd(VM_PUSH, A::imm(c.flagsIn));
    a.cmd(VM_POPF);
    // INC, DEC, NOT and NEG take only R0; every other tested opcode gets R0 and R1.
    bool twoOps = c.opcode != VM_INC && c.opcode != VM_DEC && c.opcode != VM_NOT && c.opcode != VM_NEG;
    if (twoOps)
      a.cmd(c.opcode, A::reg(0), A::reg(1), c.byteMode);
    else
      a.cmd(c.opcode, A::reg(0), {0, 0, 0}, c.byteMode);
    Machine m;
    m.load(a.finish());
    m.run({c.x, c.y});
    EXPECT_EQ(m.vm.R[0], c.r0);
    EXPECT_EQ(m.vm.R[1], c.r1);
    EXPECT_EQ(m.vm.flags, c.flagsOut);
    EXPECT_EQ(m.vm.R[7], vmMemorySize);
  }
}

// Conditional jumps: flags := f, Jcc over `MOV R0, 1`.
TEST(FilterVMInstructions, ConditionalJumps) {
  // The jump at index 2 uses immediate 2, which parses to index 4, so a taken jump skips MOV R0, 1
  // and still runs MOV R1, 1.
  struct Case {
    int opcode;
    uint32_t flags;
    bool taken;
  } cases[] = {
      {VM_JZ, Z, true},       {VM_JZ, C | S, false},  {VM_JNZ, 0, true},     {VM_JNZ, Z, false},
      {VM_JS, S, true},       {VM_JS, C | Z, false},  {VM_JNS, Z, true},     {VM_JNS, S, false},
      {VM_JB, C, true},       {VM_JB, Z | S, false},  {VM_JBE, C, true},     {VM_JBE, Z, true},
      {VM_JBE, S, false},     {VM_JA, S, true},       {VM_JA, C, false},     {VM_JA, Z, false},
      {VM_JAE, Z | S, true},  {VM_JAE, C, false},     {VM_JMP, 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "opcode " << c.opcode << " flags " << c.flags);
    A a;
    a.noStaticData();
    a.cmd(VM_PUSH, A::imm(c.flags)); // 0
    a.cmd(VM_POPF);                  // 1
    a.cmd(c.opcode, A::imm(2));      // 2: to 4
    a.cmd(VM_MOV, A::reg(0), A::imm(1));
    a.cmd(VM_MOV, A::reg(1), A::imm(1));
    Machine m;
    m.load(a.finish());
    m.run();
    EXPECT_EQ(m.vm.R[0], c.taken ? 0u : 1u);
    EXPECT_EQ(m.vm.R[1], 1u);
  }
}

// At index 3 the test expects: d in 0..7 gives 3 + d, and 8..15 gives 3 + d - 16 (15 is back one).
// 16..135 gives 3 + d - 8 (16 goes to 11). 136..255 gives 3 + d - 264 (136 is back 128), and from
// 256 up it gives the absolute index d - 256 (300 goes to 44).
TEST(FilterVMParse, ImmediateJumpTargetsBecomeCommandIndices) {
  struct Case {
    uint32_t d, expected; // at command index 3
  } cases[] = {
      {0, 3},     {7, 10},    {8, 3u - 8},  {15, 2},     {16, 11},   {135, 130},
      {136, 3u - 128}, {255, 3u - 9}, {256, 0}, {300, 44}, {0xFFFFFFFFu, 0xFFFFFEFFu},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.d);
    for (int opcode : {VM_JZ, VM_JNZ, VM_JMP, VM_JS, VM_JNS, VM_JB, VM_JBE, VM_JA, VM_JAE, VM_CALL}) {
      A a;
      a.noStaticData();
      a.cmd(VM_NOP), a.cmd(VM_NOP), a.cmd(VM_NOP);
      a.cmd(opcode, A::imm(c.d));
      Machine m;
      m.load(a.finish());
      // At least five commands: the four written plus the RET appended at the end, checked below
      // in OperandEncodings.
      ASSERT_GE(m.slot.commandCount, 5u);
      EXPECT_EQ(m.slot.commands[3].opcode, opcode);
      EXPECT_EQ(m.slot.commands[3].op1.data, c.expected) << "opcode " << opcode;
    }
  }
  // Other immediates and register jump operands stay as they are.
  A a;
  // PUSH's immediate is not a jump target and must keep its value, and a register operand of JMP
  // stays a register.
  a.noStaticData();
  a.cmd(VM_NOP);
  a.cmd(VM_PUSH, A::imm(9));
  a.cmd(VM_JMP, A::reg(2));
  Machine m;
  m.load(a.finish());
  EXPECT_EQ(m.slot.commands[1].op1.data, 9u);
  EXPECT_EQ(m.slot.commands[2].op1.kind, OperandKind::Register);
  EXPECT_EQ(m.slot.commands[2].op1.data, 2u);
}

TEST(FilterVMParse, OperandEncodings) {
  A a;
  a.noStaticData();
  // 0x12345678 takes the 34-bit form of number, 200 the eight-bit one, and 0xFFFFFF80 and
  // 0xFFFFFFF0 the short negative form.
  a.cmd(VM_MOV, A::reg(5), A::imm(0x12345678));
  a.cmd(VM_MOV, A::mem(3), A::imm(200));
  a.cmd(VM_MOV, A::mem(6, 0xFFFFFF80), A::imm(0xFFFFFFF0));
  a.cmd(VM_MOV, A::abs(0x3C020), A::imm(7));
  a.cmdB(VM_MOV, A::abs(0x100), A::imm(0xAB));
  Machine m;
  m.load(a.finish());
  ASSERT_GE(m.slot.commandCount, 6u);
  const FilterCommand *c = m.slot.commands;
  EXPECT_EQ(c[0].op1.kind, OperandKind::Register);
  EXPECT_EQ(c[0].op1.data, 5u);
  EXPECT_EQ(c[0].op2.kind, OperandKind::Immediate);
  EXPECT_EQ(c[0].op2.data, 0x12345678u);
  EXPECT_EQ(c[1].op1.kind, OperandKind::Memory);
  EXPECT_EQ(c[1].op1.data, 3u);
  EXPECT_EQ(c[1].op1.base, 0u);
  EXPECT_EQ(c[1].op2.data, 200u);
  EXPECT_EQ(c[2].op1.data, 6u);
  EXPECT_EQ(c[2].op1.base, 0xFFFFFF80u);
  EXPECT_EQ(c[2].op2.data, 0xFFFFFFF0u);
  EXPECT_EQ(c[3].op1.kind, OperandKind::Memory);
  // An absolute operand has no register, so its index mask is zero and the address is held in
  // base.
  EXPECT_EQ(c[3].op1.indexMask, 0u);
  EXPECT_EQ(c[3].op1.base, 0x3C020u);
  EXPECT_TRUE(c[4].byteMode);
  EXPECT_EQ(c[4].op2.data, 0xABu);
  // Five commands were written, and prepare adds a trailing RET.
  EXPECT_EQ(c[m.slot.commandCount - 1].opcode, VM_RET);
}

TEST(FilterVMMemory, AddressesWrapAndUseTheSpareBytes) {
  A a;
  a.noStaticData();
  // [R1 + 2] with R1 = 0x3FFFF is address 1.
  a.cmd(VM_MOV, A::mem(1, 2), A::imm(0xA1A2A3A4));
  // A 32-bit store at the last address runs into the spare bytes.
  a.cmd(VM_MOV, A::abs(0x3FFFF), A::imm(0x11223344));
  // An absolute address is masked too.
  a.cmd(VM_MOV, A::abs(0x40010), A::imm(0x55));
  // A byte store writes one byte; mem32 of 0x20 then reads 0xEE with the three following bytes
  // still zero.
  a.cmdB(VM_MOV, A::abs(0x20), A::imm(0xEE));
  a.cmd(VM_MOV, A::reg(2), A::mem(1, 2));
  Machine m;
  // Clears the memory and the four spare bytes after it, so the stores that spill past the end can
  // be read back.
  memset(m.vm.memory, 0, vmMemorySize + 4);
  m.load(a.finish());
  m.run({0, 0x3FFFF});
  // Address 0x3FFFF + 2 is masked to 1, while the 32-bit store at 0x3FFFF lands in the spare bytes
  // 0x40000..0x40002 instead of wrapping to 0.
  EXPECT_EQ(m.mem32(1), 0xA1A2A3A4u);
  EXPECT_EQ(m.vm.memory[0x3FFFF], 0x44);
  EXPECT_EQ(m.vm.memory[0x40000], 0x33);
  EXPECT_EQ(m.vm.memory[0x40002], 0x11);
  EXPECT_EQ(m.vm.memory[0], 0x00);
  EXPECT_EQ(m.mem32(0x10), 0x55u);
  EXPECT_EQ(m.mem32(0x20), 0xEEu); // byte store leaves the next bytes
  EXPECT_EQ(m.vm.R[2], 0xA1A2A3A4u);
}

TEST(FilterVMStack, PushPopCallRet) {
  A a;
  a.noStaticData();
  // After PUSH and POP, R7 is back at its start, so CALL pushes its return index 3 into the same
  // slot at 0x3FFFC.
  a.cmd(VM_PUSH, A::reg(0));              // 0
  a.cmd(VM_POP, A::reg(1));               // 1
  a.cmd(VM_CALL, A::imm(3));              // 2: to 5
  a.cmd(VM_MOV, A::reg(2), A::imm(0x22)); // 3
  // Immediate 1256 parses to absolute index 1000, far past the last command, which ends the run
  // normally.
  a.cmd(VM_JMP, A::imm(256 + 1000));      // 4: past the end
  a.cmd(VM_MOV, A::reg(3), A::mem(7));    // 5: return index
  a.cmd(VM_MOV, A::reg(4), A::reg(7));    // 6
  a.cmd(VM_RET);                          // 7
  Machine m;
  m.load(a.finish());
  m.run({0xCAFEBABE});
  EXPECT_EQ(m.vm.R[1], 0xCAFEBABEu);
  EXPECT_EQ(m.mem32(0x3FFFC), 3u); // the call's return index overwrote the push
  EXPECT_EQ(m.vm.R[3], 3u);
  EXPECT_EQ(m.vm.R[4], 0x3FFFCu);
  EXPECT_EQ(m.vm.R[2], 0x22u);
  EXPECT_EQ(m.vm.R[7], vmMemorySize);
}

// R7 = 0 makes the push address 0xFFFFFFFC; the store is masked to 0x3FFFC, while R7 keeps the
// unmasked value.
TEST(FilterVMStack, StackPointerWrapsBelowZero) {
  A a;
  a.noStaticData();
  a.cmd(VM_MOV, A::reg(7), A::imm(0));
  a.cmd(VM_PUSH, A::imm(0xAABBCCDD));
  a.cmd(VM_MOV, A::reg(5), A::reg(7));
  a.cmd(VM_POP, A::reg(1));
  a.cmd(VM_MOV, A::reg(7), A::imm(0x50000)); // RET at or above 0x40000 ends
  Machine m;
  m.load(a.finish());
  m.run();
  EXPECT_EQ(m.vm.R[5], 0xFFFFFFFCu);
  EXPECT_EQ(m.mem32(0x3FFFC), 0xAABBCCDDu);
  EXPECT_EQ(m.vm.R[1], 0xAABBCCDDu);
  EXPECT_EQ(m.vm.R[7], 0x50000u);
}

// PUSHA stores R0 at 0x3FFFC down to R7 at 0x3FFE0; the copy of R7 taken just after it goes to
// 0x1000. POPA then pops eight words from 0x3FFE0, which restores R0..R6 and leaves R7 32 bytes
// higher, at vmMemorySize.
TEST(FilterVMStack, PushaPopa) {
  A a;
  a.noStaticData();
  a.cmd(VM_PUSHA);
  a.cmd(VM_MOV, A::reg(6), A::reg(7));
  a.cmd(VM_PUSH, A::reg(6)); // keep the value across POPA
  a.cmd(VM_POP, A::abs(0x1000));
  for (uint32_t r = 0; r < 7; r++)
    a.cmd(VM_MOV, A::reg(r), A::imm(0));
  a.cmd(VM_MOV, A::reg(7), A::imm(0x3FFE0));
  a.cmd(VM_POPA);
  Machine m;
  m.load(a.finish());
  m.run({10, 11, 12, 13, 14, 15, 16});
  for (uint32_t r = 0; r < 7; r++) {
    EXPECT_EQ(m.vm.R[r], 10 + r);
    EXPECT_EQ(m.mem32(0x40000 - 4 * (r + 1)), 10 + r); // R0 highest
  }
  EXPECT_EQ(m.mem32(0x3FFE0), vmMemorySize); // R7 lowest
  EXPECT_EQ(m.mem32(0x1000), 0x3FFE0u);
  EXPECT_EQ(m.vm.R[7], vmMemorySize);
}

TEST(FilterVMRun, JumpPastTheEndAndReturnAboveTheStackEndSucceed) {
  // 261 is the absolute index 5, past the three commands; 0xFFFFFFFF is 0xFFFFFEFF; 136 at index 0
  // is 128 back, below the first command. None of these may disable the program.
  for (uint32_t target : {256u + 5u, 0xFFFFFFFFu, 136u /* relative -128 */}) {
    A a;
    a.noStaticData();
    a.cmd(VM_JMP, A::imm(target));
    a.cmd(VM_MOV, A::reg(0), A::imm(1));
    Machine m;
    m.load(a.finish());
    m.run();
    EXPECT_EQ(m.vm.R[0], 0u);
    EXPECT_EQ(m.slot.commands[0].opcode, VM_JMP); // not disabled
  }
}

// `INC R0; JMP back`: each turn spends two steps, the taken jump checks.
TEST(FilterVMRun, StepLimitFailsAndDisablesTheProgram) {
  A a;
  a.noStaticData();
  a.cmd(VM_INC, A::reg(0));
  // The MOV that follows is never reached, so the output size comes from the block length given to
  // run.
  a.cmd(VM_JMP, A::imm(15)); // relative -1
  a.cmd(VM_MOV, A::abs(0x3C01C), A::imm(0));
  Machine m;
  m.load(a.finish());
  m.run({0}, 0x80);
  // Each turn costs two steps, so the stepLimit steps give stepLimit / 2 increments, and 1000
  // steps give 500. The failure replaces the first command with RET, which is why the second run
  // leaves R0 at 0.
  EXPECT_EQ(m.vm.R[0], vmStepLimit / 2);
  EXPECT_EQ(m.slot.commands[0].opcode, VM_RET);
  EXPECT_EQ(m.inst.outputSize, 0x80u); // output still read from the global area
  m.run({0}, 0x40);
  EXPECT_EQ(m.vm.R[0], 0u);
  EXPECT_EQ(m.inst.outputSize, 0x40u);

  Machine small;
  small.vm.stepLimit = 1000;
  small.load(a.finish());
  small.run();
  EXPECT_EQ(small.vm.R[0], 500u);
}

TEST(FilterVMRun, StraightLineCodeIsNotLimited) {
  A a;
  a.noStaticData();
  for (int i = 0; i < 10; i++)
    a.cmd(VM_INC, A::reg(0));
  Machine m;
  // Ten INCs pass a limit of three, because straight code takes no jumps.
  m.vm.stepLimit = 3;
  m.load(a.finish());
  m.run();
  EXPECT_EQ(m.vm.R[0], 10u);
  EXPECT_EQ(m.slot.commands[0].opcode, VM_INC);
}

TEST(FilterVMParse, WrongCheckByteGivesAProgramThatOnlyReturns) {
  A a;
  a.staticData({1, 2, 3});
  a.cmd(VM_MOV, A::abs(0), A::imm(0x99));
  std::vector<uint8_t> code = a.finish();
  // Flipping one bit of the check byte makes prepare discard both the code and the static data.
  code[0] ^= 1;
  Machine m;
  m.vm.memory[0] = 0x42;
  m.load(code);
  ASSERT_EQ(m.slot.commandCount, 1u);
  EXPECT_EQ(m.slot.commands[0].opcode, VM_RET);
  EXPECT_EQ(m.slot.staticData.size(), 0u);
  m.run({}, 16);
  // The byte preset before load is untouched; the output is the block length (16) at the start of
  // memory.
  EXPECT_EQ(m.vm.memory[0], 0x42);
  EXPECT_EQ(m.inst.outputAddress, m.vm.memory);
  EXPECT_EQ(m.inst.outputSize, 16u);
}

TEST(FilterVMParse, StaticDataFollowsTheGlobalData) {
  A a;
  a.staticData({'A', 'B', 'C'});
  // The three static bytes sit at 0x3C040, just past the fixed global area.
  a.cmd(VM_MOVZX, A::reg(0), A::abs(0x3C040));
  a.cmd(VM_MOVZX, A::reg(1), A::abs(0x3C04A + 2));
  Machine m;
  m.load(a.finish());
  ASSERT_EQ(m.slot.staticData.size(), 3u);
  EXPECT_EQ(memcmp(m.slot.staticData.data(), "ABC", 3), 0);
  m.run();
  EXPECT_EQ(m.vm.R[0], uint32_t('A'));
  // Ten more bytes of global data push the static data back.
  m.inst.globalData.setSize(vmFixedGlobalSize + 10);
  memset(m.inst.globalData.data() + vmFixedGlobalSize, 0, 10);
  m.vm.execute(m.inst);
  EXPECT_EQ(m.vm.R[1], uint32_t('C'));

  // Static data cut short by the end of the code.
  A b;
  // Declares 1001 static bytes but supplies one; prepare must not read past the code to fill the
  // rest.
  b.bits(1, 1);
  b.number(1000);
  b.bits(0x5A, 8);
  std::vector<uint8_t> shortCode = b.finish();
  Machine m2;
  m2.load(shortCode);
  EXPECT_LE(m2.slot.staticData.size(), shortCode.size());
  EXPECT_EQ(m2.slot.staticData[0], 0x5A);
}

// The program writes the position to 0x3C020 and the size to 0x3C01C. Both are masked to the
// memory size (0x40010 gives 0x10, 0x40020 gives 0x20). If position plus size reaches 0x40000, the
// output becomes empty at offset 0: 0x3FFF0 + 0x10 fails while 0x3FFF0 + 0xF passes.
TEST(FilterVMRun, OutputPlace) {
  struct Case {
    uint32_t pos, size, outPos, outSize;
  } cases[] = {
      {0x100, 0x10, 0x100, 0x10},       {0x3FFF0, 0x10, 0, 0}, {0x3FFF0, 0xF, 0x3FFF0, 0xF},
      {0x40010, 0x40020, 0x10, 0x20},   {0, 0x3FFFF, 0, 0x3FFFF}, {1, 0x3FFFF, 0, 0},
  };
  for (const Case &c : cases) {
    A a;
    a.noStaticData();
    a.cmd(VM_MOV, A::abs(0x3C020), A::imm(c.pos));
    a.cmd(VM_MOV, A::abs(0x3C01C), A::imm(c.size));
    Machine m;
    m.load(a.finish());
    m.run();
    EXPECT_EQ(m.inst.outputAddress, m.vm.memory + c.outPos) << c.pos;
    EXPECT_EQ(m.inst.outputSize, c.outSize) << c.pos;
  }
}

// Runs execute directly: the registers come from inst.initRegs and the flags are cleared, whatever
// vm.R held before, and offset 0x2C of the global data is read at 0x3C02C.
TEST(FilterVMRun, GlobalAreaHoldsTheInstanceAndRegisters) {
  A a;
  a.noStaticData();
  a.cmd(VM_MOV, A::reg(0), A::abs(0x3C000 + 0x2C));
  Machine m;
  m.load(a.finish());
  m.inst.globalData.setSize(vmFixedGlobalSize);
  memset(m.inst.globalData.data(), 0, vmFixedGlobalSize);
  m.inst.globalData[0x2C] = 9;
  m.inst.initRegs[3] = 0x3C000;
  m.vm.R[5] = 0x77;
  m.vm.execute(m.inst);
  EXPECT_EQ(m.vm.R[0], 9u);
  EXPECT_EQ(m.vm.R[3], 0x3C000u);
  EXPECT_EQ(m.vm.R[5], 0u); // registers come from the instance
  EXPECT_EQ(m.vm.flags, 0u);
}

TEST(FilterVMParse, CodeLargerThanTheParserBufferStaysInside) {
  // 0xFF bytes are NOPs (6 bits each); the check byte of an odd count of
  // them is 0xFF as well.
  std::vector<uint8_t> code(0x9002, 0xFF);
  Machine m;
  m.load(code);
  EXPECT_GT(m.slot.commandCount, 40000u);
  // The bound is the bits of 0x8000 bytes less the check byte, in six-bit NOPs, plus two; parsing
  // stops within that many bytes of the larger code.
  EXPECT_LE(m.slot.commandCount, (0x8000u * 8 - 8) / 6 + 2);
  m.run();
  EXPECT_EQ(m.slot.commands[0].opcode, VM_NOP);
}

TEST(FilterVMParse, EveryOpcodeParsesAndRuns) {
  // Each opcode with memory operands at hostile addresses; nothing may
  // leave the machine's memory (checked under the sanitizers).
  for (int op = 0; op < VM_STANDARD; op++) {
    A a;
    a.noStaticData();
    // R7 = 0xFFFFFFFE makes pushes, pops and calls use masked addresses near the top. The final
    // MOV of R7 to 0x40000 lets the appended RET end the run, and the step limit of 100 ends any
    // loop a jump opcode forms.
    a.cmd(VM_MOV, A::reg(7), A::imm(0xFFFFFFFE));
    a.cmd(op, A::mem(1, 0xFFFFFFFF), A::abs(0x3FFFF));
    a.cmd(op, A::mem(2), A::reg(3), true);
    a.cmd(VM_MOV, A::reg(7), A::imm(0x40000));
    Machine m;
    m.vm.stepLimit = 100;
    m.load(a.finish());
    m.run({0, 0x3FFFF, 0xFFFFFFFF, 0x12345678}, 0);
  }
}

} // namespace
