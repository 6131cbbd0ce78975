#pragma once
#include <cstdint>
#include <new>

#include "platform/ErrorReporter.h"
#include "platform/Memory.h"
#include "unpack/BitReader.h"
#include "unpack/FilterVM.h"
#include "unpack/HuffTable.h"
#include "unpack/PpmDecoder.h"

class UnpackIO;

// The format's window: the farthest a match reaches back, and the span in
// which filter blocks and the unflushed output are placed.
constexpr uint32_t windowSize = 0x400000;
constexpr uint32_t windowMask = windowSize - 1;

// The buffer the output goes through holds two windows. Positions in it
// (windowPos, flushedPos) run modulo ringSize; the bytes just ahead of the
// write position are then more than a window old, so nothing reads them
// again and a copy may run past its end without putting them back.
// Everything the format counts in window positions (the unflushed span,
// filter block starts, the room before a flush) is taken modulo windowSize,
// which the ring position keeps: ringSize is a multiple of windowSize.
constexpr uint32_t ringSize = 2 * windowSize;
constexpr uint32_t ringMask = ringSize - 1;

// Alphabet sizes of one table set and their places in the 404-entry
// code-length record.
constexpr uint32_t mainSymbols = 299;
constexpr uint32_t distSymbols = 60;
constexpr uint32_t lowDistSymbols = 17;
constexpr uint32_t repLenSymbols = 28;
constexpr uint32_t levelSymbols = 20;
constexpr uint32_t tableLengthsTotal = mainSymbols + distSymbols + lowDistSymbols + repLenSymbols;

// The longest copy one decoding step can make: an LZ match is at most 260
// bytes, a PPM copy at most 287. The window is flushed while more than this
// much room is left before the unflushed data, so no step can run into it.
constexpr uint32_t maxStepOutput = 288;

// Pending filter instances beyond this count make further records fail: a
// corrupt stream could otherwise queue records (each with its own copy of
// the program's data) until memory runs out.
constexpr uint32_t maxPendingFilters = 8192;

// A filter slot (a parsed program known by its filter number) or a pending
// filter instance (a block of the window waiting to be filtered).
struct FilterRecord {
  uint32_t blockStart = 0;
  uint32_t blockLength = 0;
  uint32_t execCount = 0;
  bool startsAfterWrap = false;
  FilterProgram program;
};

enum class BlockType : uint8_t { Lz, Ppm };

// The method-29 decoder: LZ blocks with canonical Huffman codes and PPM
// blocks over a 4 MiB window, with filter records that transform regions of
// the output before it is written. One Unpacker serves a whole extraction
// run; in a solid archive its window, tables, model and filters carry over
// from entry to entry.
//
// Usage: construct with the stream, init(window) once, then per entry set
// destSize and call unpack(version, solid). Damaged input never fails loudly:
// decoding stops and the caller's CRC check tells.
class Unpacker {
public:
  explicit Unpacker(UnpackIO &io);
  ~Unpacker();
  Unpacker(const Unpacker &) = delete;
  Unpacker &operator=(const Unpacker &) = delete;

  // Takes `window` (ringSize bytes, not owned) or allocates an own one when
  // it is null (out of memory is fatal); then resets as for a non-solid entry.
  void init(uint8_t *window);
  // Decodes one entry: versions 29 and 36 run the decoder, others write
  // nothing. `destSize` must be set first.
  void unpack(int version, bool solid);

  int64_t destSize = 0;

  // ---- decoder state (public for the tests) ----
  BitReader reader;
  UnpackIO &stream;
  PpmDecoder ppm;
  int ppmEscape = 2;
  bool tablesValid = false;
  // Quick widths: the main, distance-slot and repeat-length entries are
  // looked up together from the same leading bits, so they share one width
  // and one index; the low-distance and level codes are decoded on their
  // own from small alphabets whose codes are short.
  HuffTable mainTable, distTable, repLenTable;
  HuffTableOf<8> lowDistTable, levelTable;
  uint32_t recentDistances[4] = {};
  uint32_t lastDistance = 0;
  uint32_t lastLength = 0;
  uint32_t lowDistPrev = 0;
  int32_t lowDistRepeatsLeft = 0;
  uint8_t previousLengths[tableLengthsTotal] = {};
  BlockType blockType = BlockType::Lz;
  uint8_t *window = nullptr;
  bool ownWindow = false;
  uint32_t windowPos = 0;
  uint32_t flushedPos = 0;
  uint64_t writtenSize = 0;

  // ---- filter state ----
  FilterVM vm;
  GrowArray<FilterRecord *> filterSlots;
  GrowArray<FilterRecord *> pendingFilters; // null entries are holes
  GrowArray<uint32_t> lastBlockLengths;
  uint32_t lastSlot = 0;
  BitReader recordReader; // parses one filter record
  ByteArray recordBytes;  // the record's bytes as read from the stream
  ByteArray codeBytes;    // a new filter's program bytes

  // Reads a block header (LZ tables or a PPM header); false on damage.
  bool readTables();
  // Filter record from the LZ bit stream / from a PPM block; false on damage.
  bool readFilterRecord();
  bool readFilterRecordPpm();
  // Turns a record (its flags byte `first` and `size` bytes) into a pending
  // instance; false on damage.
  bool addFilter(uint32_t first, const uint8_t *record, uint32_t size);
  // Writes the window from flushedPos up to windowPos, running pending
  // filters on their blocks.
  void flushWindow();
  // Forgets every filter slot and pending instance.
  void dropFilters();
  // Writes window[from, to) (wrapping) through writeData.
  void writeArea(uint32_t from, uint32_t to);
  // Hands bytes to the stream, clipped at destSize; writtenSize counts them all.
  void writeData(const uint8_t *data, uint32_t size);

private:
  enum class Step { Continue, Stop };
  void resetState(bool solid);
  void decodeLoop();
  Step decodeLzRun();
  template <bool Linear> Step decodeLz(uint32_t posLimit, const uint8_t *inputLimit);
  Step decodePpmStep();
  Step endOfBlock();
};

// Allocation of filter records straight from the heap (fatal when it fails).
FilterRecord *newFilterRecord();
void deleteFilterRecord(FilterRecord *record);
