#include "pack/LzEncoder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "pack/HuffmanLengths.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

constexpr uint32_t windowSize = 0x400000;
constexpr uint32_t windowMask = windowSize - 1;
constexpr uint32_t maxDistance = windowSize - 1;
// History kept in front of the cursor plus room for new input.
constexpr uint32_t bufferSize = 2 * windowSize;
// Bytes past the parsed position that a search may look at.
constexpr uint32_t lookahead = LzEncoder::maxMatch + 3;
constexpr uint32_t outCapacity = 1u << 20;
constexpr uint32_t mainSymbols = 299, distSymbols = 60, lowSymbols = 17, repSymbols = 28, levelSymbols = 20;
constexpr uint32_t distOffset = mainSymbols, lowOffset = distOffset + distSymbols, repOffset = lowOffset + lowSymbols;
constexpr uint32_t allSymbols = repOffset + repSymbols;

constexpr uint8_t lengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                                    24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
constexpr uint8_t lengthExtra[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
constexpr uint8_t shortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr uint8_t shortExtra[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// Length slot of v = length minus its bias (0..255).
inline uint32_t lengthSlot(uint32_t v) {
  if (v < 8)
    return v;
  uint32_t slot = 8;
  while (slot + 1 < 28 && lengthBase[slot + 1] <= v)
    slot++;
  return slot;
}

inline uint32_t floorLog2(uint32_t v) { return 31u - uint32_t(__builtin_clz(v)); }

// Distance slot of v = distance - 1 (below 0x400000).
inline uint32_t distSlot(uint32_t v) {
  if (v < 4)
    return v;
  if (v < 0x20000) {
    uint32_t l = floorLog2(v);
    return 2 * l + ((v >> (l - 1)) & 1);
  }
  if (v < 0x100000)
    return 34 + ((v - 0x20000) >> 16);
  return 48 + ((v - 0x100000) >> 18);
}

inline uint32_t distBase(uint32_t slot) {
  if (slot < 4)
    return slot;
  if (slot < 34)
    return (2u | (slot & 1)) << (slot / 2 - 1);
  if (slot < 48)
    return 0x20000 + ((slot - 34) << 16);
  return 0x100000 + ((slot - 48) << 18);
}

inline uint32_t distExtraBits(uint32_t slot) {
  return slot < 4 ? 0 : slot < 34 ? (slot - 2) / 2 : slot < 48 ? 16 : 18;
}

// Shortest long match at `distance`: the decoder adds one at 0x2000 and
// another at 0x40000 to the coded length, which starts at 3.
inline uint32_t minLongLength(uint32_t distance) { return 3 + (distance >= 0x2000) + (distance >= 0x40000); }

// Chains link positions with equal 4-byte hashes: on data without matches
// they stay about one link long, which keeps the search out of memory it
// would only miss the cache on. Three-byte matches (worth coding only at
// short distances) come from a small table of the latest position alone.
constexpr uint32_t hash3Bits = 16;
inline uint32_t hash4(const uint8_t *p, uint32_t shift) {
  uint32_t v;
  memcpy(&v, p, 4);
  return (v * 2654435761u) >> shift;
}
// A chain link is the distance back to the previous position of the same
// hash (22 bits, 0 ends the chain) and ten bits of that position's four
// bytes, so most collisions are passed over without reading the window.
inline uint32_t chainTag(uint32_t bytes) { return (bytes * 0x2545F491u) & 0xFFC00000u; }
inline uint32_t hash3(const uint8_t *p) {
  uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
  return (v * 2654435761u) >> (32 - hash3Bits);
}

inline uint32_t commonLength(const uint8_t *a, const uint8_t *b, uint32_t limit) {
  uint32_t n = 0;
  while (n + 8 <= limit) {
    uint64_t x, y;
    memcpy(&x, a + n, 8);
    memcpy(&y, b + n, 8);
    if (x != y)
      return n + (uint32_t(__builtin_ctzll(x ^ y)) >> 3);
    n += 8;
  }
  while (n < limit && a[n] == b[n])
    n++;
  return n;
}

// The window and the match finder's tables: zeroed, and untouched until
// used, so a small input pays only for the pages it reaches. On Linux they
// are mapped in huge pages where the system allows: the finder's accesses
// all over them then miss the address cache far less.
void *allocTable(size_t size) {
#if defined(__linux__)
  void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED)
    return nullptr;
  madvise(p, size, MADV_HUGEPAGE);
  return p;
#else
  return calloc(size, 1);
#endif
}

void freeTable(void *p, size_t size) {
#if defined(__linux__)
  if (p)
    munmap(p, size);
#else
  (void)size;
  free(p);
#endif
}

} // namespace

LzEncoder::~LzEncoder() {
  freeTable(buffer_, bufferBytes_);
  freeTable(headBlock_, headBytes_);
  freeTable(head3_, head3Bytes_);
  freeTable(chain_, chainBytes_);
  free(tokens_);
  free(out_);
  free(path_);
  free(candidates_);
  free(candidateStart_);
}

bool LzEncoder::init(int level) {
  // Binary data is searched in buckets of `ways` latest positions side by
  // side in one cache line (0: along the chains, `depth` links deep). Text
  // repeats its short strings too often for a few ways to find the longest
  // match, and is searched along the chains `textDepth` links deep; both
  // structures are kept, so solid entries of either kind share the history.
  // Levels 4 and 5 parse for the cheapest path (parseOptimal), 5 searching
  // deeper; the others parse greedily or lazily.
  static const struct {
    uint32_t depth, textDepth, nice, hashBits, ways;
    bool lazy;
  } levels[6] = {{0, 0, 0, 0, 0, false},         {0, 4, 24, 16, 2, false},       {0, 12, 48, 16, 4, false},
                 {0, 24, 96, 16, 8, true},       {24, 24, 192, 20, 0, true},     {384, 384, 257, 22, 0, true}};
  level_ = level < 1 ? 1 : level > 5 ? 5 : level;
  binaryDepth_ = levels[level_].depth;
  textDepth_ = levels[level_].textDepth;
  niceLength_ = levels[level_].nice;
  lazy_ = levels[level_].lazy;
  optimal_ = level_ >= 4;
  segmentTokens_ = optimal_ ? 1024 : 4096;
  ways_ = levels[level_].ways;
  hashMask_ = (1u << levels[level_].hashBits) - 1;
  hashShift_ = 32 - levels[level_].hashBits;
  blockTokens_ = 1u << 16;
  // Buckets start on a cache line.
  bufferBytes_ = bufferSize + 16;
  headBytes_ = (2 * (size_t(hashMask_) + 1) * (ways_ ? ways_ : 1) + 16) * sizeof(uint32_t);
  head3Bytes_ = (size_t(1) << hash3Bits) * sizeof(uint32_t);
  chainBytes_ = size_t(windowSize) * sizeof(uint32_t);
  buffer_ = static_cast<uint8_t *>(allocTable(bufferBytes_));
  headBlock_ = static_cast<uint32_t *>(allocTable(headBytes_));
  head3_ = static_cast<uint32_t *>(allocTable(head3Bytes_));
  chain_ = static_cast<uint32_t *>(allocTable(chainBytes_));
  tokens_ = static_cast<Token *>(malloc(sizeof(Token) * blockTokens_));
  out_ = static_cast<uint8_t *>(malloc(outCapacity));
  if (optimal_) {
    path_ = static_cast<PathNode *>(malloc(sizeof(PathNode) * (optimalChunk + 1)));
    candidates_ = static_cast<Match *>(malloc(sizeof(Match) * optimalChunk * maxCandidates));
    candidateStart_ = static_cast<uint32_t *>(malloc(sizeof(uint32_t) * (optimalChunk + 1)));
  }
  if (!buffer_ || !headBlock_ || !head3_ || !chain_ || !tokens_ || !out_ ||
      (optimal_ && (!path_ || !candidates_ || !candidateStart_)))
    return false;
  for (uint32_t v = 0; v < 256; v++)
    lengthSlotOf_[v] = uint8_t(lengthSlot(v));
  head_ = reinterpret_cast<uint32_t *>((reinterpret_cast<uintptr_t>(headBlock_) + 63) & ~uintptr_t(63));
  base_ = 0x80000000u; // far from the zeros of the fresh tables
  return true;
}

// Prices (in 1/16 bit) come from the code lengths of the last block: a
// symbol without a code is priced as a rare one. Before the first block of
// an entry they are flat (8 bits a literal, 9 a match symbol, 5 a slot).
void LzEncoder::setPrices(const uint8_t *lengths) {
  uint64_t literalBits = 0, literals = 0;
  for (uint32_t i = 0; i < allSymbols; i++) {
    uint32_t len = lengths ? lengths[i] : i < 256 ? 8 : i < mainSymbols ? 9 : 5;
    price_[i] = uint16_t((len ? len : 14) * 16);
    if (i < 256 && lengths) {
      literalBits += uint64_t(price_[i]) * freq_[i];
      literals += freq_[i];
    }
  }
  literalPrice_ = lengths && literals > 64 ? uint32_t(literalBits / literals) : 8 * 16;
}

int32_t LzEncoder::longPrice(uint32_t length, uint32_t distance) const {
  uint32_t coded = length - (distance >= 0x2000) - (distance >= 0x40000);
  uint32_t ls = lengthSlot(coded - 3);
  uint32_t v = distance - 1, ds = distSlot(v), e = distExtraBits(ds);
  uint32_t p = price_[271 + ls] + lengthExtra[ls] * 16 + price_[distOffset + ds];
  p += ds > 9 ? (e - 4) * 16 + price_[lowOffset + ((v - distBase(ds)) & 15)] : e * 16;
  return int32_t(p);
}

int32_t LzEncoder::repPrice(int rep, uint32_t length) const {
  uint32_t rs = lengthSlot(length - 2);
  return int32_t(price_[259 + rep] + price_[repOffset + rs] + lengthExtra[rs] * 16);
}

void LzEncoder::beginEntry(bool solid, bool text) {
  text_ = text;
  scanWays_ = text ? 0 : ways_;
  chainDepth_ = text ? textDepth_ : binaryDepth_;
  if (!solid) {
    // Stale hash entries then lie more than a window back and are refused.
    base_ += filled_ + 2 * bufferSize;
    filled_ = cursor_ = entryStart_ = 0;
    memset(recent_, 0, sizeof(recent_));
  }
  tokenCount_ = 0;
  segmentStart_ = 0;
  memset(freq_, 0, sizeof(freq_));
  blockOpen_ = false;
  sinkFailed_ = false;
  setPrices(nullptr);
  codeRangeCount_ = codeRangeNext_ = 0;
  entryTaken_ = 0;
  settled_ = filled_;
  filterDefined_ = false;
  recordsUsed_ = 0;
}

void LzEncoder::setCodeRanges(const CodeRange *ranges, uint32_t count) {
  codeRangeCount_ = 0;
  for (uint32_t i = 0; i < count && codeRangeCount_ < maxCodeRanges; i++)
    if (ranges[i].end > ranges[i].start &&
        (codeRangeCount_ == 0 || ranges[i].start >= codeRanges_[codeRangeCount_ - 1].end))
      codeRanges_[codeRangeCount_++] = ranges[i];
  codeRangeNext_ = 0;
  if (codeRangeCount_ > 0) {
    blockStart_ = codeRanges_[0].start;
    blockEnd_ = std::min<uint64_t>(codeRanges_[0].end, blockStart_ + maxX86Block);
  }
}

void LzEncoder::insertHash(uint32_t pos) {
  uint32_t h = hash4(buffer_ + pos, hashShift_);
  uint32_t abs = base_ + pos;
  head3_[hash3(buffer_ + pos)] = abs;
  // Each hash keeps its latest position and that position's four bytes
  // first (in a bucket, newest first); the chain links each position to
  // the one the hash held before, tagged with its bytes.
  uint32_t *slot = head_ + 2 * (ways_ ? ways_ : 1) * h;
  uint32_t d = abs - slot[0];
  chain_[abs & windowMask] = d > 0 && d <= maxDistance ? d | chainTag(slot[1]) : 0;
  uint32_t bytes;
  memcpy(&bytes, buffer_ + pos, 4);
  for (uint32_t w = ways_ ? ways_ - 1 : 0; w > 0; w--)
    memcpy(slot + 2 * w, slot + 2 * w - 2, 8);
  slot[0] = abs;
  slot[1] = bytes;
}

// Best match at buffer index `pos` with `avail` bytes (at most maxMatch)
// ahead: the recent distances first, then the hash chain. A gain of 0 or
// less means a literal is cheaper.
LzEncoder::Match LzEncoder::findMatch(uint32_t pos, uint32_t avail) {
  Match best;
  const uint8_t *cur = buffer_ + pos;
  uint32_t maxBack = pos - entryStart_;
  if (maxBack > maxDistance)
    maxBack = maxDistance;
  for (int k = 0; k < 4; k++) {
    uint32_t d = recent_[k];
    if (d == 0 || d > maxBack || avail < 2)
      continue;
    uint32_t len = commonLength(cur, cur - d, avail);
    if (len < 2)
      continue;
    int32_t gain = int32_t(len * literalPrice_) - repPrice(k, len);
    if (gain > best.gain) {
      best.length = len;
      best.distance = d;
      best.rep = k;
      best.gain = gain;
    }
  }
  if (avail < 3)
    return best;
  uint32_t bestLength = 2, bestDistance = 0;
  if (!scanWays_) {
    // Along the chains: the longest of the matches found there.
    Match found[maxCandidates];
    uint32_t count = findCandidates(pos, avail, found);
    if (count > 0) {
      bestLength = found[count - 1].length;
      bestDistance = found[count - 1].distance;
    }
  } else {
    uint32_t abs = base_ + pos;
    uint32_t d = abs - head3_[hash3(cur)];
    if (d > 0 && d < 0x2000 && d <= maxBack) {
      uint32_t len = commonLength(cur, cur - d, avail);
      if (len >= 3) {
        bestLength = len;
        bestDistance = d;
      }
    }
    // Each way holds a position and the four bytes found there: only real
    // four-byte matches touch the window.
    const uint32_t *bucket = head_ + 2 * ways_ * hash4(cur, hashShift_);
    uint32_t now;
    memcpy(&now, cur, 4);
    for (uint32_t w = 0; avail >= 4 && w < scanWays_; w++) {
      d = abs - bucket[2 * w];
      if (bucket[2 * w + 1] != now || d == 0 || d > maxBack)
        continue;
      const uint8_t *p = cur - d;
      if (p[bestLength] == cur[bestLength]) {
        uint32_t len = commonLength(cur, p, avail);
        if (len > bestLength) {
          bestLength = len;
          bestDistance = d;
          if (len >= niceLength_ || len == avail)
            break;
        }
      }
    }
  }
  if (bestDistance == 0)
    return best;
  int32_t gain;
  int rep = -1;
  for (int k = 0; k < 4; k++)
    if (recent_[k] == bestDistance)
      rep = k;
  if (rep >= 0)
    gain = int32_t(bestLength * literalPrice_) - repPrice(rep, bestLength);
  else if (bestLength >= minLongLength(bestDistance))
    gain = int32_t(bestLength * literalPrice_) - longPrice(bestLength, bestDistance);
  else
    return best;
  if (gain > best.gain) {
    best.length = bestLength;
    best.distance = bestDistance;
    best.rep = rep;
    best.gain = gain;
  }
  return best;
}

void LzEncoder::emitLiteral(uint8_t b) {
  Token &t = tokens_[tokenCount_++];
  t.symbol = b;
  t.slot = 0;
  t.lengthExtra = 0;
  t.distanceExtra = 0;
  freq_[b]++;
  if (tracing_)
    tracedCost_ += price_[b];
}

void LzEncoder::emitMatch(const Match &m) {
  Token &t = tokens_[tokenCount_++];
  if (tracing_)
    tracedCost_ += m.rep >= 0         ? repPrice(m.rep, m.length)
                   : m.length > 2     ? longPrice(m.length, m.distance)
                   : m.distance <= 16 ? price_[263 + (m.distance > 4)] + 2 * 16
                                      : price_[266] + 5 * 16;
  if (m.rep >= 0) {
    uint32_t slot = lengthSlot(m.length - 2);
    t.symbol = uint16_t(259 + m.rep);
    t.slot = uint8_t(slot);
    t.lengthExtra = uint8_t(m.length - 2 - lengthBase[slot]);
    t.distanceExtra = 0;
    freq_[t.symbol]++;
    freq_[repOffset + slot]++;
    for (int k = m.rep; k > 0; k--)
      recent_[k] = recent_[k - 1];
    recent_[0] = m.distance;
    return;
  }
  if (m.length == 2) {
    // Only reachable with a distance of at most 256 (see findMatch callers).
    uint32_t v = m.distance - 1, k = 0;
    while (k + 1 < 8 && shortBase[k + 1] <= v)
      k++;
    t.symbol = uint16_t(263 + k);
    t.slot = 0;
    t.lengthExtra = 0;
    t.distanceExtra = v - shortBase[k];
    freq_[t.symbol]++;
  } else {
    uint32_t coded = m.length - (m.distance >= 0x2000) - (m.distance >= 0x40000);
    uint32_t ls = lengthSlot(coded - 3);
    uint32_t v = m.distance - 1, ds = distSlot(v);
    t.symbol = uint16_t(271 + ls);
    t.slot = uint8_t(ds);
    t.lengthExtra = uint8_t(coded - 3 - lengthBase[ls]);
    t.distanceExtra = v - distBase(ds);
    freq_[t.symbol]++;
    freq_[distOffset + ds]++;
    if (ds > 9)
      freq_[lowOffset + (t.distanceExtra & 15)]++;
  }
  recent_[3] = recent_[2];
  recent_[2] = recent_[1];
  recent_[1] = recent_[0];
  recent_[0] = m.distance;
}

void LzEncoder::shiftWindow() {
  if (cursor_ <= windowSize)
    return;
  uint32_t shift = cursor_ - windowSize;
  memmove(buffer_, buffer_ + shift, filled_ - shift);
  filled_ -= shift;
  cursor_ -= shift;
  settled_ -= shift;
  entryStart_ = entryStart_ > shift ? entryStart_ - shift : 0;
  base_ += shift;
}

// Parses from the cursor up to where `lookahead` bytes remain (or to the
// end with `final`), flushing full blocks on the way.
void LzEncoder::parse(bool final) {
  if (optimal_) {
    parseOptimal(final);
    return;
  }
  uint32_t limit = final ? settled_ : settled_ > lookahead ? settled_ - lookahead : 0;
  bool haveNext = false;
  Match next;
  while (cursor_ < limit && !sinkFailed_) {
    uint32_t pos = cursor_;
    uint32_t avail = settled_ - pos;
    if (avail > maxMatch)
      avail = maxMatch;
    // The next two positions' buckets are loaded while this one is
    // searched: the lazy look and the next step wait on them otherwise.
    if (scanWays_) {
      __builtin_prefetch(head_ + 2 * ways_ * hash4(buffer_ + pos + 1, hashShift_));
      __builtin_prefetch(head_ + 2 * ways_ * hash4(buffer_ + pos + 2, hashShift_));
    }
    Match m = haveNext ? next : findMatch(pos, avail);
    haveNext = false;
    insertHash(pos);
    // A length-2 match is only codable at a recent distance or within 256.
    if (m.length == 2 && m.rep < 0 && m.distance > 256)
      m.gain = 0;
    if (m.gain > 0 && lazy_ && m.length < niceLength_ && pos + 1 < limit) {
      uint32_t avail1 = settled_ - pos - 1;
      if (avail1 > maxMatch)
        avail1 = maxMatch;
      next = findMatch(pos + 1, avail1);
      if (next.length == 2 && next.rep < 0 && next.distance > 256)
        next.gain = 0;
      bool later = next.gain > m.gain;
      if (!later && text_ && m.length >= 3 && pos + 2 < limit) {
        // Text also looks two bytes ahead (pos + 1 is not in
        // the hash yet, which only hides a distance of 1 there).
        uint32_t avail2 = avail1 - 1;
        Match second = findMatch(pos + 2, avail2);
        if (second.length == 2 && second.rep < 0 && second.distance > 256)
          second.gain = 0;
        later = second.gain > m.gain + int32_t(literalPrice_);
      }
      if (later) {
        emitLiteral(buffer_[pos]);
        cursor_ = pos + 1;
        haveNext = true;
        if (!afterToken())
          return;
        continue;
      }
    }
    if (m.gain > 0) {
      emitMatch(m);
      uint32_t end = pos + m.length;
      uint32_t insertEnd = end;
      if (level_ == 1 && insertEnd > pos + 8)
        insertEnd = pos + 8;
      for (uint32_t p = pos + 1; p < insertEnd; p++) {
        if (scanWays_)
          __builtin_prefetch(head_ + 2 * ways_ * hash4(buffer_ + p + 4, hashShift_));
        insertHash(p);
      }
      cursor_ = end;
      literalRun_ = 0;
    } else {
      emitLiteral(buffer_[pos]);
      cursor_ = pos + 1;
      // In data that does not match, searching every position costs a
      // cache miss a byte for nothing: after a long run of literals the
      // positions in between are passed as literals without a search.
      uint32_t skip = ++literalRun_ >> (5 + level_);
      if (skip > 16)
        skip = 16;
      while (skip-- > 0 && cursor_ < limit && tokenCount_ + 2 < blockTokens_)
        emitLiteral(buffer_[cursor_++]);
    }
    if (!afterToken())
      return;
  }
}

uint32_t LzEncoder::findCandidates(uint32_t pos, uint32_t avail, Match *out) {
  uint32_t count = 0;
  if (avail < 3)
    return 0;
  const uint8_t *cur = buffer_ + pos;
  uint32_t maxBack = pos - entryStart_;
  if (maxBack > maxDistance)
    maxBack = maxDistance;
  uint32_t abs = base_ + pos;
  uint32_t bestLength = 2;
  {
    uint32_t d = abs - head3_[hash3(cur)];
    if (d > 0 && d < 0x2000 && d <= maxBack) {
      uint32_t len = commonLength(cur, cur - d, avail);
      if (len >= 3) {
        out[count].length = bestLength = len;
        out[count++].distance = d;
      }
    }
  }
  if (avail < 4 || bestLength == avail)
    return count;
  const uint32_t *slot = head_ + 2 * (ways_ ? ways_ : 1) * hash4(cur, hashShift_);
  uint32_t now;
  memcpy(&now, cur, 4);
  uint32_t tag = chainTag(now);
  uint32_t cand = slot[0], prevDistance = 0;
  bool tagMatches = slot[1] == now;
  for (uint32_t depth = chainDepth_; depth > 0; depth--) {
    uint32_t d = abs - cand;
    if (d <= prevDistance || d > maxBack)
      break;
    prevDistance = d;
    const uint8_t *p = cur - d;
    if (tagMatches && p[bestLength] == cur[bestLength]) {
      uint32_t len = commonLength(cur, p, avail);
      if (len > bestLength && len >= minLongLength(d)) {
        bestLength = len;
        out[count].length = len;
        out[count++].distance = d;
        if (len >= niceLength_ || len == avail || count == maxCandidates)
          break;
      }
    }
    uint32_t link = chain_[cand & windowMask];
    if ((link & windowMask) == 0)
      break;
    cand -= link & windowMask;
    tagMatches = (link & ~windowMask) == tag;
  }
  return count;
}

void LzEncoder::setPricesFromCounts(const uint32_t *freq, uint32_t minimum) {
  static const uint32_t bounds[5] = {0, distOffset, lowOffset, repOffset, allSymbols};
  for (int a = 0; a < 4; a++) {
    uint64_t total = 0;
    for (uint32_t i = bounds[a]; i < bounds[a + 1]; i++)
      total += freq[i];
    if (total < minimum)
      continue;
    double scale = std::log2(double(total) + 1);
    for (uint32_t i = bounds[a]; i < bounds[a + 1]; i++) {
      double bits = scale - std::log2(double(freq[i]) + 0.5);
      bits = bits < 1 ? 1 : bits > 15 ? 15 : bits;
      price_[i] = uint16_t(bits * 16 + 0.5);
    }
  }
}

void LzEncoder::findPath(uint32_t start, uint32_t n) {
  path_[0].cost = 0;
  memcpy(path_[0].recent, recent_, sizeof(recent_));
  for (uint32_t k = 1; k <= n; k++)
    path_[k].cost = UINT32_MAX;
  for (uint32_t i = 0; i < n; i++) {
    const PathNode &node = path_[i];
    uint32_t pos = start + i;
    uint32_t avail = n - i < maxMatch ? n - i : maxMatch;
    const uint8_t *cur = buffer_ + pos;
    uint32_t maxBack = pos - entryStart_;
    // Literal.
    {
      uint32_t c = node.cost + price_[*cur];
      PathNode &to = path_[i + 1];
      if (c < to.cost) {
        to.cost = c;
        to.from = i;
        to.distance = 0;
        to.length = 1;
        to.rep = -1;
        memcpy(to.recent, node.recent, sizeof(to.recent));
      }
    }
    // Repeats of a recent distance, every length from 2.
    for (int k = 0; k < 4; k++) {
      uint32_t d = node.recent[k];
      if (d == 0 || d > maxBack || avail < 2)
        continue;
      uint32_t len = commonLength(cur, cur - d, avail);
      uint32_t head = price_[259 + k];
      for (uint32_t l = 2; l <= len; l++) {
        uint32_t rs = lengthSlotOf_[l - 2];
        uint32_t c = node.cost + head + price_[repOffset + rs] + lengthExtra[rs] * 16;
        PathNode &to = path_[i + l];
        if (c < to.cost) {
          to.cost = c;
          to.from = i;
          to.distance = d;
          to.length = uint16_t(l);
          to.rep = int8_t(k);
          to.recent[0] = d;
          for (int j = 0, w = 1; j < 4; j++)
            if (j != k)
              to.recent[w++] = node.recent[j];
        }
      }
    }
    // New distances: each candidate serves the lengths above the one
    // before it (candidates never reach past the chunk).
    uint32_t covered = 1;
    for (uint32_t j = candidateStart_[i]; j < candidateStart_[i + 1]; j++) {
      uint32_t d = candidates_[j].distance, len = candidates_[j].length;
      uint32_t v = d - 1, ds = distSlot(v), e = distExtraBits(ds);
      uint32_t distPrice = price_[distOffset + ds];
      distPrice += ds > 9 ? (e - 4) * 16 + price_[lowOffset + ((v - distBase(ds)) & 15)] : e * 16;
      uint32_t bias = (d >= 0x2000) + (d >= 0x40000);
      uint32_t from = covered + 1 > minLongLength(d) ? covered + 1 : minLongLength(d);
      if (covered < 2 && d <= 256) {
        // Length 2 has its own short codes for distances up to 256.
        uint32_t s = 0;
        while (s + 1 < 8 && shortBase[s + 1] <= v)
          s++;
        uint32_t c = node.cost + price_[263 + s] + shortExtra[s] * 16;
        PathNode &to = path_[i + 2];
        if (c < to.cost) {
          to.cost = c;
          to.from = i;
          to.distance = d;
          to.length = 2;
          to.rep = -1;
          to.recent[0] = d;
          memcpy(to.recent + 1, node.recent, 3 * sizeof(uint32_t));
        }
      }
      for (uint32_t l = from; l <= len; l++) {
        uint32_t ls = lengthSlotOf_[l - bias - 3];
        uint32_t c = node.cost + distPrice + price_[271 + ls] + lengthExtra[ls] * 16;
        PathNode &to = path_[i + l];
        if (c < to.cost) {
          to.cost = c;
          to.from = i;
          to.distance = d;
          to.length = uint16_t(l);
          to.rep = -1;
          to.recent[0] = d;
          memcpy(to.recent + 1, node.recent, 3 * sizeof(uint32_t));
        }
      }
      covered = len;
    }
  }
}

void LzEncoder::countPath(uint32_t start, uint32_t n, uint32_t *freq) const {
  for (uint32_t at = n; at > 0; at = path_[at].from) {
    const PathNode &step = path_[at];
    uint32_t l = step.length, d = step.distance;
    if (l == 1) {
      freq[buffer_[start + at - 1]]++;
    } else if (step.rep >= 0) {
      freq[259 + step.rep]++;
      freq[repOffset + lengthSlotOf_[l - 2]]++;
    } else if (l == 2) {
      uint32_t s = 0;
      while (s + 1 < 8 && shortBase[s + 1] <= d - 1)
        s++;
      freq[263 + s]++;
    } else {
      uint32_t v = d - 1, ds = distSlot(v);
      freq[271 + lengthSlotOf_[l - (d >= 0x2000) - (d >= 0x40000) - 3]]++;
      freq[distOffset + ds]++;
      if (ds > 9)
        freq[lowOffset + ((v - distBase(ds)) & 15)]++;
    }
  }
}

// The longest match at `pos` (at most `avail` bytes) at one of the recent
// distances as they stand, with its rep index; length 0 when none has two.
LzEncoder::Match LzEncoder::longestRecent(uint32_t pos, uint32_t avail) const {
  Match best;
  uint32_t maxBack = pos - entryStart_ < maxDistance ? pos - entryStart_ : maxDistance;
  for (int k = 0; k < 4; k++) {
    uint32_t d = recent_[k];
    if (d == 0 || d > maxBack)
      continue;
    uint32_t len = commonLength(buffer_ + pos, buffer_ + pos - d, avail);
    if (len >= 2 && len > best.length) {
      best.length = len;
      best.distance = d;
      best.rep = k;
    }
  }
  return best;
}

void LzEncoder::parseOptimal(bool final) {
  uint32_t limit = final ? settled_ : settled_ > lookahead ? settled_ - lookahead : 0;
  // A match this long is taken as it comes: the path through it could
  // only gain a few bits, and searching inside it costs the most. A recent
  // distance that reaches as far wins over the chains' match: inside a long
  // repetition of older data the chains may find a nearer copy of a common
  // stretch (a licence header, say), and taking it would break the
  // repetition.
  constexpr uint32_t fastLength = 96;
  while (cursor_ < limit && !sinkFailed_) {
    uint32_t start = cursor_;
    uint32_t n = limit - start < optimalChunk ? limit - start : optimalChunk;
    // The search, once per position; the chunk ends before a long match.
    uint32_t used = 0, end = n;
    Match longStep;
    for (uint32_t i = 0; i < n; i++) {
      candidateStart_[i] = used;
      uint32_t avail = n - i < maxMatch ? n - i : maxMatch;
      uint32_t count = findCandidates(start + i, avail, candidates_ + used);
      insertHash(start + i);
      uint32_t longest = count ? candidates_[used + count - 1].length : 0;
      Match recent = longestRecent(start + i, avail);
      if (recent.length >= fastLength && recent.length >= longest) {
        longStep = recent;
        end = i;
        break;
      }
      if (longest >= fastLength) {
        longStep = candidates_[used + count - 1];
        end = i;
        break;
      }
      used += count;
      // Data that does not match (packed or random bytes) would cost a
      // chain of cache misses a byte for nothing: after a long stretch
      // without a match, positions in between go unsearched and unhashed
      // (the path still codes them, as literals or recent distances).
      literalRun_ = count ? 0 : literalRun_ + 1;
      uint32_t skip = literalRun_ >> (5 + level_);
      if (skip > 16)
        skip = 16;
      while (skip-- > 0 && i + 1 < n)
        candidateStart_[++i] = used;
    }
    candidateStart_[end] = used;
    // The cheapest path by the prices so far, then again by the prices
    // that block and path would give together.
    findPath(start, end);
    uint32_t counts[allSymbols];
    memcpy(counts, freq_, sizeof(counts));
    countPath(start, end, counts);
    setPricesFromCounts(counts, 64);
    findPath(start, end);
    // The path back from the end, turned around in place through the
    // `from` links, then coded step by step.
    uint32_t at = end, next = UINT32_MAX;
    while (at > 0) {
      uint32_t from = path_[at].from;
      path_[at].from = next;
      next = at;
      at = from;
    }
    for (uint32_t k = next; k != UINT32_MAX && !sinkFailed_; k = path_[k].from) {
      const PathNode &step = path_[k];
      if (step.length == 1) {
        emitLiteral(buffer_[start + k - 1]);
      } else {
        Match m;
        m.length = step.length;
        m.distance = step.distance;
        m.rep = step.rep;
        emitMatch(m);
      }
      if (!afterToken())
        return;
    }
    cursor_ = start + end;
    if (end < n) {
      // The long match that ended the chunk (its first position is in the
      // hash already), coded as a repeat when its distance is a recent one;
      // or a recent distance that reaches as far from where the path left
      // the recent distances.
      longStep.rep = -1;
      for (int k = 3; k >= 0; k--)
        if (recent_[k] == longStep.distance)
          longStep.rep = k;
      uint32_t avail = n - end < maxMatch ? n - end : maxMatch;
      Match recent = longestRecent(cursor_, avail);
      if (recent.length > longStep.length || (recent.length == longStep.length && longStep.rep < 0))
        longStep = recent;
      emitMatch(longStep);
      for (uint32_t p = cursor_ + 1; p < cursor_ + longStep.length; p++)
        insertHash(p);
      cursor_ += longStep.length;
      if (!afterToken())
        return;
    }
  }
}

void LzEncoder::takeInput(const uint8_t *&data, size_t &size) {
  if (filled_ == bufferSize)
    shiftWindow();
  uint32_t room = bufferSize - filled_;
  uint32_t n = size < room ? uint32_t(size) : room;
  memcpy(buffer_ + filled_, data, n);
  filled_ += n;
  entryTaken_ += n;
  data += n;
  size -= n;
}

void LzEncoder::settleInput(bool final, bool entryEnds) {
  settled_ = filled_;
  while (codeRangeNext_ < codeRangeCount_) {
    // Entry offset of buffer index i: entryTaken_ - (filled_ - i).
    if (blockStart_ >= entryTaken_) {
      if (entryEnds) // the entry ended before this block
        codeRangeNext_ = codeRangeCount_;
      return;
    }
    uint32_t at = uint32_t(blockStart_ + filled_ - entryTaken_);
    if (blockEnd_ > entryTaken_ && !final) {
      settled_ = at;
      return;
    }
    uint64_t end = blockEnd_ < entryTaken_ ? blockEnd_ : entryTaken_;
    emitFilter(at, uint32_t(end - blockStart_), blockStart_);
    // The next block: the rest of this range, or the next range.
    blockStart_ = end;
    if (blockStart_ >= codeRanges_[codeRangeNext_].end) {
      if (++codeRangeNext_ == codeRangeCount_)
        return;
      blockStart_ = codeRanges_[codeRangeNext_].start;
    }
    blockEnd_ = std::min<uint64_t>(codeRanges_[codeRangeNext_].end, blockStart_ + maxX86Block);
  }
}

void LzEncoder::emitFilter(uint32_t at, uint32_t length, uint64_t entryOffset) {
  // A block too short to change, or no room left for its record (never
  // with the few records a block of tokens holds), stays as it is.
  if (length <= 4 || recordsUsed_ + maxX86Record > recordCapacity)
    return;
  x86Encode(buffer_ + at, length, uint32_t(entryOffset));
  uint32_t size = x86FilterRecord(!filterDefined_, at - cursor_, length, records_ + recordsUsed_);
  filterDefined_ = true;
  Token &t = tokens_[tokenCount_++];
  t.symbol = 257;
  t.slot = uint8_t(size);
  t.lengthExtra = 0;
  t.distanceExtra = recordsUsed_;
  recordsUsed_ += size;
  freq_[257]++;
  afterToken();
}

void LzEncoder::skipCodeBefore(uint64_t offset) {
  while (codeRangeNext_ < codeRangeCount_) {
    if (blockStart_ < offset)
      blockStart_ = offset;
    if (blockStart_ < codeRanges_[codeRangeNext_].end) {
      blockEnd_ = std::min<uint64_t>(codeRanges_[codeRangeNext_].end, blockStart_ + maxX86Block);
      return;
    }
    if (++codeRangeNext_ < codeRangeCount_)
      blockStart_ = codeRanges_[codeRangeNext_].start;
  }
}

void LzEncoder::appendUncoded(const uint8_t *data, size_t size) {
  // Everything fed before was coded by endEntry or pause: the cursor is at
  // the end, and no filter block is open before entryTaken_.
  while (size > 0) {
    takeInput(data, size);
    settled_ = filled_;
    // The last positions hash bytes not yet known (the buffer has slack
    // for that): at worst a match there goes unfound, since every match
    // is measured against the window itself.
    for (; cursor_ < filled_; cursor_++)
      insertHash(cursor_);
  }
  skipCodeBefore(entryTaken_);
}

bool LzEncoder::feed(const uint8_t *data, size_t size, PackSink &sink) {
  sink_ = &sink;
  while (size > 0 && !sinkFailed_) {
    takeInput(data, size);
    settleInput(false, false);
    parse(false);
  }
  return !sinkFailed_;
}

bool LzEncoder::codeAllFed(PackSink &sink, bool entryEnds) {
  sink_ = &sink;
  settleInput(true, entryEnds);
  parse(true);
  return !sinkFailed_;
}

bool LzEncoder::pause(PackSink &sink) {
  if (!codeAllFed(sink, false))
    return false;
  if (tokenCount_ > 0)
    flushBlock(sink, tokenCount_);
  if (blockOpen_) {
    putBits(code256_, length256_);
    putBits(1, 1); // a block header follows: the model's
    alignBits();
  }
  blockOpen_ = false;
  return drainOutput(sink, true) && !sinkFailed_;
}

bool LzEncoder::endEntry(PackSink &sink) {
  if (!codeAllFed(sink, true))
    return false;
  if (tokenCount_ > 0 || !blockOpen_)
    flushBlock(sink, tokenCount_);
  // End of the entry's data; the next entry starts with its own tables.
  putBits(code256_, length256_);
  putBits(0, 1);
  putBits(1, 1);
  alignBits();
  blockOpen_ = false;
  return drainOutput(sink, true) && !sinkFailed_;
}

void LzEncoder::putBits(uint32_t value, uint32_t count) {
  if (count == 0)
    return;
  bitBuffer_ = (bitBuffer_ << count) | (value & ((1ull << count) - 1));
  bitCount_ += count;
  while (bitCount_ >= 8) {
    bitCount_ -= 8;
    out_[outSize_++] = uint8_t(bitBuffer_ >> bitCount_);
  }
}

void LzEncoder::alignBits() {
  if (bitCount_ & 7)
    putBits(0, 8 - (bitCount_ & 7));
}

bool LzEncoder::drainOutput(PackSink &sink, bool all) {
  (void)all;
  if (outSize_ > 0 && !sinkFailed_ && !sink.put(out_, outSize_))
    sinkFailed_ = true;
  outSize_ = 0;
  return !sinkFailed_;
}

// Writes the header of a table set: the level code's 20 lengths, then the
// 404 lengths in level codes with runs of repeats (16, 17) and zeros (18, 19).
void LzEncoder::writeTables(const uint8_t *lengths) {
  struct LevelItem {
    uint8_t symbol, extraBits;
    uint8_t extra;
  };
  LevelItem items[allSymbols];
  uint32_t itemCount = 0;
  uint32_t levelFreq[levelSymbols] = {};
  auto add = [&](uint32_t symbol, uint32_t extra, uint32_t bits) {
    items[itemCount++] = LevelItem{uint8_t(symbol), uint8_t(bits), uint8_t(extra)};
    levelFreq[symbol]++;
  };
  auto addRuns = [&](uint32_t run, uint32_t shortSymbol) {
    while (run >= 3) {
      uint32_t n = run > 138 ? 138 : run;
      if (n <= 10)
        add(shortSymbol, n - 3, 3);
      else
        add(shortSymbol + 1, n - 11, 7);
      run -= n;
    }
    return run;
  };
  for (uint32_t i = 0; i < allSymbols;) {
    uint32_t v = lengths[i], run = 1;
    while (i + run < allSymbols && lengths[i + run] == v)
      run++;
    uint32_t rest;
    if (v == 0 && run >= 3) {
      rest = addRuns(run, 18);
    } else {
      add(v, 0, 0);
      rest = addRuns(run - 1, 16);
    }
    for (uint32_t k = 0; k < rest; k++)
      add(v, 0, 0);
    i += run;
  }
  uint8_t levelLengths[levelSymbols];
  uint32_t levelCodes[levelSymbols];
  huffmanLengths(levelFreq, levelSymbols, 15, levelLengths);
  canonicalCodes(levelLengths, levelSymbols, levelCodes);
  putBits(0, 1); // LZ block
  putBits(0, 1); // lengths are absolute
  for (uint32_t i = 0; i < levelSymbols;) {
    uint32_t len = levelLengths[i];
    if (len == 0) {
      uint32_t run = 1;
      while (i + run < levelSymbols && levelLengths[i + run] == 0 && run < 17)
        run++;
      if (run >= 3) {
        putBits(15, 4);
        putBits(run - 2, 4);
        i += run;
        continue;
      }
    }
    putBits(len, 4);
    if (len == 15)
      putBits(0, 4);
    i++;
  }
  for (uint32_t k = 0; k < itemCount; k++) {
    putBits(levelCodes[items[k].symbol], levelLengths[items[k].symbol]);
    putBits(items[k].extra, items[k].extraBits);
  }
}

void LzEncoder::countTokens(uint32_t from, uint32_t to, uint32_t *freq) const {
  for (uint32_t i = from; i < to; i++) {
    const Token &t = tokens_[i];
    freq[t.symbol]++;
    if (t.symbol >= 259 && t.symbol < 263) {
      freq[repOffset + t.slot]++;
    } else if (t.symbol >= 271) {
      freq[distOffset + t.slot]++;
      if (t.slot > 9)
        freq[lowOffset + (t.distanceExtra & 15)]++;
    }
  }
}

namespace {

// Bits the symbols of `freq` take with a code made for them (the entropy
// of each alphabet; extra bits are the same under any code and left out).
double codedBits(const uint32_t *freq) {
  static const uint32_t bounds[5] = {0, distOffset, lowOffset, repOffset, allSymbols};
  double bits = 0;
  for (int a = 0; a < 4; a++) {
    double total = 0, sum = 0;
    for (uint32_t i = bounds[a]; i < bounds[a + 1]; i++)
      if (freq[i]) {
        total += freq[i];
        sum += freq[i] * std::log2(double(freq[i]));
      }
    if (total > 0)
      bits += total * std::log2(total) - sum;
  }
  return bits;
}

} // namespace

bool LzEncoder::afterToken() {
  if (tokenCount_ + 2 >= blockTokens_)
    return flushBlock(*sink_, tokenCount_);
  if (tokenCount_ - segmentStart_ < segmentTokens_)
    return true;
  // A segment is complete: when the block so far and this segment code
  // better with tables of their own, even paying for a second header, the
  // statistics have drifted and the block ends before the segment.
  uint32_t segment[allSymbols] = {};
  countTokens(segmentStart_, tokenCount_, segment);
  if (segmentStart_ > 0) {
    uint32_t before[allSymbols];
    for (uint32_t i = 0; i < allSymbols; i++)
      before[i] = freq_[i] - segment[i];
    // What a split must gain: a table header and, beyond it, the decoder's
    // time to build new tables; the long segments of the fast levels see
    // drift more surely and are held to more.
    const double headerBits = optimal_ ? 700 : 1500;
    double joint = codedBits(freq_);
    double split = codedBits(before) + codedBits(segment) + headerBits;
    if (split < joint) {
      memcpy(freq_, before, sizeof(freq_));
      if (!flushBlock(*sink_, segmentStart_))
        return false;
    }
  }
  segmentStart_ = tokenCount_;
  return true;
}

bool LzEncoder::flushBlock(PackSink &sink, uint32_t count) {
  if (blockOpen_) {
    putBits(code256_, length256_);
    putBits(1, 1); // a new table set follows
  }
  freq_[256]++; // the block ends with symbol 256 in either form
  uint8_t lengths[allSymbols];
  huffmanLengths(freq_, mainSymbols, 15, lengths);
  huffmanLengths(freq_ + distOffset, distSymbols, 15, lengths + distOffset);
  huffmanLengths(freq_ + lowOffset, lowSymbols, 15, lengths + lowOffset);
  huffmanLengths(freq_ + repOffset, repSymbols, 15, lengths + repOffset);
  uint32_t codes[allSymbols];
  canonicalCodes(lengths, mainSymbols, codes);
  canonicalCodes(lengths + distOffset, distSymbols, codes + distOffset);
  canonicalCodes(lengths + lowOffset, lowSymbols, codes + lowOffset);
  canonicalCodes(lengths + repOffset, repSymbols, codes + repOffset);
  alignBits();
  writeTables(lengths);
  const uint32_t *distCodes = codes + distOffset, *lowCodes = codes + lowOffset, *repCodes = codes + repOffset;
  const uint8_t *distLengths = lengths + distOffset, *lowLengths = lengths + lowOffset,
                *repLengths = lengths + repOffset;
  for (uint32_t i = 0; i < count; i++) {
    const Token &t = tokens_[i];
    putBits(codes[t.symbol], lengths[t.symbol]);
    if (t.symbol < 256)
      continue;
    if (t.symbol == 257) {
      for (uint32_t k = 0; k < t.slot; k++)
        putBits(records_[t.distanceExtra + k], 8);
    } else if (t.symbol < 263) {
      putBits(repCodes[t.slot], repLengths[t.slot]);
      putBits(t.lengthExtra, lengthExtra[t.slot]);
    } else if (t.symbol < 271) {
      putBits(t.distanceExtra, shortExtra[t.symbol - 263]);
    } else {
      putBits(t.lengthExtra, lengthExtra[t.symbol - 271]);
      putBits(distCodes[t.slot], distLengths[t.slot]);
      uint32_t e = distExtraBits(t.slot);
      if (t.slot > 9) {
        if (e > 4)
          putBits(t.distanceExtra >> 4, e - 4);
        uint32_t low = t.distanceExtra & 15;
        putBits(lowCodes[low], lowLengths[low]);
      } else {
        putBits(t.distanceExtra, e);
      }
    }
    if (outSize_ > outCapacity - 320 && !drainOutput(sink, false))
      return false;
  }
  code256_ = codes[256];
  length256_ = lengths[256];
  setPrices(lengths);
  blockOpen_ = true;
  // Tokens after the block stay for the next one.
  memmove(tokens_, tokens_ + count, sizeof(Token) * (tokenCount_ - count));
  tokenCount_ -= count;
  bool recordsLeft = false;
  for (uint32_t i = 0; i < tokenCount_ && !recordsLeft; i++)
    recordsLeft = tokens_[i].symbol == 257;
  if (!recordsLeft)
    recordsUsed_ = 0;
  memset(freq_, 0, sizeof(freq_));
  countTokens(0, tokenCount_, freq_);
  segmentStart_ = 0;
  return drainOutput(sink, false);
}
