#include "pack/HuffmanLengths.h"

#include <cstring>

namespace {

constexpr uint32_t maxSymbols = 404;

// Plain Huffman lengths of the symbols with frequency > 0 (at least two):
// repeatedly joins the two lightest nodes, kept in two sorted queues
// (leaves sorted once, inner nodes arrive in increasing weight).
void plainLengths(const uint32_t *freq, uint32_t count, uint8_t *depthOut) {
  uint32_t leaves[maxSymbols];
  uint64_t leafWeight[maxSymbols];
  uint32_t n = 0;
  for (uint32_t i = 0; i < count; i++)
    if (freq[i])
      leaves[n++] = i;
  // Insertion sort by weight: at most 404 symbols per table, once a block.
  for (uint32_t i = 1; i < n; i++) {
    uint32_t s = leaves[i];
    uint32_t j = i;
    while (j > 0 && freq[leaves[j - 1]] > freq[s]) {
      leaves[j] = leaves[j - 1];
      j--;
    }
    leaves[j] = s;
  }
  if (n < 2 || n > maxSymbols)
    return;
  for (uint32_t i = 0; i < n; i++)
    leafWeight[i] = freq[leaves[i]];
  // Nodes 0..n-1 are leaves, n.. inner nodes; parent links give depths.
  uint32_t parent[2 * maxSymbols];
  uint64_t innerWeight[maxSymbols];
  uint32_t leafNext = 0, innerNext = 0, innerCount = 0;
  auto takeLightest = [&]() -> uint32_t {
    if (leafNext < n && (innerNext >= innerCount || leafWeight[leafNext] <= innerWeight[innerNext]))
      return leafNext++;
    return n + innerNext++;
  };
  auto weightOf = [&](uint32_t node) { return node < n ? leafWeight[node] : innerWeight[node - n]; };
  for (uint32_t k = 0; k + 1 < n; k++) {
    uint32_t a = takeLightest();
    uint32_t b = takeLightest();
    innerWeight[innerCount] = weightOf(a) + weightOf(b);
    parent[a] = n + innerCount;
    parent[b] = n + innerCount;
    innerCount++;
  }
  // The last inner node is the root; depths follow parents downwards
  // because a parent always has a higher index than its children.
  uint8_t depth[2 * maxSymbols];
  uint32_t root = n + innerCount - 1;
  depth[root] = 0;
  for (uint32_t node = root; node-- > 0;)
    depth[node] = uint8_t(depth[parent[node]] + 1 > 255 ? 255 : depth[parent[node]] + 1);
  for (uint32_t i = 0; i < n; i++)
    depthOut[leaves[i]] = depth[i];
}

} // namespace

void huffmanLengths(const uint32_t *freq, uint32_t count, uint32_t maxLength, uint8_t *lengths) {
  memset(lengths, 0, count);
  uint32_t used = 0, only = 0;
  for (uint32_t i = 0; i < count; i++)
    if (freq[i]) {
      used++;
      only = i;
    }
  if (used == 0)
    return;
  if (used == 1) {
    lengths[only] = 1;
    return;
  }
  uint32_t scaled[maxSymbols];
  memcpy(scaled, freq, count * sizeof(uint32_t));
  for (;;) {
    uint8_t depth[maxSymbols] = {};
    plainLengths(scaled, count, depth);
    uint32_t longest = 0;
    for (uint32_t i = 0; i < count; i++)
      if (depth[i] > longest)
        longest = depth[i];
    if (longest <= maxLength) {
      memcpy(lengths, depth, count);
      return;
    }
    // Flatten the distribution and try again; converges because equal
    // weights give a balanced tree of depth ceil(log2 404) = 9.
    for (uint32_t i = 0; i < count; i++)
      if (scaled[i])
        scaled[i] = (scaled[i] >> 1) | 1;
  }
}

void canonicalCodes(const uint8_t *lengths, uint32_t count, uint32_t *codes) {
  uint32_t lengthCount[16] = {}, next[16] = {};
  for (uint32_t i = 0; i < count; i++)
    lengthCount[lengths[i] & 15]++;
  lengthCount[0] = 0;
  uint32_t code = 0;
  for (uint32_t l = 1; l < 16; l++) {
    code = (code + lengthCount[l - 1]) << 1;
    next[l] = code;
  }
  for (uint32_t i = 0; i < count; i++)
    codes[i] = lengths[i] ? next[lengths[i]]++ : 0;
}
