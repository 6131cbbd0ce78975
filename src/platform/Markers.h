#pragma once
#include <cstdint>

// The archive marker ("Qoz!" 0x1A 0x07 0x00) and the 13-byte message-block
// marker. A stub searches its own file for them, so the program must not
// hold either as plain bytes: they are kept scrambled and built at run time.
const uint8_t *archiveMarkerBytes();   // 7 bytes
const uint8_t *messageMarkerBytes();   // 13 bytes
