#include "extract/ServiceBlocks.h"

#include "archive/Archive.h"

// Security descriptors and alternate streams exist only on NTFS; elsewhere
// the blocks are passed over without effect.
void applyServiceBlock(Archive &arc, const char *name, const wchar16 *wideName) {
  (void)arc;
  (void)name;
  (void)wideName;
}
