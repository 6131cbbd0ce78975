#include "unpack/StandardFilters.h"

#include <cstring>

#include "platform/Crc32.h"
#include "unpack/FilterVM.h"

struct StandardFilterRow {
  uint32_t length;
  uint32_t crc;
  uint32_t kind;
};

static const StandardFilterRow standardFilterTable[] = {
    {53, 0xAD576887, FILTER_E8},   {57, 0x3CD7E57E, FILTER_E8E9}, {120, 0x3769893F, FILTER_ITANIUM},
    {29, 0x0E06077D, FILTER_DELTA}, {149, 0x1C2C5DC8, FILTER_RGB}, {216, 0xBC85E701, FILTER_AUDIO},
    {40, 0x46B9C560, FILTER_TEXT},
};

uint32_t standardFilterKind(uint32_t codeLength, uint32_t codeCrc) {
  for (const StandardFilterRow &row : standardFilterTable)
    if (row.length == codeLength && row.crc == codeCrc)
      return row.kind;
  return FILTER_NONE;
}

uint32_t recogniseStandardFilter(const uint8_t *code, uint32_t size) {
  // Only a handful of lengths can match: skip the CRC for all others.
  bool lengthKnown = false;
  for (const StandardFilterRow &row : standardFilterTable)
    lengthKnown |= row.length == size;
  if (!lengthKnown)
    return FILTER_NONE;
  return standardFilterKind(size, crc32Of(code, size));
}

static inline uint32_t load32(const uint8_t *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

static inline void store32(uint8_t *p, uint32_t v) { memcpy(p, &v, 4); }

// x86 relative CALL (and JMP for E8E9) operands back to relative form.
// In place; the block stays the output. Accesses end before `size` < 0x3C000.
static void filterE8(uint8_t *data, uint32_t size, uint32_t fileOffset, bool alsoE9) {
  if (size >= vmGlobalAddress)
    return;
  const uint32_t fileSize = 0x1000000;
  const uint8_t marker2 = alsoE9 ? 0xE9 : 0xE8;
  for (uint32_t pos = 0; pos + 4 < size;) {
    uint8_t b = data[pos++];
    if (b != 0xE8 && b != marker2)
      continue;
    uint32_t offset = pos + fileOffset;
    int32_t addr = int32_t(load32(data + pos));
    if (addr < 0) {
      if (int32_t(uint32_t(addr) + offset) >= 0)
        store32(data + pos, uint32_t(addr) + fileSize);
    } else if (uint32_t(addr) < fileSize) {
      store32(data + pos, uint32_t(addr) - offset);
    }
    pos += 4;
  }
}

static const uint8_t itaniumMasks[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};

// `n` bits at bit `bitPos` of a bundle (n <= 25 so one 32-bit read holds them).
static inline uint32_t bundleBits(const uint8_t *bundle, uint32_t bitPos, uint32_t n) {
  return (load32(bundle + bitPos / 8) >> (bitPos & 7)) & (0xFFFFFFFFu >> (32 - n));
}

static inline void setBundleBits(uint8_t *bundle, uint32_t value, uint32_t bitPos, uint32_t n) {
  uint32_t shift = bitPos & 7;
  uint32_t andMask = ~((0xFFFFFFFFu >> (32 - n)) << shift);
  value <<= shift;
  uint8_t *p = bundle + bitPos / 8;
  for (int i = 0; i < 4; i++) {
    p[i] = uint8_t((p[i] & andMask) | value);
    andMask = (andMask >> 8) | 0xFF000000u;
    value >>= 8;
  }
}

// Itanium branch targets of 16-byte bundles back to relative form. In
// place; a bundle is only touched while pos + 21 < size < 0x3C000.
static void filterItanium(uint8_t *data, uint32_t size, uint32_t fileOffset) {
  if (size >= vmGlobalAddress)
    return;
  fileOffset >>= 4;
  for (uint32_t pos = 0; pos + 21 < size; pos += 16, fileOffset++) {
    uint8_t *bundle = data + pos;
    int32_t t = int32_t(bundle[0] & 0x1F) - 16;
    if (t < 0)
      continue;
    uint32_t m = itaniumMasks[t];
    if (m == 0)
      continue;
    for (uint32_t i = 0; i < 3; i++) {
      if (!(m & (1u << i)))
        continue;
      uint32_t start = i * 41 + 5;
      if (bundleBits(bundle, start + 37, 4) != 5)
        continue;
      uint32_t v = bundleBits(bundle, start + 13, 20);
      setBundleBits(bundle, (v - fileOffset) & 0xFFFFF, start + 13, 20);
    }
  }
}

// Channels stored one after another, delta coded, interleaved into the area
// after the block. Writes stay below 2 * size < 0x3C000; channel numbers at
// or above `size` write nothing, so the channel loop stops there.
static void filterDelta(uint8_t *data, uint32_t size, uint32_t channels) {
  if (size >= vmGlobalAddress / 2)
    return;
  uint32_t src = 0;
  for (uint32_t c = 0; int32_t(c) < int32_t(channels) && c < size; c++) {
    uint8_t prev = 0;
    for (uint32_t dest = size + c; dest < 2 * size; dest += channels) {
      prev = uint8_t(prev - data[src++]);
      data[dest] = prev;
    }
  }
}

// Three colour channels with a paeth-like predictor over the row above
// (`width` bytes back), then green added back into red and blue. Output at
// `size`; indices from the registers are masked into the memory.
static void filterRgb(uint8_t *mem, uint32_t size, uint32_t width, uint32_t posR) {
  if (size >= vmGlobalAddress / 2)
    return;
  const uint8_t *data = mem;
  uint32_t src = 0;
  for (uint32_t c = 0; c < 3; c++) {
    uint32_t prev = 0;
    for (uint32_t i = c; i < size; i += 3) {
      uint32_t predicted = prev;
      int32_t up = int32_t(i - width);
      if (up >= 3) {
        int32_t u = mem[(size + uint32_t(up)) & vmMemoryMask];
        int32_t ul = mem[(size + uint32_t(up) - 3) & vmMemoryMask];
        int32_t p = int32_t(prev) + u - ul;
        int32_t pa = p - int32_t(prev), pb = p - u, pc = p - ul;
        pa = pa < 0 ? -pa : pa;
        pb = pb < 0 ? -pb : pb;
        pc = pc < 0 ? -pc : pc;
        if (pa <= pb && pa <= pc)
          predicted = prev;
        else if (pb <= pc)
          predicted = uint32_t(u);
        else
          predicted = uint32_t(ul);
      }
      prev = (predicted - data[src++]) & 0xFF;
      mem[size + i] = uint8_t(prev);
    }
  }
  // A start far below the output (never in valid data) would walk through
  // the whole wrapped memory: begin at the first step of the same phase
  // that touches the output, as a start of -2..0 would.
  int32_t i = int32_t(posR);
  if (i < -2)
    i += int32_t((0u - uint32_t(i)) / 3u * 3u); // -i fits 32 unsigned bits for every i
  for (; int64_t(i) < int64_t(int32_t(size - 2)); i += 3) {
    uint8_t *r = mem + ((size + uint32_t(i)) & vmMemoryMask);
    uint8_t g = mem[(size + uint32_t(i) + 1) & vmMemoryMask];
    uint8_t *b = mem + ((size + uint32_t(i) + 2) & vmMemoryMask);
    *r = uint8_t(*r + g);
    *b = uint8_t(*b + g);
  }
}

static inline uint32_t absDiff(int32_t v) { return uint32_t(v < 0 ? -v : v); }

// Per-channel adaptive linear prediction with three weights. Output at
// `size`; like delta, channels at or above `size` write nothing.
static void filterAudio(uint8_t *data, uint32_t size, uint32_t channels) {
  if (size >= vmGlobalAddress / 2)
    return;
  uint8_t *out = data + size;
  uint32_t src = 0;
  for (uint32_t c = 0; int32_t(c) < int32_t(channels) && c < size; c++) {
    uint32_t prevByte = 0;
    int32_t prevDelta = 0, d1 = 0, d2 = 0, d3 = 0, k1 = 0, k2 = 0, k3 = 0;
    uint32_t dif[7] = {};
    for (uint32_t i = c, n = 0; i < size; i += channels, n++) {
      d3 = d2;
      d2 = prevDelta - d1;
      d1 = prevDelta;
      uint32_t p = ((8 * prevByte + uint32_t(k1) * uint32_t(d1) + uint32_t(k2) * uint32_t(d2) +
                     uint32_t(k3) * uint32_t(d3)) >> 3) & 0xFF;
      uint32_t cur = data[src++];
      uint32_t b = (p - cur) & 0xFF;
      out[i] = uint8_t(b);
      prevDelta = int8_t(uint8_t(b - prevByte));
      prevByte = b;

      int32_t d = int32_t(int8_t(uint8_t(cur))) * 8;
      dif[0] += absDiff(d);
      dif[1] += absDiff(d - d1);
      dif[2] += absDiff(d + d1);
      dif[3] += absDiff(d - d2);
      dif[4] += absDiff(d + d2);
      dif[5] += absDiff(d - d3);
      dif[6] += absDiff(d + d3);

      if ((n & 0x1F) == 0) {
        uint32_t best = 0, min = dif[0];
        dif[0] = 0;
        for (uint32_t j = 1; j < 7; j++) {
          if (dif[j] < min) {
            min = dif[j];
            best = j;
          }
          dif[j] = 0;
        }
        switch (best) {
        case 1: if (k1 >= -16) k1--; break;
        case 2: if (k1 < 16) k1++; break;
        case 3: if (k2 >= -16) k2--; break;
        case 4: if (k2 < 16) k2++; break;
        case 5: if (k3 >= -16) k3--; break;
        case 6: if (k3 < 16) k3++; break;
        default: break;
        }
      }
    }
  }
}

// Undoes the escape coding of capitals (2 x -> x - 32, 2 2 -> 2) into the
// area after the block; returns the decoded length. Reads stay below size + 1
// and writes below 2 * size.
static uint32_t filterText(uint8_t *data, uint32_t size) {
  uint32_t src = 0, dest = size;
  while (src < size) {
    uint8_t b = data[src++];
    if (b == 2) {
      b = data[src++];
      if (b != 2)
        b = uint8_t(b - 32);
    }
    data[dest++] = b;
  }
  return dest - size;
}

void runStandard(FilterVM &vm, uint32_t kind) {
  uint8_t *mem = vm.memory;
  uint32_t size = vm.R[4];
  uint8_t *global = mem + vmGlobalAddress;
  switch (kind) {
  case FILTER_E8:
  case FILTER_E8E9:
    filterE8(mem, size, vm.R[6], kind == FILTER_E8E9);
    break;
  case FILTER_ITANIUM:
    filterItanium(mem, size, vm.R[6]);
    break;
  case FILTER_DELTA:
    store32(global + vmOutputAddressOffset, size);
    filterDelta(mem, size, vm.R[0]);
    break;
  case FILTER_RGB:
    store32(global + vmOutputAddressOffset, size);
    filterRgb(mem, size, vm.R[0] - 3, vm.R[1]);
    break;
  case FILTER_AUDIO:
    store32(global + vmOutputAddressOffset, size);
    filterAudio(mem, size, vm.R[0]);
    break;
  case FILTER_TEXT:
    if (size >= vmGlobalAddress / 2)
      break;
    store32(global + vmOutputSizeOffset, filterText(mem, size));
    store32(global + vmOutputAddressOffset, size);
    break;
  default:
    break;
  }
}
