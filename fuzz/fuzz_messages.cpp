// The translation block on arbitrary bytes. Byte 0 chooses the path:
//   bit 0 clear: the bytes are a raw block: decoded in place, then looked up;
//   bit 0 set:   the bytes are a stub file: bit 1 puts the block's marker in
//                front of them, bits 2-3 put 0, 8,180 or 16,370 filler
//                bytes before that (so the marker straddles the search's
//                reads), and the file is loaded as the stub loads its own.
// A record that starts with "########" gets the key of the text the lookups
// ask for, so the copy of a translation is reached, not only the search.
// Every lookup writes into a buffer of exactly its stated size, in place or
// not, and must leave a terminated text there.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Markers.h"
#include "platform/Memory.h"
#include "platform/Messages.h"

namespace {

[[noreturn]] void fail(const char *what) {
  fprintf(stderr, "%s\n", what);
  abort();
}

struct Lookup {
  char prefix;
  const char *context;
  const char *source;
};

// What the faces ask for: string-table texts, dialog texts, the scale
// record (an empty source) and the reading direction.
const Lookup lookups[] = {
    {'s', nullptr, "Extract"},
    {'$', "STARTDLG", "Install"},
    {'$', "STARTDLG", ""},
    {'$', "LTR", "LTR"},
};

void plantKeys(char *data, uint32_t size, const Lookup &lookup) {
  char key[9];
  messageKey(lookup.prefix, lookup.context, lookup.source, key);
  for (uint32_t i = 0; i + 8 <= size; i++) {
    bool recordStart = i == 0 || data[i - 1] == 0x0C;
    if (recordStart && memcmp(data + i, "########", 8) == 0)
      memcpy(data + i, key, 8);
  }
}

// A lookup gives the source (cut to the buffer) or a piece of the block.
bool fromSourceOrBlock(const MessageTable &table, const char *source, const char *result) {
  size_t length = strlen(result);
  if (strncmp(source, result, length) == 0)
    return true;
  return memmem(table.data, table.size, result, length) != nullptr;
}

// Each lookup into buffers of the sizes the callers use, and of a few bytes;
// in place it must give what it gives into another buffer.
void lookUp(const MessageTable &table) {
  static const size_t sizes[] = {1, 2, 9, 16, 256, 1024, 5000};
  for (const Lookup &lookup : lookups) {
    for (size_t size : sizes) {
      std::vector<char> out(size);
      translate(table, lookup.source, out.data(), size, lookup.context, lookup.prefix);
      if (memchr(out.data(), 0, size) == nullptr)
        fail("translation not terminated");
      if (!fromSourceOrBlock(table, lookup.source, out.data()))
        fail("translation neither the source nor from the block");
      // In place, as the dialogs translate their own texts.
      if (strlen(lookup.source) < size) {
        std::vector<char> inPlace(size);
        strcpy(inPlace.data(), lookup.source);
        translate(table, inPlace.data(), inPlace.data(), size, lookup.context, lookup.prefix);
        if (memchr(inPlace.data(), 0, size) == nullptr)
          fail("translation in place not terminated");
        if (strcmp(inPlace.data(), out.data()) != 0)
          fail("translation in place differs");
      }
    }
  }
}

void decodeAndLookUp(const uint8_t *data, size_t size, const Lookup &planted) {
  // The decoder writes its terminator one past the decoded bytes.
  std::vector<char> block(data, data + size);
  block.push_back('\x7f');
  uint32_t n = decodeMessageBlock(block.data(), uint32_t(size));
  if (n > size || block[n] != 0)
    fail("decoded block longer than its input or not terminated");
  plantKeys(block.data(), n, planted);
  MessageTable table;
  table.data = block.data();
  table.size = n;
  lookUp(table);
}

// The stub file of the loads, removed when the run ends.
char stubFile[] = "/tmp/qozfuzzmsg.XXXXXX";
void removeStubFile() { unlink(stubFile); }

void loadAndLookUp(const uint8_t *data, size_t size, uint8_t mode, const Lookup &planted) {
  static bool made = [] {
    int fd = mkstemp(stubFile);
    if (fd < 0)
      fail("no temporary file");
    close(fd);
    atexit(removeStubFile);
    return true;
  }();
  (void)made;
  static const size_t fillers[] = {0, 8180, 16370, 0};
  std::string bytes(fillers[(mode >> 2) & 3], 'f');
  if (mode & 2)
    bytes.append(reinterpret_cast<const char *>(messageMarkerBytes()), 13);
  bytes.append(reinterpret_cast<const char *>(data), size);
  // Keys are planted in the file, where the loader will find them after
  // decoding; a record starts after a line end there.
  char key[9];
  messageKey(planted.prefix, planted.context, planted.source, key);
  for (size_t at = bytes.find("########"); at != std::string::npos; at = bytes.find("########", at + 8))
    if (at > 0 && (bytes[at - 1] == '\n' || bytes[at - 1] == '\r'))
      bytes.replace(at, 8, key);
  FILE *f = fopen(stubFile, "wb");
  if (f == nullptr)
    return;
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);

  MessageTable table;
  loadMessageTable(table, stubFile);
  if (table.data != nullptr) {
    if (table.size > 65536 || table.data[table.size] != 0)
      fail("loaded block too long or not terminated");
    lookUp(table);
    // The string table through the loaded block, as every face reads it.
    MessageTable saved = messageTable();
    messageTable() = table;
    for (int id = 90; id < 170; id++) {
      const char *text = loadText(id);
      if (memchr(text, 0, 256) == nullptr)
        fail("string-table text not terminated");
      const char *english = stringTableText(id);
      if (!fromSourceOrBlock(table, english ? english : "", text))
        fail("string-table text neither its own nor from the block");
    }
    messageTable() = saved;
    memFree(table.data);
  } else if (table.size != 0 || table.rightToLeft) {
    fail("no block but a table");
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 100000)
    return 0;
  uint8_t mode = data[0];
  const Lookup &planted = lookups[(mode >> 4) & 3];
  if (mode & 1)
    loadAndLookUp(data + 1, size - 1, mode, planted);
  else
    decodeAndLookUp(data + 1, size - 1, planted);
  return 0;
}
