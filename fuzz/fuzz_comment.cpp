// The archive comment as the installer reads it at start-up, and every
// service block, on arbitrary bytes written to a file. The comment is read
// through the archive (narrow and wide forms, which must agree in length
// with what they hold) and again through the installer's own fetch, which
// must return the same bytes, terminated. Then every service block the
// reader walks to is unpacked into memory.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/Archive.h"
#include "platform/ErrorReporter.h"
#include "platform/Memory.h"
#include "platform/ShellCallbacks.h"
#include "platform/Text.h"
#include "shell/Script.h"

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

[[noreturn]] void fail(const char *what) {
  fprintf(stderr, "%s\n", what);
  abort();
}

void onFatalExit(int code) {
  fprintf(stderr, "fatal exit %d\n", code);
  abort();
}

// Walks the blocks behind the main header and reads each service block:
// what it reads must be the size its header states.
void walkServiceBlocks(Archive &arc) {
  arc.seek(int64_t(arc.sfxSize) + 7 + arc.mainHeader.headSize, 0);
  for (int blocks = 0; blocks < 256; blocks++) {
    uint32_t n = arc.readHeader();
    // A header that fails its check may close the archive.
    if (n == 0 || arc.curHeaderType == blockEnd || !arc.isOpen())
      break;
    if (arc.curHeaderType == blockService) {
      ByteArray data;
      if (arc.readServiceData(&data, nullptr) && data.size() != uint64_t(arc.subHeader.fullUnpSize))
        fail("service data of another size than its header states");
    }
    arc.seekToNext();
  }
}

std::string archivePath;

// The archive file of the runs, removed when the run ends.
char archiveFile[] = "/tmp/qozfuzzcmt.XXXXXX";
void removeArchiveFile() { unlink(archiveFile); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static FuzzShell face;
  if (archivePath.empty()) {
    int fd = mkstemp(archiveFile);
    if (fd < 0)
      fail("no temporary file");
    close(fd);
    atexit(removeArchiveFile);
    archivePath = archiveFile;
    setShell(&face);
    setProcessExitHook(onFatalExit);
  }
  FILE *f = fopen(archivePath.c_str(), "wb");
  if (f == nullptr)
    return 0;
  fwrite(data, 1, size, f);
  fclose(f);

  // The comment is read by a fresh archive, as the installer opens it. The
  // reader's buffers grow with the data that arrives, so a block that
  // claims gigabytes costs no more than the bytes it has.
  errors().resetErrors();
  Archive arc;
  if (!arc.openArchive(archivePath.c_str(), nullptr))
    return 0;
  // As the callers read it; a header that fails its check on the way may
  // close the archive, and a closed archive is read no further.
  ByteArray plain;
  bool plainFound = arc.getComment(&plain, nullptr);
  if (arc.isOpen()) {
    ByteArray narrow;
    WideArray wide;
    bool found = arc.getComment(&narrow, &wide);
    if (found && narrow.size() == 0)
      fail("a comment without bytes");
    if (wide.size() > 0 && wide.data()[wide.size()] != 0)
      fail("wide comment not terminated");
  }
  if (arc.isOpen())
    walkServiceBlocks(arc);
  arc.close();

  // The installer's own fetch of the script: the same comment, terminated.
  uint32_t length = 0;
  char *text = fetchScriptText(archivePath.c_str(), &length);
  if (text != nullptr) {
    if (text[length] != 0 || !plainFound || length != plain.size() || memcmp(text, plain.data(), length) != 0)
      fail("the installer's script differs from the archive comment");
    memFree(text);
  } else if (plainFound && plain.size() > 0) {
    fail("the installer found no script where the archive has a comment");
  }
  return 0;
}
