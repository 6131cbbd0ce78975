// The console installer's run: the script passes in the order the Windows
// start dialog uses them, with the terminal in place of the dialogs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/Archive.h"
#include "extract/ExtractOptions.h"
#include "extract/PathRules.h"
#include "platform/ErrorReporter.h"
#include "platform/FileSystem.h"
#include "platform/Memory.h"
#include "platform/Text.h"
#include "platform/posix/PosixPath.h"
#include "shell/HtmlText.h"
#include "shell/SfxState.h"
#include "shell/Script.h"
#include "shell/console/ConsoleShell.h"
#include "shell/console/TerminalText.h"
#include "shell/console/stub/ConsoleScriptHost.h"
#include "shell/console/stub/InstallerState.h"

static ConsoleInstaller theInstaller;
ConsoleInstaller &installer() { return theInstaller; }

// Prints HTML or plain text as plain text: CR LF pairs become line ends and
// the text ends with one.
static void printPlain(const char *text) {
  char *plain = htmlToPlainText(text);
  if (plain == nullptr)
    return;
  // Carriage returns go, and so do the blanks that HTML line breaks leave at
  // the start of a line.
  size_t length = 0;
  for (const char *p = plain; *p != 0; p++)
    if (*p != '\r' && !(*p == ' ' && (length == 0 || plain[length - 1] == '\n')))
      plain[length++] = *p;
  while (length > 0 && (plain[length - 1] == '\n' || plain[length - 1] == ' '))
    length--;
  plain[length] = 0;
  if (length > 0)
    printTerminal(stdout, "%s\n", plain);
  memFree(plain);
}

// A title underlined with '=' as long as its bytes; nothing for an empty one.
static void printHeading(const char *title) {
  if (title[0] == 0)
    return;
  printTerminal(stdout, "%s\n", title);
  for (size_t i = strlen(title); i > 0; i--)
    putchar('=');
  putchar('\n');
}

// Lists the entries of the installer's archive: size and name.
static int listEntries(const char *self, const char *password) {
  ArchiveOptions options;
  if (password != nullptr)
    copyTerminated(options.password, password, sizeof(options.password));
  Archive arc(&options);
  if (!arc.openArchive(self, nullptr)) {
    errors().setErrorCode(OpenError);
    return errors().exitCode;
  }
  uint64_t total = 0;
  uint32_t count = 0;
  while (arc.readHeader() != 0 && arc.curHeaderType != blockEnd) {
    if (arc.curHeaderType == blockFile && !(arc.fileHeader.flags & fileSplitBefore)) {
      const FileHeader &h = arc.fileHeader;
      char name[1024 * 3];
      if (!((h.flags & fileUnicode) && wideToNarrow(h.wideName, name, sizeof(name))))
        oemToAnsi(h.name, name, sizeof(name));
      printTerminal(stdout, "%12llu  %s%s\n", (unsigned long long)h.fullUnpSize, name, h.isDirectory() ? "/" : "");
      total += h.fullUnpSize;
      count++;
    }
    arc.seekToNext();
  }
  printf("%u %s, %llu bytes\n", count, count == 1 ? "entry" : "entries", (unsigned long long)total);
  return errors().exitCode;
}

// Gives the plain file `path` (beneath the destination, reached through no
// link) a run bit wherever it has a read bit when it starts like a program:
// an ELF image or a "#!" line. The check and the change act on one open
// descriptor, so they are about the same file.
static void addRunBitsToProgram(const char *path) {
  int fd = openBeneath(path, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0);
  if (fd < 0)
    return;
  struct stat st;
  unsigned char head[4] = {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    ssize_t n = read(fd, head, sizeof(head));
    bool program = (n >= 2 && head[0] == '#' && head[1] == '!') ||
                   (n == 4 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F');
    if (program)
      fchmod(fd, (st.st_mode & 0777) | ((st.st_mode & 0444) >> 2));
  }
  close(fd);
}

// Entries stored with Windows attribute words carry no run bits, so the
// programs among them (ELF images and "#!" scripts) get a run bit wherever
// they have a read bit. Entries made on a Unix host got their own
// permission bits from the extraction. Names go through the same path rules
// as the extraction, so nothing outside the destination is touched.
static void restoreRunBits(const char *self, const char *password) {
  ArchiveOptions options;
  if (password != nullptr)
    copyTerminated(options.password, password, sizeof(options.password));
  Archive arc(&options);
  if (!arc.openArchive(self, nullptr))
    return;
  while (arc.readHeader() != 0 && arc.curHeaderType != blockEnd) {
    FileHeader &h = arc.fileHeader;
    if (arc.curHeaderType == blockFile && h.hostOs != 3 && !h.isDirectory() && !(h.flags & fileSplitBefore)) {
      char name[1024 * 3];
      oemToAnsi(h.name, name, sizeof(name));
      if (h.flags & fileUnicode) {
        wchar16 wide[1024];
        char converted[1024 * 3];
        convertPath(h.wideName, wide);
        if (wideToNarrow(wide, converted, sizeof(converted)) && isNameUsable(converted))
          copyTerminated(name, converted, sizeof(name));
      }
      convertPath(name, name);
      if (name[0] != 0)
        addRunBitsToProgram(name);
    }
    arc.seekToNext();
  }
}

// One pass over the archive: a check (nothing written) or the extraction
// into the current folder.
static int decodeArchive(ConsoleInstaller &run, const char *self, bool testOnly) {
  ConsoleShell &face = *run.face;
  ExtractOptions options;
  options.fileMasks.add("*");
  copyTerminated(options.archiveName, self, sizeof(options.archiveName));
  if (face.passwordGiven)
    copyTerminated(options.password, face.presetPassword, sizeof(options.password));
  options.testOnly = testOnly;
  face.showEntries = !testOnly;
  face.progressLabel = testOnly ? "Checking" : "Installing";
  errors().resetErrors();
  return face.extract(options);
}

// The license: shown, then accepted by --accept or by an answer on the
// terminal. Without either it is declined: nobody has agreed to it.
static bool acceptLicense(ConsoleInstaller &run, const char *license) {
  ConsoleShell &face = *run.face;
  if (!run.options.quiet) {
    putchar('\n');
    printHeading(run.licenseDialog.title[0] != 0 ? run.licenseDialog.title : "License");
    printPlain(license);
    putchar('\n');
  }
  fflush(stdout);
  if (run.options.accept)
    return true;
  if (run.options.quiet || !face.stdinIsTerminal()) {
    face.showMessage("The license was not accepted: there is no terminal to ask on (use --accept)", true, true);
    return false;
  }
  for (;;) {
    char answer[16];
    if (!face.askLine("Do you accept the license? [y/n]: ", answer, sizeof(answer)))
      return false;
    if (equalIgnoreCase(answer, "y") || equalIgnoreCase(answer, "yes"))
      return true;
    if (equalIgnoreCase(answer, "n") || equalIgnoreCase(answer, "no"))
      return false;
  }
}

// Asks for the destination on the terminal when there is one and the run is
// interactive; an empty answer keeps `dest`.
static void askDestination(ConsoleInstaller &run, char *dest, size_t size) {
  SfxState &s = sfx();
  if (run.options.quiet || run.options.target != nullptr || s.silentLevel != 0 || s.tempMode ||
      !run.face->stdinIsTerminal())
    return;
  char prompt[1200];
  snprintf(prompt, sizeof(prompt), "Install into [%s]: ", dest);
  char answer[1024];
  if (run.face->askLine(prompt, answer, sizeof(answer)) && answer[0] != 0)
    copyTerminated(dest, answer, size);
}

// Makes the destination and enters it. TempMode (without --target) gets a
// fresh folder of its own under $TMPDIR: made by this run, never one that
// was already there, since a shared temporary folder may hold a folder or
// link of that name planted by someone else.
static bool enterDestination(ConsoleInstaller &run, const char *dest, ConsoleScriptHost &host) {
  SfxState &s = sfx();
  char folder[1024];
  if (s.tempMode && run.options.target == nullptr) {
    host.systemTempPath(folder, sizeof(folder) - 16);
    appendTerminated(folder, "/QozSFXXXXXXX", sizeof(folder));
    if (mkdtemp(folder) == nullptr) {
      errors().message(111, folder);
      errors().setErrorCode(CreateError);
      return false;
    }
    copyTerminated(run.tempFolder, folder, sizeof(run.tempFolder));
    dest = folder;
  } else if (!isDirectoryAttr(getAttributes(dest, nullptr))) {
    createPath(dest, nullptr, false);
  }
  if (chdir(dest) != 0) {
    errors().message(111, dest);
    errors().setErrorCode(CreateError);
    return false;
  }
  if (getcwd(run.destination, sizeof(run.destination)) == nullptr)
    copyTerminated(run.destination, dest, sizeof(run.destination));
  setenv("sfxdest", run.destination, 1);
  return true;
}

// Removes the TempMode folder this run made (only that one), after leaving it.
static void removeTempFolder(ConsoleInstaller &run) {
  if (run.tempFolder[0] == 0)
    return;
  // The working folder must not keep the folder busy.
  int left = chdir("/");
  (void)left;
  removeTree(run.tempFolder);
  run.tempFolder[0] = 0;
}

// The passes run in the order of the Windows start dialog: Prescan,
// DialogInit (title, text, destination), License, TempFolder; then the
// check of every CRC, the destination made and entered, Presetup, Delete,
// the extraction, Shortcut, and Setup only when nothing failed or was
// cancelled. The TempMode folder goes last. Returns the exit code.
int runConsoleInstaller(ConsoleInstaller &run) {
  SfxState &s = sfx();
  ConsoleShell &face = *run.face;
  ConsoleScriptHost host(run);
  const InstallerOptions &o = run.options;

  // The archive must open before anything is shown or asked.
  {
    Archive probe;
    if (!probe.openArchive(s.moduleName, nullptr)) {
      errors().setErrorCode(FatalError);
      return errors().exitCode;
    }
  }
  if (o.list)
    return listEntries(s.moduleName, o.password);
  if (o.check) {
    int code = decodeArchive(run, s.moduleName, true);
    if (code == Success && !o.quiet)
      printf("Every file of the installer is intact\n");
    return code;
  }

  if (o.quiet) {
    s.silentLevel = 1;
    s.silentFromCommandLine = true;
    face.quiet = true;
  }
  if (getcwd(run.mainDialog.destination, sizeof(run.mainDialog.destination)) == nullptr)
    run.mainDialog.destination[0] = 0;
  s.scriptText = fetchScriptText(s.moduleName, &s.scriptLength);
  // A damaged script is a damaged installer: nothing is shown, written or run.
  if (errors().exitCode == CrcError) {
    errors().message(113, "the installer's script");
    return CrcError;
  }
  errors().resetErrors();
  if (s.scriptLength > 0) {
    runScript(host, s, &run.mainDialog, s.scriptText, PassPrescan);
    runScript(host, s, &run.mainDialog, s.scriptText, PassDialogInit);
    if (!o.quiet) {
      printHeading(run.mainDialog.title);
      if (s.textHtml != nullptr)
        printPlain(s.textHtml);
      fflush(stdout);
    }
    memFree(s.textHtml);
    s.textHtml = nullptr;
    runScript(host, s, &run.licenseDialog, s.scriptText, PassLicense);
    if (s.licenseText != nullptr) {
      bool accepted = acceptLicense(run, s.licenseText);
      memFree(s.licenseText);
      s.licenseText = nullptr;
      if (!accepted) {
        face.showMessage("Installation cancelled", true, true);
        return UserBreak;
      }
    }
    runScript(host, s, &run.mainDialog, s.scriptText, PassTempFolder);
    if (s.runState != Running)
      return UserBreak;
  }

  char dest[1024];
  copyTerminated(dest, o.target != nullptr ? o.target : run.mainDialog.destination, sizeof(dest));
  askDestination(run, dest, sizeof(dest));

  // Every CRC is checked before the first file is written or a program
  // runs: a damaged installer leaves nothing behind.
  if (!o.nocheck) {
    int code = decodeArchive(run, s.moduleName, true);
    if (code != Success && code != Warning)
      return code;
  }

  if (s.overwriteAll || o.overwriteAlways)
    face.overwrite = ConsoleShell::Overwrite::Always;
  else if (s.skipAll || o.overwriteNever)
    face.overwrite = ConsoleShell::Overwrite::Never;
  else if (o.quiet || !face.stdinIsTerminal())
    face.overwrite = ConsoleShell::Overwrite::Always; // nobody to ask: an installer installs its files
  if (!enterDestination(run, dest, host))
    return errors().exitCode;
  host.storeSavedPath(run.destination);

  runScript(host, s, &run.mainDialog, s.scriptText, PassPresetup);
  runScript(host, s, &run.mainDialog, s.scriptText, PassDelete);
  int code = decodeArchive(run, s.moduleName, false);
  restoreRunBits(s.moduleName, o.password);
  runScript(host, s, &run.mainDialog, s.scriptText, PassShortcut);
  bool cancelled = face.cancelRequested();
  if (!cancelled && (code == Success || code == Warning))
    runScript(host, s, nullptr, s.scriptText, PassSetup);
  bool temporary = run.tempFolder[0] != 0;
  removeTempFolder(run);
  memFree(s.scriptText);
  s.scriptText = nullptr;

  // A cancel ends with 255 after a warning too; an error above 1 stays.
  if (cancelled)
    return code == Success || code == Warning ? int(UserBreak) : code;
  if (code == Success && run.programFailed)
    code = Warning;
  if (code == Success && !o.quiet && !temporary)
    printTerminal(stdout, "Installed into %s\n", run.destination);
  return code;
}
