#pragma once
#include <cstddef>
#include <cstdint>

// The string table (ids 100..155) shared by every face, and the optional
// translation block found in the stub's own file.
struct MessageTable {
  char *data = nullptr; // decoded block, NUL-terminated; records end with 0x0C
  uint32_t size = 0;
  bool rightToLeft = false;
};

MessageTable &messageTable();

// English text of a string-table id, or null for an id without text. The
// text may live in a buffer that the next call reuses. Built in (see
// StringTable.cpp), except in the Windows stub, which reads its resources.
const char *stringTableText(int id);
// The text of `id`, translated; lives in one of 8 buffers used in rotation.
const char *loadText(int id);
// Writes the translation of `source` (or a copy of it) to `destination`
// (room for `destinationSize` bytes; may be `source` itself). `prefix` is
// 's' for string-table texts and '$' for dialog texts.
void translate(const MessageTable &table, const char *source, char *destination, size_t destinationSize,
               const char *context, char prefix);
// The key of a text: "%08x" of the inverted CRC-32 of prefix, context, source.
void messageKey(char prefix, const char *context, const char *source, char key[9]);
// Finds and decodes the block in `fileName` (the stub); leaves the table
// empty when there is none.
void loadMessageTable(MessageTable &table, const char *fileName);
// Decodes escapes and line breaks of a raw block in place; returns the new length.
uint32_t decodeMessageBlock(char *data, uint32_t size);
