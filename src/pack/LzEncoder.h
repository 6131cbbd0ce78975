#pragma once
// The method-29 LZ encoder: a match finder over a 4 MiB window (buckets of
// recent positions for binary data at the fast levels, hash chains for text
// and at the slow levels), greedy, lazy or cheapest-path parsing by level,
// and blocks of canonical Huffman codes written the way the decoder reads
// them. Memory is fixed at init and does
// not depend on the input size; input is taken in pieces of any size.
//
// Usage: init(level) once; per entry beginEntry(solid), feed(...) any number
// of times, endEntry(). With `solid` the window, recent distances and match
// history carry over from the previous entry exactly as the decoder keeps
// them; otherwise both start from scratch. `text` (the entry's first bytes
// look like text) selects the deeper search that text needs.
#include <cstddef>
#include <cstdint>

#include "pack/PackSink.h"
#include "pack/X86Filter.h"

class LzEncoder {
public:
  LzEncoder() = default;
  ~LzEncoder();
  LzEncoder(const LzEncoder &) = delete;
  LzEncoder &operator=(const LzEncoder &) = delete;

  // Allocates the buffers for `level` (1..5); false when memory is short.
  bool init(int level);
  void beginEntry(bool solid, bool text = false);
  // False when the sink refused bytes.
  bool feed(const uint8_t *data, size_t size, PackSink &sink);
  // Encodes what is left, ends the entry's data and pads it to a byte.
  bool endEntry(PackSink &sink);
  // Bytes another coder (the PPM model) put into the same stream, between
  // entries of this one or after a pause inside one: they enter the window
  // and the match finder, so later input may match them, and nothing is
  // emitted. Code stretches over them are passed by; those behind them
  // still go through the filter.
  void appendUncoded(const uint8_t *data, size_t size);
  // The entry's code stretches (entry offsets, in order, not overlapping):
  // fed bytes there go through the x86 transform block by block, and each
  // block gets a filter record that has the decoder turn it back. Call
  // after beginEntry and before the entry's first feed; at most
  // maxCodeRanges are kept.
  static constexpr uint32_t maxCodeRanges = 16;
  void setCodeRanges(const CodeRange *ranges, uint32_t count);
  // Whether the entry's stream has defined the filter program: records
  // after the first refer to it, as a new definition would drop the
  // blocks still waiting in the decoder. The model's runs inside the
  // entry send records too, and share this.
  bool filterDefined() const { return filterDefined_; }
  void setFilterDefined() { filterDefined_ = true; }

  // Codes everything fed so far and ends the block with the mark that a
  // new block header follows, byte-aligned, so that the model can take
  // over inside the entry. The next feed starts a block with new tables.
  bool pause(PackSink &sink);

  // With tracing on, tracedCost() sums the price of every token parsed
  // since (in 1/16 bit, by the tables in force): what the input coded so
  // far has cost, for comparing stretches of one entry across coders.
  void setTracing(bool on) {
    tracing_ = on;
    tracedCost_ = 0;
  }
  uint64_t tracedCost() const { return tracedCost_; }

  // Largest match length emitted. The decoder's copy may reach 260 bytes;
  // staying below the 260 bytes of room its flush rule guarantees keeps
  // every reader of the format safe.
  static constexpr uint32_t maxMatch = 257;

private:
  struct Token {
    uint16_t symbol; // main alphabet symbol
    uint8_t slot;    // distance slot (long matches) or length slot (repeats)
    uint8_t lengthExtra;
    uint32_t distanceExtra;
  };
  struct Match {
    uint32_t length = 0;
    uint32_t distance = 0;
    int rep = -1; // index into recent_ when the distance is a recent one
    int32_t gain = 0;
  };

  void setPrices(const uint8_t *lengths);
  int32_t longPrice(uint32_t length, uint32_t distance) const;
  int32_t repPrice(int rep, uint32_t length) const;
  void parse(bool final);
  // The parse of levels 4 and 5: the cheapest path through a chunk of
  // positions by the current prices, over every match length and recent
  // distance the search offers at each position.
  void parseOptimal(bool final);
  // The longest match at `pos` at one of the recent distances as they
  // stand (length 0 when none has two bytes).
  Match longestRecent(uint32_t pos, uint32_t avail) const;
  // Matches at `pos` found along the chain, each longer than the one
  // before; their count (at most maxCandidates) goes in the return value.
  uint32_t findCandidates(uint32_t pos, uint32_t avail, Match *out);
  // Prices from symbol counts, for each alphabet that counted at least
  // `minimum` symbols (the others keep theirs).
  void setPricesFromCounts(const uint32_t *freq, uint32_t minimum);
  // The cheapest path through positions [start, start + n) by the current
  // prices, over the candidates found for them and the recent distances;
  // it ends at path_[n].
  void findPath(uint32_t start, uint32_t n);
  // Adds the symbols of the path ending at path_[n] to `freq`.
  void countPath(uint32_t start, uint32_t n, uint32_t *freq) const;
  void shiftWindow();
  // Moves as much of the input as fits behind the buffered bytes (shifting
  // the window first when the buffer is full) and advances past it.
  void takeInput(const uint8_t *&data, size_t &size);
  // Moves settled_ as far as the bytes are final: a filter block is
  // transformed, and its record queued, once all of it is in the buffer
  // (or, with `final`, as much of it as has been fed). The parse never
  // reads past settled_. With `entryEnds` the code stretches beyond the
  // fed bytes are dropped; otherwise they wait for the input after a
  // pause.
  void settleInput(bool final, bool entryEnds);
  // Settles and parses everything fed so far, to the last byte; false
  // when the sink refused bytes.
  bool codeAllFed(PackSink &sink, bool entryEnds);
  // Passes the code stretches, or their parts, that lie before entry
  // offset `offset`: bytes there were not fed through this encoder.
  void skipCodeBefore(uint64_t offset);
  // Transforms the block at buffer index `at` and queues its record.
  void emitFilter(uint32_t at, uint32_t length, uint64_t entryOffset);
  Match findMatch(uint32_t pos, uint32_t avail);
  void insertHash(uint32_t pos);
  void emitLiteral(uint8_t b);
  void emitMatch(const Match &m);
  // Writes the first `count` tokens as a block (freq_ must count exactly
  // those); the rest move to the front and are counted anew.
  bool flushBlock(PackSink &sink, uint32_t count);
  // Block boundaries after each token: the size cap, and a drift test at
  // the end of each segment of segmentTokens_ tokens.
  bool afterToken();
  void countTokens(uint32_t from, uint32_t to, uint32_t *freq) const;
  void writeTables(const uint8_t *lengths);
  void putBits(uint32_t value, uint32_t count);
  void alignBits();
  bool drainOutput(PackSink &sink, bool all);

  int level_ = 3;
  uint32_t chainDepth_ = 32; // links followed in this entry
  uint32_t binaryDepth_ = 32, textDepth_ = 32;
  uint32_t niceLength_ = 128;
  bool lazy_ = true;
  bool optimal_ = false;

  uint8_t *buffer_ = nullptr; // window history plus input not yet parsed
  uint32_t filled_ = 0;       // valid bytes in buffer_
  uint32_t cursor_ = 0;       // next byte to parse
  uint32_t entryStart_ = 0;   // matches never reach before this index
  uint32_t base_ = 0;         // low 32 bits of the stream position of buffer_[0]
  uint32_t ways_ = 0;          // positions a hash bucket keeps; 0 for chains
  uint32_t scanWays_ = 0;      // ways searched in this entry; 0 follows the chains
  bool text_ = false;
  uint32_t *headBlock_ = nullptr;
  size_t bufferBytes_ = 0, headBytes_ = 0, head3Bytes_ = 0, chainBytes_ = 0;
  uint32_t *head_ = nullptr;  // hash -> latest stream position(s) and their 4 bytes
  uint32_t *chain_ = nullptr; // position & window mask -> previous position
  uint32_t *head3_ = nullptr; // 3-byte hash -> latest stream position
  uint32_t hashMask_ = 0;
  uint32_t hashShift_ = 0;

  uint32_t recent_[4] = {};
  uint32_t literalRun_ = 0; // literals since the last match

  // One step of the cheapest path found so far to a position of the chunk.
  struct PathNode {
    uint32_t cost;     // in 1/16 bit from the chunk's start
    uint32_t from;     // position (in the chunk) the step starts at
    uint32_t distance; // of a match step; 0 for a literal
    uint16_t length;   // 1 for a literal
    int8_t rep;        // recent-distance index of a repeat step, else -1
    uint32_t recent[4];
  };
  static constexpr uint32_t optimalChunk = 4096;
  static constexpr uint32_t maxCandidates = 64;
  PathNode *path_ = nullptr; // optimalChunk + 1 nodes
  Match *candidates_ = nullptr;       // the chunk's search results...
  uint32_t *candidateStart_ = nullptr; // ...from candidateStart_[i] for position i
  uint8_t lengthSlotOf_[256] = {};

  Token *tokens_ = nullptr;
  uint32_t tokenCount_ = 0;
  uint32_t blockTokens_ = 0;
  uint32_t segmentStart_ = 0; // first token of the segment being collected
  // Shorter segments follow the statistics closer but split on noise more
  // often; they pay only with the optimal parse's steadier statistics.
  uint32_t segmentTokens_ = 4096;
  uint32_t freq_[404] = {};
  uint16_t price_[404] = {};      // bit prices of the symbols, in 1/16 bit
  uint32_t literalPrice_ = 128;   // average literal price, in 1/16 bit
  bool blockOpen_ = false; // tables of an earlier block of this entry are current
  uint32_t code256_ = 0, length256_ = 0;

  uint8_t *out_ = nullptr;
  uint32_t outSize_ = 0;
  uint64_t bitBuffer_ = 0;
  uint32_t bitCount_ = 0;
  bool sinkFailed_ = false;
  PackSink *sink_ = nullptr;
  // x86 filter blocks of this entry: the code ranges, the block in hand
  // ([blockStart_, blockEnd_) in entry offsets) and the record bytes of
  // filter tokens not yet written.
  CodeRange codeRanges_[maxCodeRanges] = {};
  uint32_t codeRangeCount_ = 0, codeRangeNext_ = 0;
  uint64_t blockStart_ = 0, blockEnd_ = 0;
  uint64_t entryTaken_ = 0; // bytes of this entry taken into the buffer
  uint32_t settled_ = 0;    // bytes before this index are final
  bool filterDefined_ = false; // the program went out in this entry
  static constexpr uint32_t recordCapacity = 16 * maxX86Record;
  uint8_t records_[recordCapacity] = {};
  uint32_t recordsUsed_ = 0;
  bool tracing_ = false;
  uint64_t tracedCost_ = 0;
};
