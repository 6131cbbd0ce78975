#pragma once
#include <cstdint>

// Code lengths of a prefix code for `count` (at most 404) symbols from
// their frequencies, none longer than `maxLength`. Symbols of frequency 0
// get length 0; when only one symbol occurs it gets length 1, which the
// decoder's canonical tables accept as a complete code.
void huffmanLengths(const uint32_t *freq, uint32_t count, uint32_t maxLength, uint8_t *lengths);

// Canonical codes for `lengths` (ordered by length, then by symbol), as
// the decoder's tables assign them.
void canonicalCodes(const uint8_t *lengths, uint32_t count, uint32_t *codes);
