#pragma once
#include <cstddef>

// The text conversions of the HTML view, portable.
//
// True when `text` holds "<" "/" with a ">" at one of the positions 2..19
// after the "<": closing tags decide, opening tags alone are plain text.
bool looksLikeHtml(const char *text);
// In place: the style line followed by `buffer` with CR LF runs turned into
// "<br>" and repeated blanks into "&nbsp;". `buffer` must hold
// strlen(buffer) * 6 + 256 bytes.
void plainTextToHtml(char *buffer);
// A plain-text rendering of `text` for the fallback control: tags dropped,
// "</p>" and "<br>" as line ends, entities dropped, blanks collapsed. A new
// heap string (memAlloc), or null when memory is short; memFree it.
char *htmlToPlainText(const char *text);
