#pragma once
#include <cstring>

#include "extract/StringList.h"

// One extraction run's options.
struct ExtractOptions {
  ExtractOptions() {
    password[0] = 0;
    archiveName[0] = 0;
  }
  ~ExtractOptions() { wipePassword(); }
  ExtractOptions(const ExtractOptions &) = delete;
  ExtractOptions &operator=(const ExtractOptions &) = delete;

  void wipePassword() {
    volatile char *p = password;
    for (size_t i = 0; i < sizeof(password); i++)
      p[i] = 0;
  }

  char password[128];
  StringList fileMasks;
  char archiveName[1024];
  // Test mode: entries are decoded and checked but nothing is written.
  bool testOnly = false;
};
