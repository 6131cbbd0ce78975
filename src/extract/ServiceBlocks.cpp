#include "extract/ServiceBlocks.h"

#include <cstring>

#include "archive/Archive.h"
#include "extract/PathRules.h"
#include "extract/SecurityDescriptor.h"
#include "platform/ErrorReporter.h"
#include "platform/FileSystem.h"
#include "platform/Security.h"

// "The security data of %s is damaged and was not applied"
static constexpr int damagedSecurityMessage = 138;

// Sets the stored security descriptor on the entry just written.
static void applyAcl(Archive &arc, const char *name, const wchar16 *wideName) {
  ByteArray data;
  if (!arc.readServiceData(&data, nullptr))
    return;
  // The system reads the descriptor's parts by the offsets and lengths
  // inside it: a damaged one would make it read past the data. Such a block
  // is passed over with a warning.
  if (!isWellFormedDescriptor(data.data(), data.size()) || !systemAcceptsDescriptor(data.data())) {
    errors().message(damagedSecurityMessage, name, false);
    errors().setErrorCode(Warning);
    return;
  }
  bool withSacl = enableSecurityPrivileges();
  if (!setSecurityDescriptor(name, wideName, data.data(), withSacl))
    errors().setErrorCode(Warning);
}

// A stream name from the archive: ":name" or ":name:type". It must not
// carry anything that changes where the stream is written.
static bool isSafeStreamName(const wchar16 *s) {
  if (s[0] != ':' || s[1] == 0 || s[1] == ':')
    return false;
  for (; *s != 0; s++)
    if (*s < 32 || *s == '\\' || *s == '/' || *s == '*' || *s == '?' || *s == '<' || *s == '>' || *s == '|' ||
        *s == '"')
      return false;
  return true;
}

// Writes an alternate data stream next to the entry just written, keeping
// the file's read-only attribute and its three time stamps.
static void writeStream(Archive &arc, const char *name, const wchar16 *wideName) {
  wchar16 path[1030];
  if (wideName && wideName[0] != 0)
    wideCopyTerminated(path, wideName, 1024);
  else if (!narrowToWide(name, path, 1024))
    return;
  if (path[0] != 0 && path[1] == 0) {
    wchar16 single = path[0];
    path[0] = '.';
    path[1] = wchar16(pathSeparator);
    path[2] = single;
    path[3] = 0;
  }
  const SubHeader &h = arc.subHeader;
  uint32_t units = h.subData.size() / 2;
  wchar16 stream[1030];
  if (units > 1026)
    units = 1026;
  littleEndianToWide(h.subData.data(), stream, units);
  stream[units] = 0;
  if (wideLength(path) + wideLength(stream) >= 1026) {
    errors().setErrorCode(CrcError);
    return;
  }
  if (!isSafeStreamName(stream)) {
    errors().setErrorCode(Warning);
    return;
  }
  wideAppendTerminated(path, stream, 1030);

  FindData found;
  bool haveFile = findFile(name, wideName, found);
  bool wasReadOnly = haveFile && (found.attributes & attrReadOnly) != 0;
  if (wasReadOnly)
    setFileAttributes(name, wideName, found.attributes & ~attrReadOnly);
  char narrowPath[1024 * 3];
  if (!wideToNarrow(path, narrowPath, sizeof(narrowPath)))
    narrowPath[0] = 0;
  File streamFile;
  if (streamFile.createReporting(narrowPath, path)) {
    if (arc.readServiceData(nullptr, &streamFile))
      streamFile.close();
  }
  File self;
  if (haveFile && self.open(name, wideName, true, true))
    self.setTimes(found.sysTimes[2], found.sysTimes[0], found.sysTimes[1]);
  self.close();
  if (wasReadOnly)
    setFileAttributes(name, wideName, found.attributes);
}

void applyServiceBlock(Archive &arc, const char *name, const wchar16 *wideName) {
  if (!ntfsMetadataSupported())
    return;
  if (strcmp(arc.subHeader.name, "ACL") == 0)
    applyAcl(arc, name, wideName);
  else if (strcmp(arc.subHeader.name, "STM") == 0)
    writeStream(arc, name, wideName);
}
