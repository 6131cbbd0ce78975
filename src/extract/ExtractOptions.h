#pragma once
#include <cstring>

#include "archive/ArchiveOptions.h"
#include "extract/StringList.h"

// One extraction run's options; the password comes with ArchiveOptions.
struct ExtractOptions : ArchiveOptions {
  ExtractOptions() { archiveName[0] = 0; }

  StringList fileMasks;
  char archiveName[1024];
  // Test mode: entries are decoded and checked but nothing is written.
  bool testOnly = false;
};
