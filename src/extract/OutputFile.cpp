/*
 * Opens an output file while asking the user about name collisions. The loop repeats while
 * something exists at the name: first it tries to free a short name, then it asks to replace,
 * skip, rename or cancel. A rename rewrites the name in place and loops again. Creation that fails
 * once is retried after clearing attributes and creating the folder path; without a File, the name
 * is deleted instead.
 */
#include "extract/OutputFile.h"

#include <cstring>

#include "extract/PathRules.h"
#include "platform/ErrorReporter.h"
#include "platform/FileSystem.h"
#include "platform/Find.h"
#include "platform/ShellCallbacks.h"

static bool nameExists(const char *name, const wchar16 *wideName) {
  return getAttributes(name, wideName && wideName[0] ? wideName : nullptr) != invalidAttributes;
}

bool createOutputFile(File *file, char *name, uint32_t dosTime, int64_t unpackedSize, bool *userReject,
                      wchar16 *wideName) {
  if (userReject)
    *userReject = false;
  bool triedShortName = false;
  while (nameExists(name, wideName)) {
    // The short-name attempt happens at most once; if it succeeds, the loop checks the name again
    // without asking.
    if (!triedShortName) {
      triedShortName = true;
      if (freeShortName(name, wideName))
        continue;
    }
    FindData existing;
    uint64_t oldSize = 0, oldTime = 0;
    // Size and time of the existing file go to the prompt, or stay zero when findFile fails.
    if (findFile(name, wideName, existing)) {
      oldSize = existing.size;
      oldTime = existing.dosTime;
    }
    char work[1024];
    copyTerminated(work, name, sizeof(work));
    ReplaceAnswer answer =
        shell().askReplace(name, uint64_t(unpackedSize), dosTime, oldSize, oldTime, work, sizeof(work));
    switch (answer) {
    case ReplaceAnswer::Yes:
    case ReplaceAnswer::All:
      goto create;
    case ReplaceAnswer::No:
    case ReplaceAnswer::None:
      if (userReject)
        *userReject = true;
      return false;
    case ReplaceAnswer::Rename: {
      // For name "dir/a.txt" and answer "b.txt", only the name part changes, giving "dir/b.txt";
      // an answer with a folder replaces the whole name.
      if (pointToName(work) == work) {
        // A bare name replaces only the name part; the folder stays.
        char *namePart = const_cast<char *>(pointToName(name));
        size_t folderLen = size_t(namePart - name);
        copyTerminated(namePart, work, 1024 - folderLen);
      } else {
        copyTerminated(name, work, 1024);
      }
      // The wide name is emptied so the renamed narrow one is used from now on.
      if (wideName)
        wideName[0] = 0;
      continue;
    }
    case ReplaceAnswer::Cancel:
      errors().exitRun(UserBreak);
    }
  }
create:
  const wchar16 *w = wideName && wideName[0] ? wideName : nullptr;
  if (file && file->create(name, w))
    return true;
  clearAttributes(name, w);
  createPath(name, w, true);
  if (file)
    return file->create(name, w);
  return deleteFile(name, w);
}
