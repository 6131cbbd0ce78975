#include "pack/X86Filter.h"

#include <cstring>

namespace {

uint32_t le16(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t le32(const uint8_t *p) { return le16(p) | le16(p + 2) << 16; }

// The address space the filter folds targets into: distances that land
// within it are stored as absolute positions.
constexpr int64_t addressSpace = 0x1000000;

// Bits packed from the most significant bit of each byte, and the
// variable-length numbers of filter records and programs, into a zeroed
// buffer the caller sizes for what it writes.
struct BitPacker {
  uint8_t *bytes;
  uint32_t bitCount = 0;

  void bits(uint32_t value, uint32_t count) {
    for (uint32_t i = count; i-- > 0;) {
      if ((value >> i) & 1)
        bytes[bitCount >> 3] |= uint8_t(0x80 >> (bitCount & 7));
      bitCount++;
    }
  }
  void number(uint32_t v) {
    if (v < 16) {
      bits(0, 2);
      bits(v, 4);
    } else if (v < 256) {
      bits(1, 2);
      bits(v, 8);
    } else if (v < 0x10000) {
      bits(2, 2);
      bits(v, 16);
    } else {
      bits(3, 2);
      bits(v >> 16, 16);
      bits(v & 0xFFFF, 16);
    }
  }
};

// Writes filter machine bytecode: commands bit-packed after byte 0, which
// is kept for the check byte (the XOR of the others).
struct ProgramWriter : BitPacker {
  uint8_t buffer[256] = {};
  uint32_t commands = 0;

  ProgramWriter() : BitPacker{buffer, 8} {}

  enum Kind { none, reg, imm, mem };
  struct Operand {
    Kind kind;
    uint32_t value; // register number or immediate
  };
  // Opcodes 0 to 7 take 4 bits, the others 6. Of the opcodes used here,
  // MOV, CMP, ADD, SUB, INC and TEST carry a byte-mode bit, always 0.
  void command(uint32_t opcode, Operand a = {none, 0}, Operand b = {none, 0}) {
    if (opcode < 8)
      bits(opcode, 4);
    else
      bits(opcode + 24, 6);
    bool byteModeBit = opcode <= 3 || opcode == 6 || opcode == 12;
    if (byteModeBit)
      bits(0, 1);
    operand(a);
    operand(b);
    commands++;
  }
  void operand(Operand op) {
    switch (op.kind) {
    case none:
      break;
    case reg: // 1 r r r
      bits(8 | op.value, 4);
      break;
    case imm: // 0 0, then the number
      bits(0, 2);
      number(op.value);
      break;
    case mem: // 0 1 0 r r r: memory at the register
      bits(0x10 | op.value, 6);
      break;
    }
  }
  // A jump to command `index`: immediates of 256 and more count from the
  // program's start.
  void jump(uint32_t opcode, uint32_t index) { command(opcode, {imm, index + 256}); }

  // Pads to whole bytes with commands that never run (the machine parses
  // every bit up to the last byte) and sets the check byte.
  uint32_t finish() {
    if (bitCount & 1)
      command(0, {reg, 0}, {reg, 0}); // 13 bits
    while (bitCount & 7)
      command(39); // 6 bits
    uint32_t size = bitCount >> 3;
    uint8_t sum = 0;
    for (uint32_t i = 1; i < size; i++)
      sum ^= bytes[i];
    bytes[0] = sum;
    return size;
  }
};

enum : uint32_t {
  MOV = 0, CMP = 1, ADD = 2, SUB = 3, JZ = 4, JNZ = 5, INC = 6, JMP = 8, TEST = 12, JS = 13, JNS = 14, JB = 15,
  JBE = 16, JAE = 18, RET = 22, MOVZX = 32
};

// The block is at address 0, R4 its length, R6 its offset in the entry.
// R0 walks the block, R1 is where the walk ends, R2 the byte or address,
// R3 the instruction's offset in the entry, R5 a scratch register. The
// command indices in the comments are the jump targets.
uint32_t buildProgram(uint8_t *out) {
  ProgramWriter w;
  using O = ProgramWriter::Operand;
  const O r0{ProgramWriter::reg, 0}, r1{ProgramWriter::reg, 1}, r2{ProgramWriter::reg, 2},
      r3{ProgramWriter::reg, 3}, r4{ProgramWriter::reg, 4}, r5{ProgramWriter::reg, 5}, r6{ProgramWriter::reg, 6},
      at0{ProgramWriter::mem, 0};
  auto imm = [](uint32_t v) { return O{ProgramWriter::imm, v}; };
  w.bits(0, 1); // no static data
  const uint32_t loop = 4, fix = 12, positive = 25, next = 27, done = 29;
  w.command(MOV, r1, r4); // 0
  w.command(SUB, r1, imm(4));
  w.jump(JBE, done); // blocks of 4 bytes or fewer stay as they are
  w.command(MOV, r0, imm(0));
  w.command(CMP, r0, r1); // 4: loop
  w.jump(JAE, done);
  w.command(MOVZX, r2, at0);
  w.command(INC, r0);
  w.command(CMP, r2, imm(0xE8));
  w.jump(JZ, fix);
  w.command(CMP, r2, imm(0xE9));
  w.jump(JNZ, loop);
  w.command(MOV, r2, at0); // 12: fix
  w.command(MOV, r3, r0);
  w.command(ADD, r3, r6);
  w.command(CMP, r2, imm(uint32_t(addressSpace)));
  w.jump(JB, positive);
  w.command(TEST, r2, r2);
  w.jump(JNS, next); // beyond the address space: left alone
  w.command(MOV, r5, r2);
  w.command(ADD, r5, r3);
  w.jump(JS, next); // before the entry's start: left alone
  w.command(ADD, r2, imm(uint32_t(addressSpace)));
  w.command(MOV, at0, r2);
  w.jump(JMP, next);
  w.command(SUB, r2, r3); // 25: positive
  w.command(MOV, at0, r2);
  w.command(ADD, r0, imm(4)); // 27: next
  w.jump(JMP, loop);
  w.command(RET); // 29: done
  uint32_t size = w.finish();
  memcpy(out, w.buffer, size);
  return size;
}

// The sections with file data of a Windows executable for x86 or x64 (all
// of them, or only those holding code), as findCodeRanges describes.
uint32_t readSections(const uint8_t *head, size_t size, CodeRange *out, uint32_t max, bool codeOnly) {
  if (size < 0x40 || head[0] != 'M' || head[1] != 'Z')
    return 0;
  uint32_t pe = le32(head + 0x3C);
  if (pe > size || size - pe < 24 || memcmp(head + pe, "PE\0\0", 4) != 0)
    return 0;
  uint32_t machine = le16(head + pe + 4);
  if (machine != 0x14C && machine != 0x8664)
    return 0;
  uint32_t sections = le16(head + pe + 6);
  uint64_t table = uint64_t(pe) + 24 + le16(head + pe + 20);
  if (table + uint64_t(sections) * 40 > size)
    return 0;
  uint32_t count = 0;
  for (uint32_t i = 0; i < sections && count < max; i++) {
    const uint8_t *s = head + table + i * 40;
    uint64_t rawSize = le32(s + 16), rawStart = le32(s + 20);
    uint32_t characteristics = le32(s + 36);
    bool code = (characteristics & 0x20) != 0 || (characteristics & 0x20000000) != 0;
    uint64_t end = rawStart + rawSize;
    if ((codeOnly && !code) || rawSize == 0 || end >= 0x80000000u)
      continue;
    // File order without overlaps: a section that begins before the end
    // of the last one kept is left out.
    if (count > 0 && rawStart < out[count - 1].end)
      continue;
    out[count++] = CodeRange{rawStart, end};
  }
  return count;
}

} // namespace

uint32_t findCodeRanges(const uint8_t *head, size_t size, CodeRange *out, uint32_t max) {
  return readSections(head, size, out, max, true);
}

uint32_t findSections(const uint8_t *head, size_t size, CodeRange *out, uint32_t max) {
  return readSections(head, size, out, max, false);
}

void x86Encode(uint8_t *block, uint32_t size, uint32_t position) {
  if (size <= 4)
    return;
  for (uint32_t pos = 0; pos + 4 < size;) {
    uint8_t b = block[pos++];
    if (b != 0xE8 && b != 0xE9)
      continue;
    int64_t offset = int64_t(position) + pos;
    int64_t distance = int32_t(le32(block + pos));
    int64_t stored = distance;
    // The inverse of the decoder's rule: a stored value in [0, space) was
    // a distance in [-offset, space - offset); a negative one whose sum
    // with the offset is not negative was a distance in
    // [space - offset, space).
    if (distance >= -offset && distance < addressSpace - offset)
      stored = distance + offset;
    else if (distance >= addressSpace - offset && distance < addressSpace)
      stored = distance - addressSpace;
    for (int k = 0; k < 4; k++)
      block[pos + k] = uint8_t(uint64_t(stored) >> (8 * k));
    pos += 4;
  }
}

const uint8_t *x86FilterProgram(uint32_t &size) {
  static uint8_t program[256];
  static uint32_t programSize = 0;
  if (programSize == 0)
    programSize = buildProgram(program);
  size = programSize;
  return program;
}

uint32_t x86FilterRecord(bool defineFilter, uint32_t start, uint32_t length, uint8_t *record) {
  uint32_t programSize = 0;
  const uint8_t *program = x86FilterProgram(programSize);
  // Flags, then (bit-packed) the filter number when defining it, the
  // block's distance from the current position, its length, and when
  // defining the program. Number 0 also drops any filters of earlier
  // entries of a solid stream.
  uint8_t body[maxX86Record] = {};
  BitPacker b{body};
  uint8_t flags = 0x20; // the block length follows
  if (defineFilter) {
    flags |= 0x80;
    b.number(0);
  }
  b.number(start);
  b.number(length);
  if (defineFilter) {
    b.number(programSize);
    for (uint32_t i = 0; i < programSize; i++)
      b.bits(program[i], 8);
  }
  uint32_t bodySize = (b.bitCount + 7) >> 3;
  uint32_t size = 0;
  if (bodySize <= 6) {
    record[size++] = uint8_t(flags | (bodySize - 1));
  } else {
    record[size++] = uint8_t(flags | 6);
    record[size++] = uint8_t(bodySize - 7);
  }
  memcpy(record + size, body, bodySize);
  return size + bodySize;
}
