// The script's actions on a POSIX system: programs through /bin/sh, deletion
// in the destination, desktop entries for shortcuts and a small file of
// remembered destinations.
#include "shell/console/stub/ConsoleScriptHost.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/ErrorReporter.h"
#include "platform/Find.h"
#include "platform/Memory.h"
#include "platform/PathNames.h"
#include "platform/Text.h"
#include "shell/SfxState.h"
#include "shell/console/ConsoleShell.h"
#include "shell/console/TerminalText.h"
#include "shell/console/stub/InstallerState.h"

// The interpreter's window pointer is always one of the installer's dialogs.
static ConsoleDialog &dialogOf(void *window) { return *static_cast<ConsoleDialog *>(window); }

// The user's home folder: $HOME, or the password database's entry.
static void homeFolder(char *out, size_t size) {
  const char *home = getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    struct passwd *entry = getpwuid(getuid());
    home = entry != nullptr ? entry->pw_dir : "/";
  }
  copyTerminated(out, home, size);
}

// An XDG base folder: the variable when it holds an absolute path, else
// `fallback` under the home folder.
static void baseFolder(const char *variable, const char *fallback, char *out, size_t size) {
  const char *set = getenv(variable);
  if (set != nullptr && set[0] == '/') {
    copyTerminated(out, set, size);
    return;
  }
  homeFolder(out, size);
  appendTerminated(out, "/", size);
  appendTerminated(out, fallback, size);
}

void ConsoleScriptHost::setWindowTitle(void *window, const char *text) {
  copyTerminated(dialogOf(window).title, text, sizeof(ConsoleDialog::title));
}

void ConsoleScriptHost::setDestination(void *window, const char *dest, const char *) {
  copyTerminated(dialogOf(window).destination, dest, sizeof(ConsoleDialog::destination));
}

void ConsoleScriptHost::setDestinationText(void *window, const char *text) {
  copyTerminated(dialogOf(window).destination, text, sizeof(ConsoleDialog::destination));
}

// Programs go to /opt for the administrator and to the user's data folder
// for everyone else, who cannot write to /opt.
void ConsoleScriptHost::programFilesDir(char *out, size_t size) {
  if (geteuid() == 0)
    copyTerminated(out, "/opt", size);
  else
    baseFolder("XDG_DATA_HOME", ".local/share", out, size);
}

void ConsoleScriptHost::systemTempPath(char *out, size_t size) {
  const char *tmp = getenv("TMPDIR");
  copyTerminated(out, tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp", size);
}

void ConsoleScriptHost::expandEnvironment(const char *in, char *out, size_t size) {
  expandEnvironmentPortable(in, out, size, fromVariable_);
  copyTerminated(expanded_, out, sizeof(expanded_));
}

// Without a terminal (or with --quiet) nobody can answer: --accept is the
// answer given in advance, and without it the question is declined.
bool ConsoleScriptHost::askYesNo(void *, const char *question, const char *caption) {
  ConsoleShell &face = *run_.face;
  if (run_.options.quiet || !face.stdinIsTerminal())
    return run_.options.accept;
  if (caption != nullptr && caption[0] != 0)
    printTerminal(stderr, "%s\n", caption);
  printTerminal(stderr, "%s\n", question);
  for (;;) {
    char answer[16];
    if (!face.askLine("[y/n]: ", answer, sizeof(answer)))
      return false;
    if (equalIgnoreCase(answer, "y") || equalIgnoreCase(answer, "yes"))
      return true;
    if (equalIgnoreCase(answer, "n") || equalIgnoreCase(answer, "no"))
      return false;
  }
}

// The console has no dialog to close: the run state the interpreter set
// decides what happens next.
void ConsoleScriptHost::endDialog(void *, int) {}

// Appends `text` in single quotes, with each quote inside written as '\''.
static void appendShellQuoted(char *out, size_t size, const char *text) {
  appendTerminated(out, "'", size);
  char one[2] = {0, 0};
  for (const char *p = text; *p != 0; p++) {
    if (*p == '\'') {
      appendTerminated(out, "'\\''", size);
    } else {
      one[0] = *p;
      appendTerminated(out, one, size);
    }
  }
  appendTerminated(out, "'", size);
}

// Appends `length` bytes of `text` as shell text to `out` (`size` bytes,
// cut there). Bytes flagged in `fromVariable` are data: each run of them is
// quoted for the quoting that the written bytes around it opened (outside
// quotes: in single quotes; inside double quotes: a backslash before each
// of $ ` " and backslash; inside single quotes: each quote closed, escaped
// and reopened). A backslash written just before a value is spent on a
// line continuation, so it cannot escape the quoting.
static void appendShellText(char *out, size_t size, const char *text, const uint8_t *fromVariable,
                            size_t length) {
  size_t used = strlen(out);
  auto put = [&](char c) {
    if (used + 1 < size)
      out[used++] = c;
  };
  enum { Plain, InSingle, InDouble } quoting = Plain;
  bool escaped = false;
  size_t i = 0;
  while (i < length) {
    if (!fromVariable[i]) {
      char c = text[i++];
      put(c);
      if (escaped)
        escaped = false;
      else if (c == '\\' && quoting != InSingle)
        escaped = true;
      else if (c == '\'' && quoting != InDouble)
        quoting = quoting == Plain ? InSingle : Plain;
      else if (c == '"' && quoting != InSingle)
        quoting = quoting == Plain ? InDouble : Plain;
      continue;
    }
    if (escaped) {
      put('\n');
      escaped = false;
    }
    if (quoting == Plain)
      put('\'');
    for (; i < length && fromVariable[i]; i++) {
      char c = text[i];
      if (c == '\'' && quoting != InDouble) {
        put('\'');
        put('\\');
        put('\'');
      } else if (quoting == InDouble && (c == '$' || c == '`' || c == '"' || c == '\\')) {
        put('\\');
      }
      put(c);
    }
    if (quoting == Plain)
      put('\'');
  }
  out[used] = 0;
}

// True when the file starts with "#!" naming a shell (sh, bash, dash, ...
// directly or through env), or its name ends in ".sh".
static bool isShellScript(const char *path) {
  const char *extension = getExtension(path);
  if (extension != nullptr && equalIgnoreCase(extension, ".sh"))
    return true;
  char head[128];
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  ssize_t n = read(fd, head, sizeof(head) - 1);
  close(fd);
  if (n < 2 || head[0] != '#' || head[1] != '!')
    return false;
  head[n] = 0;
  head[strcspn(head, "\r\n")] = 0;
  // The last word of the line names the shell ("#!/bin/sh", "#!/usr/bin/env bash").
  char *word = head + 2;
  for (char *p = strtok(head + 2, " \t"); p != nullptr; p = strtok(nullptr, " \t"))
    word = p;
  const char *name = pointToName(word);
  size_t length = strlen(name);
  return length >= 2 && strcmp(name + length - 2, "sh") == 0;
}

// True when `name` (no '/') is an executable file in one of $PATH's folders.
static bool foundOnPath(const char *name) {
  const char *path = getenv("PATH");
  if (path == nullptr)
    path = "/usr/bin:/bin";
  while (*path != 0) {
    size_t length = strcspn(path, ":");
    char candidate[4096];
    if (length > 0 && length < sizeof(candidate) - 2) {
      memcpy(candidate, path, length);
      candidate[length] = 0;
      appendTerminated(candidate, "/", sizeof(candidate));
      appendTerminated(candidate, name, sizeof(candidate));
      struct stat st;
      if (stat(candidate, &st) == 0 && S_ISREG(st.st_mode) && access(candidate, X_OK) == 0)
        return true;
    }
    path += length;
    if (*path == ':')
      path++;
  }
  return false;
}

// Runs `script` with /bin/sh -c, the installer's own arguments as "$@", in
// the current folder with the installer's terminal, and waits for it.
// Returns the shell's exit status, or -1 when it could not be started.
static int runShell(const char *script, char *const *args, int argCount) {
  const char **argv = static_cast<const char **>(memAlloc(sizeof(char *) * size_t(argCount + 5)));
  if (argv == nullptr)
    errors().memoryError();
  int n = 0;
  argv[n++] = "sh";
  argv[n++] = "-c";
  argv[n++] = script;
  argv[n++] = "sh";
  for (int i = 0; i < argCount; i++)
    argv[n++] = args[i];
  argv[n] = nullptr;
  fflush(stdout);
  fflush(stderr);
  pid_t child = fork();
  if (child == 0) {
    // Ctrl+C stops the program, as it would without the installer around it.
    signal(SIGINT, SIG_DFL);
    execv("/bin/sh", const_cast<char *const *>(argv));
    _exit(127);
  }
  memFree(argv);
  if (child < 0)
    return -1;
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR)
      return -1;
  }
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// The first word of the line (in double quotes, or up to the first blank) is
// the program. When it is a file in the destination, that file runs: itself
// when it has a run bit, through /bin/sh when it is a shell script without
// one. Any other line is a shell command line and runs as it is written. A
// Presetup whose program is neither in the destination nor on $PATH is
// skipped: it belongs to an earlier installation that is not there.
void ConsoleScriptHost::runSetupCommand(char *commandLine, bool presetup) {
  if (run_.options.noexec)
    return;
  const char *p = commandLine;
  while (*p == ' ' || *p == '\t')
    p++;
  if (*p == 0)
    return;
  char program[scriptLineSize];
  const char *params;
  if (*p == '"') {
    const char *close = strchr(p + 1, '"');
    size_t length = close ? size_t(close - p - 1) : strlen(p + 1);
    memcpy(program, p + 1, length);
    program[length] = 0;
    params = close ? close + 1 : "";
  } else {
    size_t length = strcspn(p, " \t");
    memcpy(program, p, length);
    program[length] = 0;
    params = p + length;
  }

  char path[4096];
  path[0] = 0;
  struct stat st;
  bool local = stat(program, &st) == 0 && S_ISREG(st.st_mode);
  if (local) {
    if (program[0] != '/' && getcwd(path, sizeof(path) - 1 - strlen(program)) != nullptr)
      appendTerminated(path, "/", sizeof(path));
    appendTerminated(path, program, sizeof(path));
  }
  if (presetup && !local && (strchr(program, '/') != nullptr || !foundOnPath(program)))
    return;

  // Which bytes of the line came from variables; a line the interpreter did
  // not just expand is taken as written.
  uint8_t noneFromVariables[scriptLineSize] = {};
  const uint8_t *fromVariable = strcmp(commandLine, expanded_) == 0 ? fromVariable_ : noneFromVariables;
  size_t lineOffset = size_t(p - commandLine);

  // Room for the path, and for each byte of the line quoted at its longest
  // ("'" outside quotes becomes six bytes).
  size_t scriptSize = sizeof(path) + scriptLineSize * 6 + 64;
  char *script = static_cast<char *>(memAlloc(scriptSize));
  if (script == nullptr)
    errors().memoryError();
  script[0] = 0;
  if (local) {
    bool runnable = access(path, X_OK) == 0;
    if (!runnable && !isShellScript(path)) {
      char text[4096 + 64];
      snprintf(text, sizeof(text), "Cannot run %s: it is neither a program nor a shell script", path);
      run_.face->showMessage(text, true, true);
      run_.programFailed = true;
      memFree(script);
      return;
    }
    if (!runnable)
      appendTerminated(script, "/bin/sh ", scriptSize);
    appendShellQuoted(script, scriptSize, path);
    size_t paramsOffset = size_t(params - commandLine);
    appendShellText(script, scriptSize, params, fromVariable + paramsOffset, strlen(params));
  } else {
    appendShellText(script, scriptSize, p, fromVariable + lineOffset, strlen(p));
  }
  appendTerminated(script, " \"$@\"", scriptSize);

  if (!run_.options.quiet) {
    run_.face->endProgressLine();
    printTerminal(stdout, "Running %s\n", p);
  }
  int status = runShell(script, run_.options.setupArgs, run_.options.setupArgCount);
  memFree(script);
  if (status != 0) {
    char text[scriptLineSize + 64];
    if (status < 0)
      snprintf(text, sizeof(text), "Cannot run %s", p);
    else
      snprintf(text, sizeof(text), "%s ended with exit code %d", p, status);
    run_.face->showMessage(text, true, true);
    run_.programFailed = true;
  }
}

// Removes `name` in the folder `parent` with everything below it. Each
// folder is opened without following a link and its entries are removed
// through that descriptor, so a link put in place of a folder on the way
// is removed itself and never leads elsewhere.
static bool removeTreeAt(int parent, const char *name) {
  struct stat st;
  if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT;
  if (!S_ISDIR(st.st_mode))
    return unlinkat(parent, name, 0) == 0 || errno == ENOENT;
  int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    DIR *folder = fdopendir(fd);
    if (folder == nullptr) {
      close(fd);
    } else {
      while (struct dirent *entry = readdir(folder)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
          continue;
        removeTreeAt(dirfd(folder), entry->d_name);
      }
      closedir(folder);
    }
  } else if (errno == ELOOP || errno == ENOTDIR) {
    // A link took the folder's place after the look: the link goes.
    return unlinkat(parent, name, 0) == 0;
  }
  return unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

bool removeTree(const char *path) {
  char folder[4096];
  getFolderPart(path, folder, sizeof(folder));
  const char *name = pointToName(path);
  if (name[0] == 0 || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
    return false;
  int parent = folder[0] != 0 ? open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : AT_FDCWD;
  if (parent < 0 && parent != AT_FDCWD)
    return errno == ENOENT;
  bool removed = removeTreeAt(parent, name);
  if (parent >= 0)
    close(parent);
  return removed;
}

// True when a component of `path` is "..": such a mask would leave the
// folder it is meant to stay in.
static bool leavesFolder(const char *path) {
  for (const char *p = path; *p != 0;) {
    size_t length = strcspn(p, "/");
    if (length == 2 && p[0] == '.' && p[1] == '.')
      return true;
    p += length;
    if (*p == '/')
      p++;
  }
  return false;
}

// Deletes what matches `mask` in the current folder (the destination),
// folders with their contents. A mask that climbs out of it ("..") does
// nothing. In the root folder a mask with wildcards stops at the first
// folder it meets: a script never empties "/".
void ConsoleScriptHost::deleteByMask(const char *mask) {
  if (mask[0] == 0 || leavesFolder(mask))
    return;
  char folder[1024];
  if (getcwd(folder, sizeof(folder)) == nullptr)
    return;
  bool isRoot = strcmp(folder, "/") == 0;
  bool hasWildcards = strpbrk(mask, "*?") != nullptr;
  char pattern[2048];
  copyTerminated(pattern, folder, sizeof(pattern));
  if (!isRoot)
    appendTerminated(pattern, "/", sizeof(pattern));
  appendTerminated(pattern, mask, sizeof(pattern));
  FindEnumerator find;
  find.setMask(pattern);
  FindData found;
  while (find.next(found)) {
    if (found.isDir && isRoot && hasWildcards)
      break;
    removeTree(found.name);
  }
}

// Appends `text` for a desktop entry's Exec key: in double quotes, with the
// characters the key reserves escaped (a backslash is escaped twice, once
// for the quoting and once for the string value), and '%' doubled.
static void appendExecQuoted(char *out, size_t size, const char *text) {
  appendTerminated(out, "\"", size);
  char one[2] = {0, 0};
  for (const char *p = text; *p != 0; p++) {
    if (*p == '\\')
      appendTerminated(out, "\\\\\\\\", size);
    else if (*p == '"' || *p == '`' || *p == '$')
      appendTerminated(out, "\\\\", size);
    if (*p == '%')
      appendTerminated(out, "%", size);
    if (*p != '\\') {
      one[0] = *p;
      appendTerminated(out, one, size);
    }
  }
  appendTerminated(out, "\"", size);
}

// Appends a plain string value, with '%' doubled when it is for Exec.
static void appendValue(char *out, size_t size, const char *text, bool exec) {
  char one[2] = {0, 0};
  for (const char *p = text; *p != 0; p++) {
    if (exec && *p == '%')
      appendTerminated(out, "%", size);
    one[0] = *p;
    appendTerminated(out, one, size);
  }
}

// True when `path` (relative to the current folder or absolute) names anything.
static bool existsHere(const char *path) {
  struct stat st;
  return path[0] != 0 && stat(path, &st) == 0;
}

// Makes `path` absolute against the current folder.
static void absoluteHere(const char *path, char *out, size_t size) {
  out[0] = 0;
  if (path[0] != '/' && getcwd(out, size) != nullptr && strcmp(out, "/") != 0)
    appendTerminated(out, "/", size);
  appendTerminated(out, path, size);
}

// A desktop entry in the user's applications folder. Fields: kind letter,
// target with arguments, folder, description, name, icon. The target is the
// quoted text, or the whole field when it names a file, or its longest
// existing prefix that ends before a blank; what follows are the arguments.
// The entry's file name is the shortcut's name with '/' and control
// characters replaced, so a field cannot place the file elsewhere.
void ConsoleScriptHost::createShortcut(char fields[6][scriptLineSize]) {
  char target[scriptLineSize];
  const char *arguments = "";
  const char *field = fields[1];
  if (field[0] == '"') {
    const char *close = strchr(field + 1, '"');
    size_t length = close ? size_t(close - field - 1) : strlen(field + 1);
    memcpy(target, field + 1, length);
    target[length] = 0;
    arguments = close ? close + 1 : "";
  } else {
    copyTerminated(target, field, sizeof(target));
    if (!existsHere(target)) {
      for (size_t i = 0; field[i] != 0; i++) {
        if (field[i] != ' ')
          continue;
        char prefix[scriptLineSize];
        memcpy(prefix, field, i);
        prefix[i] = 0;
        if (existsHere(prefix)) {
          copyTerminated(target, prefix, sizeof(target));
          arguments = field + i + 1;
        }
      }
    }
  }
  while (*arguments == ' ')
    arguments++;
  if (target[0] == 0)
    return;
  char targetPath[4096];
  absoluteHere(target, targetPath, sizeof(targetPath));

  char name[256];
  copyTerminated(name, pointToName(fields[4][0] != 0 ? fields[4] : target), sizeof(name));
  const char *extension = getExtension(name);
  if (extension != nullptr && equalIgnoreCase(extension, ".lnk"))
    name[extension - name] = 0;
  if (name[0] == 0)
    return;
  char fileName[256];
  copyTerminated(fileName, name, sizeof(fileName) - 8);
  for (char *c = fileName; *c != 0; c++)
    if (*c == '/' || uint8_t(*c) < 0x20)
      *c = '_';
  if (fileName[0] == '.')
    fileName[0] = '_';
  appendTerminated(fileName, ".desktop", sizeof(fileName));

  char folder[4096];
  baseFolder("XDG_DATA_HOME", ".local/share", folder, sizeof(folder));
  appendTerminated(folder, "/applications/", sizeof(folder));
  createPath(folder, nullptr, true);
  char entryPath[4096 + 256];
  copyTerminated(entryPath, folder, sizeof(entryPath));
  appendTerminated(entryPath, fileName, sizeof(entryPath));

  size_t size = scriptLineSize * 4 + 8192;
  char *entry = static_cast<char *>(memAlloc(size));
  if (entry == nullptr)
    errors().memoryError();
  copyTerminated(entry, "[Desktop Entry]\nType=Application\nName=", size);
  appendValue(entry, size, name, false);
  appendTerminated(entry, "\nExec=", size);
  appendExecQuoted(entry, size, targetPath);
  if (arguments[0] != 0) {
    appendTerminated(entry, " ", size);
    appendValue(entry, size, arguments, true);
  }
  char workFolder[4096];
  getFolderPart(targetPath, workFolder, sizeof(workFolder));
  size_t workLength = strlen(workFolder);
  if (workLength > 1 && workFolder[workLength - 1] == '/')
    workFolder[workLength - 1] = 0;
  appendTerminated(entry, "\nPath=", size);
  appendValue(entry, size, workFolder, false);
  if (fields[3][0] != 0) {
    appendTerminated(entry, "\nComment=", size);
    appendValue(entry, size, fields[3], false);
  }
  if (fields[5][0] != 0) {
    char icon[4096];
    absoluteHere(fields[5], icon, sizeof(icon));
    appendTerminated(entry, "\nIcon=", size);
    appendValue(entry, size, icon, false);
  }
  appendTerminated(entry, "\nTerminal=false\n", size);

  FILE *out = fopen(entryPath, "w");
  if (out != nullptr) {
    fputs(entry, out);
    fclose(out);
    chmod(entryPath, 0755); // desktops start only entries that carry a run bit
  }
  memFree(entry);
}

// The file of remembered destinations: one line a Path value, the value and
// the destination separated by a tab.
static void savedPathsFile(char *out, size_t size) {
  baseFolder("XDG_CONFIG_HOME", ".config", out, size);
  appendTerminated(out, "/tamblo-sfx/paths", size);
}

void ConsoleScriptHost::loadSavedPath(char *path) {
  char file[4096];
  savedPathsFile(file, sizeof(file));
  FILE *in = fopen(file, "r");
  if (in == nullptr)
    return;
  char line[2200];
  size_t keyLength = strlen(path);
  while (fgets(line, sizeof(line), in) != nullptr) {
    line[strcspn(line, "\n")] = 0;
    if (strncmp(line, path, keyLength) == 0 && line[keyLength] == '\t' && line[keyLength + 1] != 0) {
      copyTerminated(path, line + keyLength + 1, 1024);
      break;
    }
  }
  fclose(in);
}

// The file is written anew beside the old one and renamed over it, so a
// failure halfway never loses the other destinations.
void ConsoleScriptHost::storeSavedPath(const char *dest) {
  SfxState &s = sfx();
  const char *key = s.scriptPath;
  if (!s.savePath || key[0] == 0 || strpbrk(key, "\t\n") != nullptr || strpbrk(dest, "\t\n") != nullptr)
    return;
  char file[4096], fresh[4096 + 8];
  savedPathsFile(file, sizeof(file));
  createPath(file, nullptr, true);
  copyTerminated(fresh, file, sizeof(fresh));
  appendTerminated(fresh, ".new", sizeof(fresh));
  FILE *out = fopen(fresh, "w");
  if (out == nullptr)
    return;
  size_t keyLength = strlen(key);
  if (FILE *in = fopen(file, "r")) {
    char line[2200];
    while (fgets(line, sizeof(line), in) != nullptr) {
      if (strncmp(line, key, keyLength) == 0 && line[keyLength] == '\t')
        continue;
      fputs(line, out);
    }
    fclose(in);
  }
  fprintf(out, "%s\t%s\n", key, dest);
  if (fclose(out) == 0)
    rename(fresh, file);
  else
    unlink(fresh);
}
