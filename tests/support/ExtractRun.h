#pragma once
// Runs one extraction of `archivePath` into `dest` with the mask "*" and
// returns the recorded exit code.
#include <gtest/gtest.h>
#include <sys/stat.h>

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

// A fresh folder `top` with an empty destination `dest` inside it, a
// recording face and a reset exit code for every test.
class ExtractionFixture : public ::testing::Test {
protected:
  void SetUp() override {
    top = makeTempDir();
    dest = top + "/dest";
    mkdir(dest.c_str(), 0755);
    errors().resetErrors();
  }
  void TearDown() override { removeTree(top); }
  int extract(const std::string &archivePath, bool testOnly = false) {
    return runExtraction(archivePath, dest, testOnly);
  }

  std::string top, dest;
  RecordingShell face;
};
