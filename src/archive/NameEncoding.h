#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/Text.h"

// Expands the compact Unicode encoding of a name against its narrow bytes.
// `field` must be readable for at least `limit` bytes past its start and
// `encoded` for encodedSize + 2 bytes (callers pad with zeros): a cut-short
// encoding reads those as 0. Writes a terminated name of at most `limit`
// units (limit >= 1).
void decodeCompactName(const uint8_t *field, const uint8_t *encoded, size_t encodedSize, size_t limit,
                       wchar16 *output);

// Decodes terminated UTF-8 into a terminated UTF-16 name of at most `limit`
// units; malformed input ends the output early.
void decodeUtf8(const uint8_t *utf8, wchar16 *output, size_t limit);
