#include "unpack/PpmDecoder.h"

// Placeholder until the context model lands: every PPM block is refused.
PpmDecoder::PpmDecoder() {}
PpmDecoder::~PpmDecoder() {}
bool PpmDecoder::decodeInit(BitReader &, int &) { return false; }
int PpmDecoder::decodeChar() { return -1; }
