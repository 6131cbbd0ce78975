#pragma once
#include <cstddef>

// What reading an archive takes from a run's options: the password for
// encrypted headers and service data, which the reader asks the face for
// when it is still empty. Wiped when the options end.
struct ArchiveOptions {
  ArchiveOptions() { password[0] = 0; }
  ~ArchiveOptions() { wipePassword(); }
  ArchiveOptions(const ArchiveOptions &) = delete;
  ArchiveOptions &operator=(const ArchiveOptions &) = delete;

  void wipePassword() {
    volatile char *p = password;
    for (size_t i = 0; i < sizeof(password); i++)
      p[i] = 0;
  }

  char password[128];
};
