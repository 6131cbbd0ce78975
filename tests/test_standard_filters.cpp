/*
 * Tests recognition and execution of the standard filters in the filter VM. A table maps a
 * bytecode length and CRC-32 to a filter kind, and craftCollision builds bytes that hit each row
 * so that FilterVM::prepare swaps them for one standard command. StandardRun then loads a block
 * into VM memory and sets registers and global data for a run. It executes the instance and
 * returns the output slice, which each test compares with a plain reference written here,
 * including hostile register values and the block sizes at which a filter writes nothing.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "platform/Crc32.h"
#include "unpack/FilterVM.h"
#include "unpack/StandardFilters.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One recognisable program. standardFilterKind must match both length and CRC to return kind;
// either alone gives FILTER_NONE.
struct TableRow {
  uint32_t length, crc, kind;
};
const TableRow table[] = {
    {53, 0xAD576887, FILTER_E8},   {57, 0x3CD7E57E, FILTER_E8E9}, {120, 0x3769893F, FILTER_ITANIUM},
    {29, 0x0E06077D, FILTER_DELTA}, {149, 0x1C2C5DC8, FILTER_RGB}, {216, 0xBC85E701, FILTER_AUDIO},
    {40, 0x46B9C560, FILTER_TEXT},
};

TEST(StandardFilterRecognition, TableRowsNeedLengthAndCrc) {
  for (const TableRow &row : table) {
    EXPECT_EQ(standardFilterKind(row.length, row.crc), row.kind);
    // A length one too long or a CRC with its lowest bit flipped must both lose the match, so
    // neither field is checked alone.
    EXPECT_EQ(standardFilterKind(row.length + 1, row.crc), uint32_t(FILTER_NONE));
    EXPECT_EQ(standardFilterKind(row.length, row.crc ^ 1), uint32_t(FILTER_NONE));
  }
  // A CRC of one row with the length of another is no match.
  EXPECT_EQ(standardFilterKind(53, 0x3CD7E57E), uint32_t(FILTER_NONE));
  EXPECT_EQ(standardFilterKind(0, 0), uint32_t(FILTER_NONE));
}

// Bytes of `length` whose CRC-32 is `crc` and whose first byte is the XOR
// of the others: a crafted collision with the table, not a working program.
// The last four bytes are solved for the CRC; byte 1 and 2 are searched
// until the check byte (kept 0) comes out right.
Bytes craftCollision(uint32_t length, uint32_t crc) {
  // Standard reflected CRC-32 table (polynomial 0xEDB88320), built locally so the collision agrees
  // with crc32Of, which the test checks afterwards.
  uint32_t t[256];
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int k = 0; k < 8; k++)
      c = (c >> 1) ^ ((c & 1) ? 0xEDB88320u : 0);
    t[i] = c;
  }
  // The four table indices that lead to the final register, found from its
  // top byte backwards (each entry's top byte is unique).
  uint32_t idx[4];
  // The final CRC is the complement of the register, so the register value to reach is ~crc.
  uint32_t x = ~crc;
  // Each step shifts the register right by 8 and XORs in t[j], so the top byte of the result is
  // the top byte of t[j] alone. Matching it picks j; XORing t[j] back out and shifting left
  // recovers the register before that step.
  for (int k = 3; k >= 0; k--) {
    uint32_t j = 0;
    while ((t[j] >> 24) != (x >> 24))
      j++;
    idx[k] = j;
    x = (x ^ t[j]) << 8;
  }
  // Zero-filled, so code[0], the check byte, starts and stays 0.
  Bytes code(length);
  // Fixed filler for bytes 3 to length-5, so only bytes 1 and 2 vary between tries.
  for (uint32_t i = 3; i < length - 4; i++)
    code[i] = uint8_t(i * 37 + 11);
  // Up to 65536 values of bytes 1 and 2. The last four bytes are re-solved on each try, so only
  // the XOR of bytes 1..length-1 must come out 0 to equal code[0].
  for (uint32_t tries = 0; tries < 0x10000; tries++) {
    code[1] = uint8_t(tries);
    code[2] = uint8_t(tries >> 8);
    uint32_t c = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < length - 4; i++)
      c = t[(c ^ code[i]) & 0xFF] ^ (c >> 8);
    // Picks each tail byte so that (c ^ byte) & 0xFF equals the index found above, stepping the
    // register exactly as the loop over the body does. After four bytes the register is ~crc.
    for (int k = 0; k < 4; k++) {
      code[length - 4 + k] = uint8_t((c ^ idx[k]) & 0xFF);
      c = t[idx[k]] ^ (c >> 8);
    }
    uint8_t sum = 0;
    for (uint32_t i = 1; i < length; i++)
      sum ^= code[i];
    if (sum == code[0])
      return code;
  }
  // No combination worked; callers see an empty vector and the size assertion fails.
  return {};
}

const Bytes &collisionFor(uint32_t kind) {
  // Static, so each collision is searched once per test process and shared by all tests of that
  // kind.
  static std::map<uint32_t, Bytes> cache;
  Bytes &b = cache[kind];
  // An empty entry means not built yet. A kind absent from the table stays empty and is searched
  // again on every call.
  if (b.empty())
    for (const TableRow &row : table)
      if (row.kind == kind)
        b = craftCollision(row.length, row.crc);
  return b;
}

TEST(StandardFilterRecognition, MatchingBytecodeBecomesOneStandardCommand) {
  for (const TableRow &row : table) {
    const Bytes &code = collisionFor(row.kind);
    ASSERT_EQ(code.size(), row.length);
    ASSERT_EQ(crc32Of(code.data(), code.size()), row.crc);
    // Recognition works on raw bytes: it needs the CRC and length to match a row.
    EXPECT_EQ(recogniseStandardFilter(code.data(), uint32_t(code.size())), row.kind);

    FilterVM vm;
    FilterProgram p;
    // prepare turns matching bytecode into exactly two commands: VM_STANDARD carrying the kind in
    // op1.data, then VM_RET, with no static data.
    vm.prepare(code.data(), uint32_t(code.size()), p);
    ASSERT_EQ(p.commandCount, 2u);
    EXPECT_EQ(p.commands[0].opcode, VM_STANDARD);
    EXPECT_EQ(p.commands[0].op1.data, row.kind);
    EXPECT_EQ(p.commands[1].opcode, VM_RET);
    EXPECT_EQ(p.staticData.size(), 0u);

    // The check byte comes before recognition.
    Bytes broken = code;
    // Flipping the top bit of the check byte breaks the XOR check and also changes the CRC. Either
    // way, the program must shrink to a single VM_RET rather than run the crafted bytes.
    broken[0] ^= 0x80;
    vm.prepare(broken.data(), uint32_t(broken.size()), p);
    ASSERT_EQ(p.commandCount, 1u);
    EXPECT_EQ(p.commands[0].opcode, VM_RET);
  }
}

// Runs a standard filter the way the decoder does: a slot prepared from
// matching bytecode, an instance with 64 bytes of global data.
struct StandardRun {
  FilterVM vm;
  FilterProgram slot, inst;
  // Offset of the last output within vm.memory.
  uint32_t outPos = 0;

  // Memory must exist before prepare and setMemory. The instance reaches the prepared slot through
  // parent, so one slot serves every run.
  explicit StandardRun(uint32_t kind) {
    vm.ensureMemory();
    const Bytes &code = collisionFor(kind);
    vm.prepare(code.data(), uint32_t(code.size()), slot);
    inst.parent = &slot;
  }
  // r0 and r1 are the filter parameters (channels, or stride and posR). written is the count of
  // bytes already output, which E8 and Itanium use as a file offset.
  Bytes run(const Bytes &block, uint32_t r0 = 0, uint32_t r1 = 0, uint32_t written = 0) {
    uint32_t size = uint32_t(block.size());
    vm.setMemory(0, block.data(), size);
    // Register 3 holds the global data address, register 4 the block size and register 6 written.
    uint32_t regs[7] = {r0, r1, 0, vmGlobalAddress, size, 0, written};
    memcpy(inst.initRegs, regs, sizeof regs);
    inst.globalData.setSize(vmFixedGlobalSize);
    memset(inst.globalData.data(), 0, vmFixedGlobalSize);
    // The first 28 bytes of global data mirror the seven registers. Size is stored again at 0x1C
    // and written at 0x24.
    memcpy(inst.globalData.data(), regs, sizeof regs);
    memcpy(inst.globalData.data() + 0x1C, &size, 4);
    memcpy(inst.globalData.data() + 0x24, &written, 4);
    vm.execute(inst);
    // outputAddress points into vm.memory; the difference gives the offset the tests check.
    outPos = uint32_t(inst.outputAddress - vm.memory);
    return Bytes(inst.outputAddress, inst.outputAddress + inst.outputSize);
  }
};

Bytes pseudoRandom(size_t n, uint32_t seed, uint32_t e8Every = 0) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) {
    // Linear congruential step. Bits 16..23 give the byte, so equal seeds give equal blocks.
    seed = seed * 1103515245u + 12345u;
    b[i] = uint8_t(seed >> 16);
    // With e8Every set, roughly one byte in e8Every becomes 0xE8 or 0xE9, chosen by bit 8 of the
    // seed, so the E8 filters find markers.
    if (e8Every && (seed >> 8) % e8Every == 0)
      b[i] = (seed & 0x100) ? 0xE8 : 0xE9;
  }
  return b;
}

// Little-endian read. The top byte is cast first so the shift by 24 does not go through signed
// int.
uint32_t get32(const Bytes &b, size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24; }
void put32(Bytes &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++)
    b[at + i] = uint8_t(v >> (8 * i));
}

// ---- E8 / E8E9 -------------------------------------------------------------

Bytes referenceE8(Bytes d, uint32_t written, bool e9) {
  // Blocks of 0x3C000 bytes or more come back unchanged.
  if (d.size() >= 0x3C000)
    return d;
  // A marker at pos counts only if its four operand bytes, pos+1 to pos+4, lie inside the block.
  for (size_t pos = 0; pos + 4 < d.size();) {
    uint8_t b = d[pos++];
    if (b != 0xE8 && !(e9 && b == 0xE9))
      continue;
    // Offset is the operand's position plus written, taken mod 2^32.
    int64_t offset = int64_t((pos + written) & 0xFFFFFFFFu);
    int64_t addr = int32_t(get32(d, pos));
    int64_t sum = addr + offset;
    int32_t sum32 = int32_t(uint32_t(sum & 0xFFFFFFFF));
    // A negative address whose 32-bit sum with the offset is not negative gets 0x1000000 added. An
    // address in [0, 0x1000000) gets the offset subtracted. Anything else stays. Example: written
    // 0 and operand at 4 with -1 gives sum 3 >= 0, so the result is 0xFFFFFF.
    if (addr < 0 && sum32 >= 0)
      put32(d, pos, uint32_t(addr + 0x1000000));
    else if (addr >= 0 && addr < 0x1000000)
      put32(d, pos, uint32_t(addr - offset));
    // The operand is skipped whether or not it changed, so an 0xE8 inside it is never a marker.
    pos += 4;
  }
  return d;
}

TEST(StandardFilterE8, OperandBoundaries) {
  struct Case {
    uint32_t written, addr, expected; // E8 at byte 3, operand at 4: offset = 4 + written
  } cases[] = {
      {0, 0, 0xFFFFFFFC},                 // 0 - 4
      {100, 0xFFFFFF, 0xFFFFFF - 104},    // last address inside the file
      {100, 0x1000000, 0x1000000},        // at the file size: unchanged
      {100, 0x7FFFFFFF, 0x7FFFFFFF},      // far above: unchanged
      {0, 0xFFFFFFFF, 0xFFFFFF},          // -1 + 4 >= 0: + file size
      {0, 0xFFFFFFFC, 0xFFFFFC},          // -4 + 4 == 0: + file size
      {0, 0xFFFFFFFB, 0xFFFFFFFB},        // -5 + 4 < 0: unchanged
      {0x80000000, 0x80000000, 0x81000000}, // sum wraps to 4 >= 0
      {0x7FFFFFF0, 0x80000000, 0x80000000}, // sum 0xFFFFFFF4 < 0: unchanged
  };
  for (const Case &c : cases) {
    // Filler 0x90 is no marker, so only byte 3 can trigger.
    Bytes block(12, 0x90);
    block[3] = 0xE8;
    put32(block, 4, c.addr);
    StandardRun r(FILTER_E8);
    Bytes out = r.run(block, 0, 0, c.written);
    ASSERT_EQ(out.size(), block.size());
    // E8 works in place: output starts at offset 0.
    EXPECT_EQ(r.outPos, 0u);
    EXPECT_EQ(get32(out, 4), c.expected) << std::hex << c.written << " " << c.addr;
    EXPECT_EQ(out, referenceE8(block, c.written, false));
  }
}

TEST(StandardFilterE8, BlockEndAndMarkers) {
  // A marker whose operand ends at the last byte is converted; one byte
  // later it is not.
  Bytes block(16, 0x90);
  block[11] = 0xE8;
  put32(block, 12, 0x1000);
  StandardRun r(FILTER_E8);
  // Marker at 11 and operand 12..15 end on the last byte. Offset 12 plus written 0 gives 0x1000 -
  // 12.
  EXPECT_EQ(get32(r.run(block), 12), 0x1000u - 12);
  block[11] = 0x90;
  block[12] = 0xE8;
  // Marker at 12 would need bytes up to 16 in a 16-byte block, so nothing changes.
  EXPECT_EQ(r.run(block), block);
  // Four bytes or fewer: nothing.
  Bytes tiny = {0xE8, 0, 0, 0};
  // The marker at 0 needs 0 + 4 < 4, which fails.
  EXPECT_EQ(r.run(tiny), tiny);
  // 0xE9 counts only for E8E9; a converted operand is skipped whole.
  Bytes jmp = {0xE9, 0x10, 0, 0, 0, 0xE8, 0xE8, 0, 0, 0, 0x90};
  // For E8, the 0xE9 at 0 is ignored and its operand holds no 0xE8. The 0xE8 at 5 converts 0xE8 at
  // offset 6, and the 0xE8 at 6 lies inside that operand.
  Bytes e8 = r.run(jmp);
  EXPECT_EQ(get32(e8, 1), 0x10u);
  EXPECT_EQ(get32(e8, 6), 0xE8u - 6);
  StandardRun r9(FILTER_E8E9);
  Bytes e9 = r9.run(jmp);
  // For E8E9, the jump at 0 converts too: 0x10 minus offset 1.
  EXPECT_EQ(get32(e9, 1), 0x10u - 1);
  EXPECT_EQ(get32(e9, 6), 0xE8u - 6);
}

TEST(StandardFilterE8, MatchesReferenceAndSizeLimit) {
  for (uint32_t kind : {FILTER_E8, FILTER_E8E9}) {
    StandardRun r(kind);
    for (uint32_t written : {0u, 12345u, 0xFFFFF0u, 0x7FFFFFF0u, 0xFFFFFFF0u}) {
      // The seed mixes written and kind, so each run gets its own block.
      Bytes block = pseudoRandom(5000, written + kind, 7);
      EXPECT_EQ(r.run(block, 0, 0, written), referenceE8(block, written, kind == FILTER_E8E9)) << written;
    }
    // At exactly 0x3C000 bytes nothing changes. One byte less and the zero operands become minus
    // their offset, so the output differs.
    Bytes big(0x3C000, 0);
    for (size_t i = 0; i < big.size(); i += 5)
      big[i] = 0xE8;
    EXPECT_EQ(r.run(big), big);
    big.pop_back();
    EXPECT_NE(r.run(big), big);
  }
}

// ---- Itanium ---------------------------------------------------------------

// Bit-by-bit reference: bit k of a bundle is bit k%8 of byte k/8.
Bytes referenceItanium(Bytes d, uint32_t written) {
  // Indexed by template minus 16. Each set bit n marks slot n as one to examine.
  static const int masks[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};
  if (d.size() >= 0x3C000)
    return d;
  auto bit = [&](size_t at, int k) { return (d[at + k / 8] >> (k % 8)) & 1; };
  // Counts 16-byte bundles: written / 16 at the start, plus one per bundle.
  uint32_t fileOffset = written >> 4;
  // A bundle is handled only while pos + 21 < size, a stricter bound than the bundle's own 16
  // bytes.
  for (size_t pos = 0; pos + 21 < d.size(); pos += 16, fileOffset++) {
    // Low five bits are the template. Templates below 16 or with mask 0 are skipped.
    int t = (d[pos] & 0x1F) - 16;
    if (t < 0 || masks[t] == 0)
      continue;
    for (int slot = 0; slot < 3; slot++) {
      if (!(masks[t] & (1 << slot)))
        continue;
      // Slot s occupies 41 bits starting at bit 5 + 41*s.
      int start = slot * 41 + 5;
      uint32_t op = 0;
      for (int k = 0; k < 4; k++)
        op |= uint32_t(bit(pos, start + 37 + k)) << k;
      // Only slots whose 4-bit field at start+37 equals 5 change.
      if (op != 5)
        continue;
      uint32_t v = 0;
      for (int k = 0; k < 20; k++)
        v |= uint32_t(bit(pos, start + 13 + k)) << k;
      // The 20-bit value at start+13 loses fileOffset mod 2^20. Only those bits are written back;
      // the rest of the byte is kept.
      v = (v - fileOffset) & 0xFFFFF;
      for (int k = 0; k < 20; k++) {
        int b = start + 13 + k;
        d[pos + b / 8] = uint8_t((d[pos + b / 8] & ~(1 << (b % 8))) | (((v >> k) & 1) << (b % 8)));
      }
    }
  }
  return d;
}

// Sets the 4-bit field at `bitPos` of a bundle to 5 (a branch slot).
void markBranch(Bytes &d, size_t bundle, int bitPos) {
  // Writes the bits of 5 least significant first, leaving the rest of each byte alone.
  for (int k = 0; k < 4; k++) {
    int b = bitPos + k;
    uint8_t bitValue = (5 >> k) & 1;
    d[bundle + b / 8] = uint8_t((d[bundle + b / 8] & ~(1 << (b % 8))) | (bitValue << (b % 8)));
  }
}

TEST(StandardFilterItanium, MatchesReference) {
  StandardRun r(FILTER_ITANIUM);
  for (uint32_t written : {0u, 0x30u, 0x123456u, 0xFFFFFFF0u}) {
    Bytes block = pseudoRandom(16 * 40 + 7, written ^ 0x55);
    for (size_t b = 0; b + 16 <= block.size(); b += 16) {
      // Template = bundle index mod 32, so all 32 templates occur; the top three bits stay random.
      block[b] = uint8_t((block[b] & 0xE0) | (b / 16) % 32); // every template
      // Alternating slots are marked, so examined slots both with and without the opcode occur.
      for (int slot = 0; slot < 3; slot++)
        if ((b / 16 + slot) % 2)
          markBranch(block, b, slot * 41 + 5 + 37);
    }
    Bytes expected = referenceItanium(block, written);
    // Makes sure some conversion happened, so the next comparison is not trivially equal.
    EXPECT_NE(expected, block);
    EXPECT_EQ(r.run(block, 0, 0, written), expected) << written;
  }
}

TEST(StandardFilterItanium, PinnedBundleLowTemplatesAndLimits) {
  // Template 0x10: mask 4, only slot 2 (bits 87..127): opcode at 124, value
  // at 100..119. fileOffset = 0x20 >> 4 = 2.
  Bytes block(32, 0);
  block[0] = 0x10;
  markBranch(block, 0, 124);
  // Slot 2 starts at 87, so its value starts at bit 100, which is bit 4 of byte 12. 0x50 sets bits
  // 100 and 102, giving value 5. With fileOffset 2 the result is 3.
  block[12] = 0x50; // value bits 100..119: bits 4.. of byte 12
  StandardRun r(FILTER_ITANIUM);
  Bytes out = r.run(block, 0, 0, 0x20);
  uint32_t v = (get32(out, 12) >> 4) & 0xFFFFF;
  EXPECT_EQ(v, 5u - 2);
  // Bits 124..127 are the high nibble of byte 15.
  EXPECT_EQ(out[15] >> 4, 5); // opcode untouched
  // Templates below 16 are left alone.
  block[0] = 0x0F;
  EXPECT_EQ(r.run(block, 0, 0, 0x20), block);
  // A bundle needs pos + 21 < size.
  block[0] = 0x10;
  // With 21 bytes, 0 + 21 < 21 fails, so even bundle 0 is skipped.
  block.resize(21);
  EXPECT_EQ(r.run(block, 0, 0, 0x20), block);
  // Every bundle matches, but 0x3C000 bytes exceeds the limit.
  Bytes big(0x3C000, 0x10);
  for (size_t b = 0; b < big.size(); b += 16)
    markBranch(big, b, 124);
  EXPECT_EQ(r.run(big), big);
}

// ---- Delta -----------------------------------------------------------------

Bytes referenceDelta(const Bytes &in, uint32_t channels) {
  // Input is channel-major (all of channel 0, then channel 1, and so on). Each output byte is the
  // previous output of its channel minus the next input byte, stored interleaved.
  Bytes out(in.size());
  size_t src = 0;
  for (uint32_t c = 0; c < channels; c++) {
    uint8_t prev = 0;
    for (size_t dest = c; dest < in.size(); dest += channels) {
      prev = uint8_t(prev - in[src++]);
      out[dest] = prev;
    }
  }
  return out;
}

TEST(StandardFilterDelta, MatchesReference) {
  StandardRun r(FILTER_DELTA);
  for (uint32_t channels : {1u, 2u, 3u, 4u, 7u, 40u}) {
    Bytes block = pseudoRandom(1001, channels);
    Bytes out = r.run(block, channels);
    // Output follows the input directly, at offset block size.
    EXPECT_EQ(r.outPos, block.size());
    EXPECT_EQ(out, referenceDelta(block, channels)) << channels;
  }
  Bytes small = {1, 2, 3, 4, 5, 6};
  // Channel 0 takes 1,2,3: 0-1=FF, FF-2=FD, FD-3=FA at 0,2,4. Channel 1 takes 4,5,6: FC, F7, F1 at
  // 1,3,5.
  EXPECT_EQ(r.run(small, 2), (Bytes{0xFF, 0xFC, 0xFD, 0xF7, 0xFA, 0xF1}));
}

TEST(StandardFilterDelta, ZeroChannelsHostileChannelsAndLimit) {
  StandardRun r(FILTER_DELTA);
  Bytes block = pseudoRandom(300, 9);
  // Pre-fills the output area so untouched bytes show as 0xAA.
  memset(r.vm.memory + 300, 0xAA, 300);
  Bytes out = r.run(block, 0);
  EXPECT_EQ(r.outPos, 300u);
  EXPECT_EQ(out, Bytes(300, 0xAA)); // nothing written
  // Negative channel counts write nothing; huge ones end at the block size.
  EXPECT_EQ(r.run(block, 0xFFFFFFFF), Bytes(300, 0xAA));
  EXPECT_EQ(r.run(block, 0x7FFFFFFF), referenceDelta(block, 300));

  // A 0x1E000-byte block leaves the output unwritten: byte 0 keeps the 0x5C set beforehand. One
  // byte fewer runs, and the first byte is 0 - 1.
  Bytes big(0x1E000, 1);
  memset(r.vm.memory + 0x1E000, 0x5C, 16);
  Bytes bigOut = r.run(big, 1);
  EXPECT_EQ(r.outPos, 0x1E000u);
  EXPECT_EQ(bigOut[0], 0x5C);
  big.pop_back();
  EXPECT_EQ(r.run(big, 1)[0], 0xFF);
}

// ---- RGB -------------------------------------------------------------------

Bytes referenceRgb(const Bytes &in, uint32_t stride, uint32_t posR) {
  // width is stride minus 3, so i - width is the same channel's byte one row up. Input is
  // channel-major over three channels.
  int width = int(stride) - 3;
  int size = int(in.size());
  Bytes out(in.size());
  int src = 0;
  for (int c = 0; c < 3; c++) {
    int prev = 0;
    for (int i = c; i < size; i += 3) {
      int predicted = prev;
      int up = i - width;
      // Once up and up-left exist, the prediction is whichever of left, up and up-left lies
      // nearest prev + up - upleft. Ties prefer left, then up.
      if (up >= 3) {
        int u = out[up], ul = out[up - 3];
        int p = prev + u - ul;
        int pa = std::abs(p - prev), pb = std::abs(p - u), pc = std::abs(p - ul);
        predicted = (pa <= pb && pa <= pc) ? prev : (pb <= pc ? u : ul);
      }
      prev = (predicted - in[src++]) & 0xFF;
      out[i] = uint8_t(prev);
    }
  }
  // From posR, each triple's first and third bytes get the middle byte added.
  for (int i = int(posR); i < size - 2; i += 3) {
    out[i] = uint8_t(out[i] + out[i + 1]);
    out[i + 2] = uint8_t(out[i + 2] + out[i + 1]);
  }
  return out;
}

TEST(StandardFilterRgb, MatchesReference) {
  StandardRun r(FILTER_RGB);
  // Strides 24 and 51 are multiples of 3; 52 is not; 6 gives rows of one pixel.
  for (uint32_t stride : {3u * 8, 3u * 17, 3u * 17 + 1, 6u}) {
    for (uint32_t posR : {0u, 1u, 2u}) {
      Bytes block = pseudoRandom(3 * 8 * 20 + 5, stride * 3 + posR);
      // A width that is no multiple of 3 reads output bytes of channels not
      // decoded yet: start from the reference's zeros.
      memset(r.vm.memory + block.size(), 0, block.size());
      Bytes out = r.run(block, stride, posR);
      EXPECT_EQ(r.outPos, block.size());
      EXPECT_EQ(out, referenceRgb(block, stride, posR)) << stride << " " << posR;
    }
  }
}

TEST(StandardFilterRgb, HostileParametersStayInsideAndLimit) {
  StandardRun r(FILTER_RGB);
  Bytes block = pseudoRandom(999, 4);
  // Whatever stride and posR, the output length is the block size.
  for (uint32_t stride : {0u, 1u, 2u, 3u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu})
    for (uint32_t posR : {0u, 0xFFFFFFFFu, 0xFFFFFFFDu, 0x80000000u, 0x7FFFFFFFu})
      EXPECT_EQ(r.run(block, stride, posR).size(), block.size());
  // A start far below the output acts like the start of the same phase at
  // or just below 0.
  Bytes a = r.run(block, 3 * 8, 0xFFFFFFFFu - 300); // -301 = 2 (mod 3) - 303
  Bytes b = r.run(block, 3 * 8, 0xFFFFFFFFu);       // -1
  EXPECT_EQ(a, b);

  // Same 0x1E000 limit as Delta: the pre-set byte survives.
  Bytes big(0x1E000, 7);
  memset(r.vm.memory + 0x1E000, 0x33, 8);
  EXPECT_EQ(r.run(big, 24, 0)[0], 0x33);
}

// ---- Audio -----------------------------------------------------------------

Bytes referenceAudio(const Bytes &in, uint32_t channels) {
  Bytes out(in.size());
  size_t src = 0;
  for (uint32_t c = 0; c < channels; c++) {
    // Per channel: d1..d3 are the last three deltas and k1..k3 their weights. The prediction is
    // (8*prev + k1*d1 + k2*d2 + k3*d3) >> 3 in 8 bits, and the output is the prediction minus the
    // input.
    int prevByte = 0, prevDelta = 0, d1 = 0, d2 = 0, d3 = 0, k1 = 0, k2 = 0, k3 = 0;
    uint32_t dif[7] = {};
    uint32_t n = 0;
    for (size_t i = c; i < in.size(); i += channels, n++) {
      d3 = d2;
      d2 = prevDelta - d1;
      d1 = prevDelta;
      int64_t sum = 8 * prevByte + int64_t(k1) * d1 + int64_t(k2) * d2 + int64_t(k3) * d3;
      // A logical shift of the 64-bit pattern leaves the same low 8 bits as an arithmetic shift
      // would.
      int p = int((uint64_t(sum) >> 3) & 0xFF);
      int cur = in[src++];
      int b = (p - cur) & 0xFF;
      out[i] = uint8_t(b);
      prevDelta = int8_t(uint8_t(b - prevByte));
      prevByte = b;
      // The input byte read as signed, times 8, is the error the seven candidates adjust.
      int d = int8_t(uint8_t(cur)) * 8;
      int cands[7] = {d, d - d1, d + d1, d - d2, d + d2, d - d3, d + d3};
      for (int j = 0; j < 7; j++)
        dif[j] += uint32_t(std::abs(cands[j]));
      // Every 32 samples, starting with the first, the smallest sum chooses a weight. Index 0
      // keeps all weights. Odd indices decrement the weight (if it is >= -16), even ones increment
      // it (if it is < 16), so weights stay in -17..16. Example: best 3 lowers k2.
      if (n % 32 == 0) {
        int best = 0;
        for (int j = 1; j < 7; j++)
          if (dif[j] < dif[best])
            best = j;
        for (uint32_t &v : dif)
          v = 0;
        int *k[3] = {&k1, &k2, &k3};
        if (best > 0) {
          int &w = *k[(best - 1) / 2];
          if (best % 2 == 1 && w >= -16)
            w--;
          if (best % 2 == 0 && w < 16)
            w++;
        }
      }
    }
  }
  return out;
}

TEST(StandardFilterAudio, MatchesReference) {
  StandardRun r(FILTER_AUDIO);
  for (uint32_t channels : {1u, 2u, 4u, 5u}) {
    // A smooth wave with noise, delta coded the way a compressor might, so
    // the weights move.
    Bytes block(4000);
    uint32_t seed = channels;
    for (size_t i = 0; i < block.size(); i++) {
      seed = seed * 1103515245u + 12345u;
      // Steps of +3 for 32 bytes and -3 for 32, plus noise in -2..2.
      block[i] = uint8_t((i % 64 < 32 ? 3 : -3) + int((seed >> 16) % 5) - 2);
    }
    Bytes out = r.run(block, channels);
    EXPECT_EQ(r.outPos, block.size());
    EXPECT_EQ(out, referenceAudio(block, channels)) << channels;
  }
  Bytes noise = pseudoRandom(3000, 77);
  EXPECT_EQ(r.run(noise, 3), referenceAudio(noise, 3));
}

TEST(StandardFilterAudio, HostileChannelsAndLimit) {
  StandardRun r(FILTER_AUDIO);
  Bytes block = pseudoRandom(200, 5);
  memset(r.vm.memory + 200, 0xAA, 200);
  // Zero channels and 0x80000000 write nothing.
  EXPECT_EQ(r.run(block, 0), Bytes(200, 0xAA));
  EXPECT_EQ(r.run(block, 0x80000000u), Bytes(200, 0xAA));
  // 0x7FFFFFFF acts like 200 channels of one byte each.
  EXPECT_EQ(r.run(block, 0x7FFFFFFFu), referenceAudio(block, 200));
  Bytes big(0x1E000, 7);
  memset(r.vm.memory + 0x1E000, 0x33, 8);
  EXPECT_EQ(r.run(big, 1)[0], 0x33);
}

// ---- Text ------------------------------------------------------------------

TEST(StandardFilterText, EscapesAndLimit) {
  StandardRun r(FILTER_TEXT);
  struct Case {
    // Byte 2 escapes the next byte. A second 2 gives a literal 2; any other byte gives that byte
    // minus 32, mod 256. Output may be shorter than the input, but it still starts at offset input
    // size.
    Bytes in, out;
  } cases[] = {
      {{2, 2}, {2}},
      {{2, 0x61}, {0x41}},
      {{'a', 2, 'b', 'c', 2, 2, 'd'}, {'a', 'B', 'c', 2, 'd'}},
      {{2, 0x10}, {0xF0}}, // wraps below zero
      {{}, {}},
  };
  for (const Case &c : cases) {
    Bytes out = r.run(c.in);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(r.outPos, c.in.size());
  }
  // An escape as the last byte takes the byte after the block, which is the
  // first output byte already written.
  Bytes tail = {'x', 'y', 2};
  Bytes out = r.run(tail);
  EXPECT_EQ(out, (Bytes{'x', 'y', 'x' - 32}));

  // At 0x1E000 bytes the filter does not run: output is the input at offset 0. One byte fewer, the
  // escapes pair up, and the odd last one takes the following byte.
  Bytes big(0x1E000, 2);
  EXPECT_EQ(r.run(big).size(), big.size());
  EXPECT_EQ(r.outPos, 0u);
  big.pop_back();
  EXPECT_EQ(r.run(big).size(), (big.size() + 1) / 2);
}

TEST(StandardFilter, UnknownKindDoesNothing) {
  FilterVM vm;
  vm.ensureMemory();
  vm.memory[0] = 0xE8;
  // Register 4 holds the block size, so a real filter would have a block to work on.
  vm.R[4] = 100;
  // Kinds 0, 8 and 0xFFFFFFFF must leave memory and the global area untouched.
  for (uint32_t kind : {0u, 8u, 0xFFFFFFFFu})
    runStandard(vm, kind);
  EXPECT_EQ(vm.memory[0], 0xE8);
  for (uint32_t i = 0; i < 0x40; i++)
    EXPECT_EQ(vm.memory[vmGlobalAddress + i], 0);
}

} // namespace
