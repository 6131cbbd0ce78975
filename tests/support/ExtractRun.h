#pragma once
// Runs one extraction of `archivePath` into `dest` with the mask "*" and
// returns the recorded exit code.
#include <string>

#include "extract/Extractor.h"
#include "TestUtil.h"

inline int runExtraction(const std::string &archivePath, const std::string &dest, bool testOnly = false) {
  ExtractOptions options;
  options.fileMasks.add("*");
  copyTerminated(options.archiveName, archivePath.c_str(), sizeof(options.archiveName));
  options.testOnly = testOnly;
  ScopedChdir cd(dest);
  Extractor extractor;
  extractor.run(options);
  return errors().exitCode;
}
