// The text conversions of the HTML view on arbitrary text: the HTML test,
// the plain-text rendering (never longer than its input, terminated), and
// the plain text to HTML conversion in a buffer of exactly the size its
// callers give it (strlen * 6 + 256), also over a rendering of the input
// as the views chain them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Memory.h"
#include "shell/HtmlText.h"

namespace {

[[noreturn]] void fail(const char *what) {
  fprintf(stderr, "%s\n", what);
  abort();
}

// The conversion's result must be terminated within the buffer and begin
// with the style line.
void toHtml(const char *text) {
  size_t length = strlen(text);
  size_t size = length * 6 + 256;
  std::vector<char> buffer(size);
  memcpy(buffer.data(), text, length + 1);
  plainTextToHtml(buffer.data());
  if (memchr(buffer.data(), 0, size) == nullptr)
    fail("HTML not terminated within its buffer");
  if (strncmp(buffer.data(), "<style>", 7) != 0)
    fail("HTML without its style line");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 1 << 18)
    return 0;
  std::string text(reinterpret_cast<const char *>(data), size);
  const char *p = text.c_str();
  size_t length = strlen(p);
  bool html = looksLikeHtml(p);
  if (html && strstr(p, "</") == nullptr)
    fail("HTML without a closing tag");

  char *plain = htmlToPlainText(p);
  if (plain == nullptr)
    fail("no memory for the rendering");
  if (strlen(plain) > length)
    fail("rendering longer than its input");
  // Plain text without a tag or a run of blanks comes through as it is.
  if (!html && memchr(p, '<', length) == nullptr && strstr(p, "  ") == nullptr && strcmp(plain, p) != 0)
    fail("plain text without tags or blank runs changed");
  toHtml(p);
  toHtml(plain);
  memFree(plain);
  return 0;
}
