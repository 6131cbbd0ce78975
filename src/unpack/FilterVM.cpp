#include "unpack/FilterVM.h"

#include <cstring>

#include "platform/ErrorReporter.h"
#include "unpack/StandardFilters.h"

// Per opcode: bits 0-1 the operand count, bit 2 byte mode allowed, bit 3 a
// jump or call whose immediate operand is a relative command index.
enum : uint8_t { OPS_1 = 1, OPS_2 = 2, OP_BYTE = 4, OP_JUMP = 8 };

static const uint8_t opcodeInfo[VM_STANDARD] = {
    OPS_2 | OP_BYTE,  // MOV
    OPS_2 | OP_BYTE,  // CMP
    OPS_2 | OP_BYTE,  // ADD
    OPS_2 | OP_BYTE,  // SUB
    OPS_1 | OP_JUMP,  // JZ
    OPS_1 | OP_JUMP,  // JNZ
    OPS_1 | OP_BYTE,  // INC
    OPS_1 | OP_BYTE,  // DEC
    OPS_1 | OP_JUMP,  // JMP
    OPS_2 | OP_BYTE,  // XOR
    OPS_2 | OP_BYTE,  // AND
    OPS_2 | OP_BYTE,  // OR
    OPS_2 | OP_BYTE,  // TEST
    OPS_1 | OP_JUMP,  // JS
    OPS_1 | OP_JUMP,  // JNS
    OPS_1 | OP_JUMP,  // JB
    OPS_1 | OP_JUMP,  // JBE
    OPS_1 | OP_JUMP,  // JA
    OPS_1 | OP_JUMP,  // JAE
    OPS_1,            // PUSH
    OPS_1,            // POP
    OPS_1 | OP_JUMP,  // CALL
    0,                // RET
    OPS_1 | OP_BYTE,  // NOT
    OPS_2 | OP_BYTE,  // SHL
    OPS_2 | OP_BYTE,  // SHR
    OPS_2 | OP_BYTE,  // SAR
    OPS_1 | OP_BYTE,  // NEG
    0,                // PUSHA
    0,                // POPA
    0,                // PUSHF
    0,                // POPF
    OPS_2,            // MOVZX
    OPS_2,            // MOVSX
    OPS_2 | OP_BYTE,  // XCHG
    OPS_2 | OP_BYTE,  // MUL
    OPS_2 | OP_BYTE,  // DIV
    OPS_2 | OP_BYTE,  // ADC
    OPS_2 | OP_BYTE,  // SBB
    0,                // NOP
};

static inline uint32_t load32(const uint8_t *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

static inline void store32(uint8_t *p, uint32_t v) { memcpy(p, &v, 4); }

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

void FilterVM::setMemory(uint32_t offset, const uint8_t *data, uint32_t size) {
  if (size == 0 || offset >= vmMemorySize || data == memory + offset)
    return;
  uint32_t n = size < vmMemorySize - offset ? size : vmMemorySize - offset;
  memmove(memory + offset, data, n);
}

// Decodes one operand at the parser position (the parser buffer is zero
// padded, so reading a few bytes past the code stays inside it).
void FilterVM::decodeOperand(FilterOperand &op, bool byteMode) {
  uint32_t v = parser.peek16();
  if (v & 0x8000) { // 1rrr: register
    op.kind = OperandKind::Register;
    op.data = (v >> 12) & 7;
    parser.skip(4);
  } else if ((v & 0xC000) == 0) { // 00: immediate
    op.kind = OperandKind::Immediate;
    parser.skip(2);
    op.data = byteMode ? parser.getBits(8) : parser.readNumber();
  } else if ((v & 0x2000) == 0) { // 010rrr: memory at a register
    op.kind = OperandKind::Memory;
    op.data = (v >> 10) & 7;
    op.indexMask = 0xFFFFFFFFu;
    op.base = 0;
    parser.skip(6);
  } else if ((v & 0x1000) == 0) { // 0110rrr: memory at a register + base
    op.kind = OperandKind::Memory;
    op.data = (v >> 9) & 7;
    op.indexMask = 0xFFFFFFFFu;
    parser.skip(7);
    op.base = parser.readNumber();
  } else { // 0111: memory at an absolute address
    op.kind = OperandKind::Memory;
    op.data = 0;
    op.indexMask = 0;
    parser.skip(4);
    op.base = parser.readNumber();
  }
}

// Parses `size` bytes of bytecode. Invariants on return: the command list
// ends with RET, every register/immediate operand has its address, and at
// most the first 32 KiB of the code are parsed (the parser's buffer).
void FilterVM::prepare(const uint8_t *code, uint32_t size, FilterProgram &program) {
  memFree(program.commands);
  program.commands = nullptr;
  program.commandCount = 0;
  program.staticData.reset();

  uint32_t capacity = 0;
  uint32_t count = 0;
  FilterCommand *list = nullptr;
  // Appends a default command, growing the list like the other arrays.
  auto append = [&]() -> FilterCommand & {
    if (count == capacity) {
      capacity += capacity / 4 + 32;
      auto *grown = static_cast<FilterCommand *>(memRealloc(list, size_t(capacity) * sizeof(FilterCommand)));
      if (!grown)
        errors().memoryError();
      list = grown;
    }
    list[count] = FilterCommand();
    return list[count++];
  };

  // The parser sees at most its buffer; positions are checked against this.
  uint32_t parseSize = size < uint32_t(BitReader::bufferSize) ? size : uint32_t(BitReader::bufferSize);
  if (size > 0) {
    uint8_t xorSum = 0;
    for (uint32_t i = 1; i < size; i++)
      xorSum ^= code[i];
    parser.setData(code, parseSize);
    parser.skip(8);
    if (code[0] == xorSum) {
      uint32_t kind = recogniseStandardFilter(code, size);
      if (kind != FILTER_NONE) {
        FilterCommand &c = append();
        c.opcode = VM_STANDARD;
        c.op1.data = kind;
        parseSize = 0;
      }
      if (parser.getBits(1)) {
        uint32_t n = parser.readNumber() + 1;
        for (uint32_t i = 0; i < n && uint32_t(parser.bytePos) < parseSize; i++)
          program.staticData.push(uint8_t(parser.getBits(8)));
      }
      while (uint32_t(parser.bytePos) < parseSize) {
        uint32_t v = parser.peek16();
        uint32_t opcode;
        if ((v & 0x8000) == 0) {
          opcode = v >> 12;
          parser.skip(4);
        } else {
          opcode = (v >> 10) - 24;
          parser.skip(6);
        }
        uint8_t info = opcodeInfo[opcode];
        FilterCommand &c = append();
        c.opcode = uint8_t(opcode);
        c.byteMode = (info & OP_BYTE) ? parser.getBits(1) != 0 : false;
        uint32_t operands = info & 3;
        if (operands >= 1)
          decodeOperand(c.op1, c.byteMode);
        if (operands == 2)
          decodeOperand(c.op2, c.byteMode);
        if ((info & OP_JUMP) && c.op1.kind == OperandKind::Immediate) {
          // Relative command index, stored as an absolute one (wrapping
          // below 0 lands past the end, which ends the run).
          uint32_t d = c.op1.data;
          if (d >= 256) {
            d -= 256;
          } else {
            if (d >= 136)
              d -= 264;
            else if (d >= 16)
              d -= 8;
            else if (d >= 8)
              d -= 16;
            d += count - 1;
          }
          c.op1.data = d;
        }
      }
    }
  }
  append().opcode = VM_RET;

  // The list no longer moves: point register and immediate operands at
  // their cells.
  for (uint32_t i = 0; i < count; i++) {
    FilterOperand *ops[2] = {&list[i].op1, &list[i].op2};
    for (FilterOperand *op : ops) {
      if (op->kind == OperandKind::Register)
        op->address = reinterpret_cast<uint8_t *>(&R[op->data]);
      else if (op->kind != OperandKind::Memory)
        op->address = reinterpret_cast<uint8_t *>(&op->data);
    }
  }
  program.commands = list;
  program.commandCount = count;
}

// Zero/sign flags of a 32-bit result.
static inline uint32_t flagsZS(uint32_t r) { return r == 0 ? vmFlagZero : (r & vmFlagSign); }

// Runs the command list. Invariants: every memory address is masked to
// 0x3FFFF (32-bit accesses then end inside the 4 spare bytes), jumps to an
// index >= count end the run with success, and each taken jump spends one
// step of the budget, so every run ends.
bool FilterVM::run(FilterCommand *commands, uint32_t count) {
  uint8_t *mem = memory;
  int64_t steps = stepLimit;
  uint32_t ip = 0;
  while (ip < count) {
    FilterCommand &cmd = commands[ip];
    uint8_t *a1 = cmd.op1.address;
    uint8_t *a2 = cmd.op2.address;
    if (cmd.op1.kind == OperandKind::Memory)
      a1 = mem + (((R[cmd.op1.data] & cmd.op1.indexMask) + cmd.op1.base) & vmMemoryMask);
    if (cmd.op2.kind == OperandKind::Memory)
      a2 = mem + (((R[cmd.op2.data] & cmd.op2.indexMask) + cmd.op2.base) & vmMemoryMask);
    const bool bm = cmd.byteMode;
    uint32_t x, y, r, target;
    switch (cmd.opcode) {
    case VM_MOV:
      if (bm)
        *a1 = *a2;
      else
        store32(a1, load32(a2));
      break;
    case VM_CMP:
    case VM_SUB:
      x = bm ? *a1 : load32(a1);
      y = bm ? *a2 : load32(a2);
      r = x - y;
      flags = r == 0 ? vmFlagZero : ((r > x ? vmFlagCarry : 0) | (r & vmFlagSign));
      if (cmd.opcode == VM_SUB) {
        if (bm)
          *a1 = uint8_t(r);
        else
          store32(a1, r);
      }
      break;
    case VM_ADD:
      x = bm ? *a1 : load32(a1);
      y = bm ? *a2 : load32(a2);
      r = x + y;
      flags = r == 0 ? vmFlagZero : ((r < x ? vmFlagCarry : 0) | (r & vmFlagSign));
      if (bm)
        *a1 = uint8_t(r);
      else
        store32(a1, r);
      break;
    case VM_INC:
    case VM_DEC:
      x = bm ? *a1 : load32(a1);
      r = cmd.opcode == VM_INC ? x + 1 : x - 1;
      flags = flagsZS(r);
      if (bm)
        *a1 = uint8_t(r);
      else
        store32(a1, r);
      break;
    case VM_XOR:
    case VM_AND:
    case VM_OR:
    case VM_TEST:
      x = bm ? *a1 : load32(a1);
      y = bm ? *a2 : load32(a2);
      r = cmd.opcode == VM_XOR ? x ^ y : cmd.opcode == VM_OR ? x | y : x & y;
      flags = flagsZS(r);
      if (cmd.opcode != VM_TEST) {
        if (bm)
          *a1 = uint8_t(r);
        else
          store32(a1, r);
      }
      break;
    case VM_JZ:
      if (flags & vmFlagZero) {
        target = load32(a1);
        goto jump;
      }
      break;
    case VM_JNZ:
      if (!(flags & vmFlagZero)) {
        target = load32(a1);
        goto jump;
      }
      break;
    case VM_JMP:
      target = load32(a1);
      goto jump;
    case VM_JS:
      if (flags & vmFlagSign) {
        target = load32(a1);
        goto jump;
      }
      break;
    case VM_JNS:
      if (!(flags & vmFlagSign)) {
        target = load32(a1);
        goto jump;
      }
      break;
    case VM_JB:
      if (flags & vmFlagCarry) {
        target = load32(a1);
        goto jump;
      }
      break;
    case VM_JBE:
      if (flags & (vmFlagCarry | vmFlagZero)) {
        target = load32(a1);
        goto jump;
      }
      break;
    case VM_JA:
      if (!(flags & (vmFlagCarry | vmFlagZero))) {
        target = load32(a1);
        goto jump;
      }
      break;
    case VM_JAE:
      if (!(flags & vmFlagCarry)) {
        target = load32(a1);
        goto jump;
      }
      break;
    case VM_PUSH:
      x = load32(a1);
      R[7] -= 4;
      store32(mem + (R[7] & vmMemoryMask), x);
      break;
    case VM_POP:
      store32(a1, load32(mem + (R[7] & vmMemoryMask)));
      R[7] += 4;
      break;
    case VM_CALL:
      target = load32(a1);
      R[7] -= 4;
      store32(mem + (R[7] & vmMemoryMask), ip + 1);
      goto jump;
    case VM_RET:
      if (R[7] >= vmMemorySize)
        return true;
      target = load32(mem + (R[7] & vmMemoryMask));
      R[7] += 4;
      goto jump;
    case VM_NOT:
      if (bm)
        *a1 = uint8_t(~*a1);
      else
        store32(a1, ~load32(a1));
      break;
    case VM_SHL:
      x = bm ? *a1 : load32(a1);
      y = bm ? *a2 : load32(a2);
      r = x << (y & 31);
      flags = flagsZS(r) | (((x << ((y - 1) & 31)) & 0x80000000u) ? vmFlagCarry : 0);
      if (bm)
        *a1 = uint8_t(r);
      else
        store32(a1, r);
      break;
    case VM_SHR:
    case VM_SAR:
      x = bm ? *a1 : load32(a1);
      y = bm ? *a2 : load32(a2);
      r = cmd.opcode == VM_SHR ? x >> (y & 31) : uint32_t(int32_t(x) >> (y & 31));
      flags = flagsZS(r) | ((x >> ((y - 1) & 31)) & vmFlagCarry);
      if (bm)
        *a1 = uint8_t(r);
      else
        store32(a1, r);
      break;
    case VM_NEG:
      x = bm ? *a1 : load32(a1);
      r = 0 - x;
      flags = r == 0 ? vmFlagZero : (vmFlagCarry | (r & vmFlagSign));
      if (bm)
        *a1 = uint8_t(r);
      else
        store32(a1, r);
      break;
    case VM_PUSHA: {
      uint32_t sp = R[7];
      for (uint32_t i = 0; i < 8; i++)
        store32(mem + ((sp - 4 * (i + 1)) & vmMemoryMask), R[i]);
      R[7] = sp - 32;
      break;
    }
    case VM_POPA: {
      uint32_t sp = R[7];
      for (uint32_t i = 0; i < 8; i++)
        R[7 - i] = load32(mem + ((sp + 4 * i) & vmMemoryMask));
      break;
    }
    case VM_PUSHF:
      R[7] -= 4;
      store32(mem + (R[7] & vmMemoryMask), flags);
      break;
    case VM_POPF:
      flags = load32(mem + (R[7] & vmMemoryMask));
      R[7] += 4;
      break;
    case VM_MOVZX:
      store32(a1, *a2);
      break;
    case VM_MOVSX:
      store32(a1, uint32_t(int32_t(int8_t(*a2))));
      break;
    case VM_XCHG:
      if (bm) {
        uint8_t t = *a1;
        *a1 = *a2;
        *a2 = t;
      } else {
        x = load32(a1);
        store32(a1, load32(a2));
        store32(a2, x);
      }
      break;
    case VM_MUL:
      x = bm ? *a1 : load32(a1);
      y = bm ? *a2 : load32(a2);
      r = x * y;
      if (bm)
        *a1 = uint8_t(r);
      else
        store32(a1, r);
      break;
    case VM_DIV:
      x = bm ? *a1 : load32(a1);
      y = bm ? *a2 : load32(a2);
      if (y != 0) {
        r = x / y;
        if (bm)
          *a1 = uint8_t(r);
        else
          store32(a1, r);
      }
      break;
    case VM_ADC:
    case VM_SBB: {
      x = bm ? *a1 : load32(a1);
      y = bm ? *a2 : load32(a2);
      uint32_t c = flags & vmFlagCarry;
      bool carry;
      if (cmd.opcode == VM_ADC) {
        r = x + y + c;
        carry = r < x || (r == x && c);
      } else {
        r = x - y - c;
        carry = r > x || (r == x && c);
      }
      flags = r == 0 ? vmFlagZero : ((carry ? vmFlagCarry : 0) | (r & vmFlagSign));
      if (bm)
        *a1 = uint8_t(r);
      else
        store32(a1, r);
      break;
    }
    case VM_STANDARD:
      runStandard(*this, cmd.op1.data);
      break;
    default: // NOP
      break;
    }
    steps--;
    ip++;
    continue;
  jump:
    if (target >= count)
      return true;
    if (--steps <= 0)
      return false;
    ip = target;
  }
  return true;
}

// Sets up registers and the global area from the instance, runs its list
// and reads the output place back. Invariant: outputAddress..+outputSize
// lies inside the machine's memory.
void FilterVM::execute(FilterProgram &program) {
  for (uint32_t i = 0; i < 7; i++)
    R[i] = program.initRegs[i];

  uint32_t globalSize = program.globalData.size();
  if (globalSize > vmGlobalSize)
    globalSize = vmGlobalSize;
  if (globalSize)
    memcpy(memory + vmGlobalAddress, program.globalData.data(), globalSize);
  uint32_t staticSize = program.staticData.size();
  if (staticSize > vmGlobalSize - globalSize)
    staticSize = vmGlobalSize - globalSize;
  if (staticSize)
    memcpy(memory + vmGlobalAddress + globalSize, program.staticData.data(), staticSize);

  R[7] = vmMemorySize;
  flags = 0;

  FilterCommand *list = program.parent ? program.parent->commands : program.commands;
  uint32_t count = program.parent ? program.parent->commandCount : program.commandCount;
  if (!run(list, count) && count > 0) {
    // A runaway program stays disabled for the rest of its life.
    list[0] = FilterCommand();
    list[0].opcode = VM_RET;
  }

  uint32_t pos = load32(memory + vmGlobalAddress + vmOutputAddressOffset) & vmMemoryMask;
  uint32_t size = load32(memory + vmGlobalAddress + vmOutputSizeOffset) & vmMemoryMask;
  if (pos + size >= vmMemorySize)
    pos = size = 0;
  program.outputAddress = memory + pos;
  program.outputSize = size;
}
