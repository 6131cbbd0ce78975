#pragma once
#include <cstddef>
#include <cstdint>

// Checks a stored security descriptor in its self-relative form before the
// system is given it: the fixed header, then the owner and group SIDs and
// the system and discretionary ACLs (with every ACE) that its offsets point
// at, each lying wholly inside the `size` bytes of `data`. The system reads
// these structures by their own lengths, so a descriptor that fails here
// would make it read past the block.
bool isWellFormedDescriptor(const uint8_t *data, size_t size);
