// Whole-archive extraction of arbitrary bytes into a temporary folder.
// Besides crashes and fatal exits, anything written beside the output
// folder is a finding: after each run the work folder must hold only the
// input and out/.
#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "extract/Extractor.h"
#include "platform/ErrorReporter.h"
#include "platform/ShellCallbacks.h"

namespace {

class FuzzShell : public ShellCallbacks {
public:
  bool askPassword(const char *, char *password, size_t size) override {
    snprintf(password, size, "password");
    return true;
  }
  ReplaceAnswer askReplace(const char *, uint64_t, uint64_t, uint64_t, uint64_t, char *, size_t) override {
    return ReplaceAnswer::Yes;
  }
};

int removeEntry(const char *path, const struct stat *, int, struct FTW *) {
  chmod(path, 0700);
  remove(path);
  return 0;
}

// A fatal end of the run is a finding: the input reached a path that stops
// the whole process.
void onFatalExit(int code) {
  fprintf(stderr, "fatal exit %d\n", code);
  abort();
}

// Aborts when the work folder holds anything but the input and out/.
void checkNothingOutside(const std::string &dir) {
  DIR *d = opendir(dir.c_str());
  if (!d)
    abort();
  while (struct dirent *e = readdir(d)) {
    const char *n = e->d_name;
    if (strcmp(n, ".") != 0 && strcmp(n, "..") != 0 && strcmp(n, "in.qoz") != 0 && strcmp(n, "out") != 0) {
      fprintf(stderr, "written outside the output folder: %s/%s\n", dir.c_str(), n);
      abort();
    }
  }
  closedir(d);
}

std::string workDir;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static FuzzShell face;
  if (workDir.empty()) {
    char tmpl[] = "/tmp/qozfuzz.XXXXXX";
    workDir = mkdtemp(tmpl);
    setShell(&face);
    setProcessExitHook(onFatalExit);
  }
  std::string archive = workDir + "/in.qoz";
  std::string dest = workDir + "/out";
  FILE *f = fopen(archive.c_str(), "wb");
  if (!f)
    return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  mkdir(dest.c_str(), 0700);
  char saved[4096];
  if (!getcwd(saved, sizeof(saved)) || chdir(dest.c_str()) != 0)
    return 0;
  errors().resetErrors();
  {
    ExtractOptions options;
    options.fileMasks.add("*");
    snprintf(options.archiveName, sizeof(options.archiveName), "%s", archive.c_str());
    Extractor extractor;
    extractor.run(options);
  }
  if (chdir(saved) != 0)
    abort();
  checkNothingOutside(workDir);
  nftw(dest.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  return 0;
}
