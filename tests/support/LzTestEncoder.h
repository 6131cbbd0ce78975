#pragma once
// Test-only writer of method-29 LZ streams. It emits block headers, every
// kind of LZ symbol and filter records with canonical codes built from code
// lengths the test chooses, and keeps a model of the decoder's state
// (recent distances, last match, low-distance repeats) and of the expected
// output, so round trips reach states that real archives rarely do.
//
// Operations that cannot be coded as asked set `ok` to false.
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

class TestBitWriter {
public:
  std::vector<uint8_t> bytes;
  uint32_t bitCount = 0;

  void put(uint32_t value, uint32_t bits) {
    for (uint32_t i = bits; i-- > 0;) {
      if ((bitCount & 7) == 0)
        bytes.push_back(0);
      if ((value >> i) & 1)
        bytes.back() |= uint8_t(0x80 >> (bitCount & 7));
      bitCount++;
    }
  }
  void align() {
    while (bitCount & 7)
      put(0, 1);
  }
  // The variable-length number of filter records.
  void putNumber(uint32_t v) {
    if (v < 16) {
      put(0, 2);
      put(v, 4);
    } else if (v < 256) {
      put(1, 2);
      put(v, 8);
    } else if (v < 0x10000) {
      put(2, 2);
      put(v, 16);
    } else {
      put(3, 2);
      put(v >> 16, 16);
      put(v & 0xFFFF, 16);
    }
  }
};

// Canonical code of one alphabet: by length, then by symbol.
struct TestCode {
  std::vector<uint8_t> lengths;
  std::vector<uint32_t> codes;

  void build(const uint8_t *len, uint32_t count) {
    lengths.assign(len, len + count);
    codes.assign(count, 0);
    uint32_t lengthCount[16] = {}, next[16] = {};
    for (uint32_t i = 0; i < count; i++)
      lengthCount[len[i]]++;
    lengthCount[0] = 0;
    uint32_t code = 0;
    for (uint32_t l = 1; l < 16; l++) {
      code = (code + lengthCount[l - 1]) << 1;
      next[l] = code;
    }
    for (uint32_t i = 0; i < count; i++)
      if (len[i])
        codes[i] = next[len[i]]++;
  }
};

struct TestFilterRecord {
  int number = -1;           // -1: reuse the previous filter number (no 0x80)
  uint32_t start = 0;        // distance of the block from the current position
  bool plus258 = false;      // flag 0x40: the start is coded minus 258
  int64_t blockLength = -1;  // -1: reuse the filter number's last length
  std::vector<std::pair<uint32_t, uint32_t>> regs; // (register, value)
  std::vector<uint8_t> program;    // for a new filter number
  std::vector<uint8_t> globalData; // flag 0x08
};

// Writes the record bytes (after the flags byte) of `f`; returns the flags
// byte without its length bits.
inline uint32_t encodeFilterRecord(const TestFilterRecord &f, std::vector<uint8_t> &bytes) {
  TestBitWriter body;
  uint32_t first = 0;
  if (f.number >= 0) {
    first |= 0x80;
    body.putNumber(uint32_t(f.number));
  }
  if (f.plus258)
    first |= 0x40;
  body.putNumber(f.plus258 ? f.start - 258 : f.start);
  if (f.blockLength >= 0) {
    first |= 0x20;
    body.putNumber(uint32_t(f.blockLength));
  }
  if (!f.regs.empty()) {
    first |= 0x10;
    uint32_t mask = 0;
    for (auto &r : f.regs)
      mask |= 1u << r.first;
    body.put(mask, 7);
    for (uint32_t k = 0; k < 7; k++)
      for (auto &r : f.regs)
        if (r.first == k)
          body.putNumber(r.second);
  }
  if (!f.program.empty()) {
    body.putNumber(uint32_t(f.program.size()));
    for (uint8_t b : f.program)
      body.put(b, 8);
  }
  if (!f.globalData.empty()) {
    first |= 0x08;
    body.putNumber(uint32_t(f.globalData.size()));
    for (uint8_t b : f.globalData)
      body.put(b, 8);
  }
  body.align();
  bytes = body.bytes;
  return first;
}

class LzTestEncoder {
public:
  static constexpr uint32_t totalLengths = 404;
  TestBitWriter out;
  std::vector<uint8_t> expected; // the output the stream should decode to
  bool ok = true;

  std::array<uint8_t, totalLengths> lengths{};
  std::array<uint8_t, totalLengths> previous{};
  std::array<uint8_t, 20> levelLengths{};

  uint32_t recent[4] = {};
  uint32_t lastDistance = 0, lastLength = 0;
  uint32_t lowDistPrev = 0;
  int lowDistRepeatsLeft = 0;

  LzTestEncoder() {
    setUniformLengths();
    levelLengths.fill(5);
  }

  // Fixed lengths covering every symbol: main 9 bits, distances 6, low
  // distances 5, repeat lengths 5.
  void setUniformLengths() {
    for (uint32_t i = 0; i < totalLengths; i++)
      lengths[i] = i < 299 ? 9 : i < 359 ? 6 : 5;
  }

  // Writes a block header at the next byte boundary. `delta` codes the
  // lengths as changes to the previous table set; `runs` uses the repeat
  // and zero-run level codes.
  void header(bool delta = false, bool runs = true) {
    out.align();
    out.put(0, 1);
    out.put(delta ? 1 : 0, 1);
    if (!delta)
      previous.fill(0);
    for (uint32_t i = 0; i < 20; i++) {
      out.put(levelLengths[i], 4);
      if (levelLengths[i] == 15)
        out.put(0, 4);
    }
    TestCode level;
    level.build(levelLengths.data(), 20);
    auto sym = [&](uint32_t s) {
      if (!level.lengths[s])
        ok = false;
      out.put(level.codes[s], level.lengths[s]);
    };
    for (uint32_t i = 0; i < totalLengths;) {
      uint32_t run = 1;
      while (i + run < totalLengths && lengths[i + run] == lengths[i] && run < 138)
        run++;
      // A run of 3..10 takes the short code `shortSym` and 3 bits, a longer
      // one the next code and 7 bits.
      auto putRun = [&](uint32_t shortSym) {
        if (run <= 10) {
          sym(shortSym);
          out.put(run - 3, 3);
        } else {
          sym(shortSym + 1);
          out.put(run - 11, 7);
        }
        i += run;
      };
      if (runs && !delta && lengths[i] == 0 && run >= 3) {
        putRun(18);
      } else if (runs && !delta && i > 0 && run >= 3 && lengths[i - 1] == lengths[i]) {
        putRun(16);
      } else {
        sym((lengths[i] - previous[i]) & 15);
        i++;
      }
    }
    previous = lengths;
    mainCode.build(lengths.data(), 299);
    distCode.build(lengths.data() + 299, 60);
    lowCode.build(lengths.data() + 359, 17);
    repCode.build(lengths.data() + 376, 28);
    lowDistPrev = 0;
    lowDistRepeatsLeft = 0;
  }

  void literal(uint8_t b) {
    putMain(b);
    expected.push_back(b);
  }
  void literals(const std::vector<uint8_t> &bytes) {
    for (uint8_t b : bytes)
      literal(b);
  }

  // A long match (symbols 271..298) of `length` bytes (the decoder adds one
  // at distances from 0x2000 and two from 0x40000). `lowRepeat` codes the
  // low distance bits with code 16 when they equal the previous ones.
  void match(uint32_t length, uint32_t distance, bool lowRepeat = false) {
    uint32_t coded = length - (distance >= 0x2000) - (distance >= 0x40000);
    uint32_t i = lengthSlot(coded - 3);
    if (i == 28) {
      ok = false;
      return;
    }
    putMain(271 + i);
    if (lengthExtra[i])
      out.put(coded - 3 - lengthBase[i], lengthExtra[i]);
    uint32_t d = distance - 1, slot = 0;
    while (slot + 1 < 60 && distBase(slot + 1) <= d)
      slot++;
    putCode(distCode, slot);
    uint32_t e = distExtra(slot), v = d - distBase(slot);
    if (e > 0) {
      if (slot > 9) {
        if (e > 4)
          out.put(v >> 4, e - 4);
        uint32_t low = v & 15;
        if (lowDistRepeatsLeft > 0) {
          lowDistRepeatsLeft--;
          if (low != lowDistPrev)
            ok = false;
        } else if (lowRepeat && low == lowDistPrev) {
          putCode(lowCode, 16);
          lowDistRepeatsLeft = 15;
        } else {
          putCode(lowCode, low);
          lowDistPrev = low;
        }
      } else {
        out.put(v, e);
      }
    }
    pushDistance(distance);
    copy(length, distance);
  }

  // A length-2 match at distance 1..256 (symbols 263..270).
  void shortMatch(uint32_t distance) {
    uint32_t k = 0;
    while (k + 1 < 8 && shortDistBase[k + 1] + 1u <= distance)
      k++;
    putMain(263 + k);
    out.put(distance - 1 - shortDistBase[k], shortDistExtra[k]);
    pushDistance(distance);
    copy(2, distance);
  }

  // A match at recentDistances[k] (symbols 259..262), 2..257+ bytes.
  void repeatMatch(uint32_t k, uint32_t length) {
    putMain(259 + k);
    uint32_t distance = recent[k];
    for (; k > 0; k--)
      recent[k] = recent[k - 1];
    recent[0] = distance;
    uint32_t r = lengthSlot(length - 2);
    putCode(repCode, r);
    if (lengthExtra[r])
      out.put(length - 2 - lengthBase[r], lengthExtra[r]);
    copy(length, distance);
  }

  // Symbol 258: the last match again (nothing when there was none).
  void lastMatch() {
    putMain(258);
    if (lastLength)
      copy(lastLength, lastDistance);
  }

  // Symbol 257 and a filter record relative to the current output position.
  void filter(const TestFilterRecord &f) {
    std::vector<uint8_t> body;
    uint32_t first = encodeFilterRecord(f, body);
    rawRecord(first, body);
  }

  // Symbol 257 with the given flags byte and record bytes as they are.
  void rawRecord(uint32_t first, const std::vector<uint8_t> &record) {
    uint32_t size = uint32_t(record.size());
    putMain(257);
    if (size >= 1 && size <= 6) {
      out.put(first | (size - 1), 8);
    } else if (size >= 7 && size <= 262) {
      out.put(first | 6, 8);
      out.put(size - 7, 8);
    } else {
      out.put(first | 7, 8);
      out.put(size, 16);
    }
    for (uint8_t b : record)
      out.put(b, 8);
  }

  // Symbol 256, bit 1: a new block header follows.
  void newBlock(bool delta = false) {
    putMain(256);
    out.put(1, 1);
    header(delta);
  }
  // Symbol 256, bit 0: the entry ends; `keepTables` lets the next solid
  // entry start without a header.
  void endEntry(bool keepTables) {
    putMain(256);
    out.put(0, 1);
    out.put(keepTables ? 0 : 1, 1);
  }

  // The packed bytes so far (final byte padded with zeros).
  std::vector<uint8_t> bytes() const { return out.bytes; }

  // Gives symbols of alphabet [first, first+count) in `lengths` Huffman
  // lengths from `freq` (limited to 15 bits; unused symbols get 0).
  void lengthsFromFrequencies(uint32_t first, uint32_t count, const std::vector<uint64_t> &freq);

  static constexpr uint8_t lengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                                             24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
  static constexpr uint8_t lengthExtra[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                              2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
  static constexpr uint8_t shortDistBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
  static constexpr uint8_t shortDistExtra[8] = {2, 2, 3, 4, 5, 6, 6, 6};
  static uint32_t distExtra(uint32_t slot) {
    return slot < 4 ? 0 : slot < 34 ? (slot - 2) / 2 : slot < 48 ? 16 : 18;
  }
  static uint32_t distBase(uint32_t slot) {
    uint32_t base = 0;
    for (uint32_t s = 0; s < slot; s++)
      base += 1u << distExtra(s);
    return base;
  }
  // Slot of a length (minus its bias) in lengthBase; 28 when too long.
  static uint32_t lengthSlot(uint32_t v) {
    for (uint32_t i = 0; i < 28; i++)
      if (v >= lengthBase[i] && v < lengthBase[i] + (1u << lengthExtra[i]))
        return i;
    return 28;
  }

  TestCode mainCode, distCode, lowCode, repCode;
  // When set, counts every symbol written, by its place in the 404 lengths.
  std::vector<uint64_t> *stats = nullptr;

private:
  void putCode(const TestCode &c, uint32_t s) {
    if (stats)
      (*stats)[(&c == &mainCode ? 0 : &c == &distCode ? 299 : &c == &lowCode ? 359 : 376) + s]++;
    if (s >= c.lengths.size() || !c.lengths[s]) {
      ok = false;
      return;
    }
    out.put(c.codes[s], c.lengths[s]);
  }
  void putMain(uint32_t s) { putCode(mainCode, s); }
  void pushDistance(uint32_t d) {
    recent[3] = recent[2];
    recent[2] = recent[1];
    recent[1] = recent[0];
    recent[0] = d;
  }
  void copy(uint32_t length, uint32_t distance) {
    lastDistance = distance;
    lastLength = length;
    for (uint32_t i = 0; i < length; i++) {
      size_t n = expected.size();
      expected.push_back(distance <= n ? expected[n - distance] : 0);
    }
  }
};

inline void LzTestEncoder::lengthsFromFrequencies(uint32_t first, uint32_t count, const std::vector<uint64_t> &freq) {
  std::vector<uint64_t> f(freq);
  for (;;) {
    // Plain Huffman by repeated merging of the two lightest nodes.
    struct Node {
      uint64_t weight;
      int parent;
    };
    std::vector<Node> nodes;
    std::vector<int> leafOf(count, -1);
    std::vector<std::pair<uint64_t, int>> heap;
    for (uint32_t i = 0; i < count; i++)
      if (f[i]) {
        leafOf[i] = int(nodes.size());
        heap.push_back({f[i], int(nodes.size())});
        nodes.push_back({f[i], -1});
      }
    auto cmp = [](const std::pair<uint64_t, int> &a, const std::pair<uint64_t, int> &b) { return a.first > b.first; };
    std::make_heap(heap.begin(), heap.end(), cmp);
    if (heap.size() == 1) {
      nodes.push_back({0, -1});
      nodes[size_t(heap[0].second)].parent = int(nodes.size() - 1);
      heap.clear();
    }
    while (heap.size() > 1) {
      std::pop_heap(heap.begin(), heap.end(), cmp);
      auto a = heap.back();
      heap.pop_back();
      std::pop_heap(heap.begin(), heap.end(), cmp);
      auto b = heap.back();
      heap.pop_back();
      int parent = int(nodes.size());
      nodes.push_back({a.first + b.first, -1});
      nodes[size_t(a.second)].parent = parent;
      nodes[size_t(b.second)].parent = parent;
      heap.push_back({a.first + b.first, parent});
      std::push_heap(heap.begin(), heap.end(), cmp);
    }
    uint32_t longest = 0;
    for (uint32_t i = 0; i < count; i++) {
      uint32_t depth = 0;
      for (int n = leafOf[i]; n >= 0 && nodes[size_t(n)].parent >= 0; n = nodes[size_t(n)].parent)
        depth++;
      lengths[first + i] = uint8_t(depth);
      longest = std::max(longest, depth);
    }
    if (longest <= 15)
      return;
    for (auto &w : f)
      if (w)
        w = (w + 1) / 2;
  }
}
