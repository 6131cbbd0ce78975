#pragma once
// The x86 call and jump filter of the writer. In machine code the target
// of a relative call (E8) or jump (E9) is stored as a distance from the
// instruction, so calls to one function look different everywhere; stored
// as the absolute position instead, they repeat and match. The writer
// turns code stretches of an executable around block by block before the
// LZ encoder sees them, and each block carries a filter record with a
// small program of our own, run by the decoder's filter machine, that
// turns the addresses back.
#include <cstddef>
#include <cstdint>

// A stretch of an entry, as offsets from its first byte: [start, end).
struct CodeRange {
  uint64_t start, end;
};

// The code sections of a Windows executable for x86 or x64 whose headers
// lie in `head` (the entry's first `size` bytes): at most `max` of them,
// in file order, without overlaps, each ending below 2 GiB. 0 for anything
// else, including headers that do not hold together.
uint32_t findCodeRanges(const uint8_t *head, size_t size, CodeRange *out, uint32_t max);

// All sections with file data of such an executable, code or not, by the
// same rules.
uint32_t findSections(const uint8_t *head, size_t size, CodeRange *out, uint32_t max);

// Makes the call and jump targets in one block absolute; `position` is the
// entry offset of the block's first byte (below 2 GiB). The filter program
// undoes exactly this for a block of the same length at the same offset.
void x86Encode(uint8_t *block, uint32_t size, uint32_t position);

// Blocks no longer than this fit the filter machine's work area.
constexpr uint32_t maxX86Block = 0x3A000;

// The filter program's bytecode (built once; under 200 bytes).
const uint8_t *x86FilterProgram(uint32_t &size);

// Writes the filter record of one block into `record` (room for
// maxX86Record bytes) as the LZ stream carries it after symbol 257, and
// returns its size. `start` is the block's distance ahead of the position
// the decoder has reached when it reads the record. With `defineFilter`
// (an entry's first record) the record brings the program along.
constexpr uint32_t maxX86Record = 256;
uint32_t x86FilterRecord(bool defineFilter, uint32_t start, uint32_t length, uint8_t *record);
