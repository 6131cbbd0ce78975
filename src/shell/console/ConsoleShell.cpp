#include "shell/console/ConsoleShell.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <termios.h>
#include <time.h>
#include <unistd.h>
#endif

#include "extract/Extractor.h"
#include "platform/ErrorReporter.h"
#include "platform/Text.h"
#include "shell/console/TerminalText.h"

static volatile sig_atomic_t interrupted = 0;

#ifdef _WIN32
// Ctrl+C and Ctrl+Break become a cancel request; the run stops at its next
// check instead of the process being ended under it.
static BOOL WINAPI onConsoleControl(DWORD type) {
  if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) {
    interrupted = 1;
    return TRUE;
  }
  return FALSE;
}

void ConsoleShell::catchInterrupt() { SetConsoleCtrlHandler(onConsoleControl, TRUE); }

ConsoleShell::ConsoleShell() : stderrIsTerminal_(_isatty(2) != 0), stdinIsTerminal_(_isatty(0) != 0) {}
#else
static void onInterrupt(int) { interrupted = 1; }

// Ctrl+C, a closed terminal and a plain kill become a cancel request, so
// that the run removes what it had half written. The handler does not
// restart an interrupted read, so a prompt waiting for its line gives up at
// once; it goes with the first signal, so a second one ends the process
// at once. SIGINT is caught even when the process started with it ignored,
// as a background job of a script does, so that kill -INT cancels such a
// run too; the other two stay ignored when they were (nohup).
void ConsoleShell::catchInterrupt() {
  static const int caught[] = {SIGINT, SIGTERM, SIGHUP};
  for (int signalNumber : caught) {
    struct sigaction current;
    if (signalNumber != SIGINT && (sigaction(signalNumber, nullptr, &current) != 0 || current.sa_handler == SIG_IGN))
      continue;
    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(signalNumber, &action, nullptr);
  }
}

ConsoleShell::ConsoleShell() : stderrIsTerminal_(isatty(2) != 0), stdinIsTerminal_(isatty(0) != 0) {}
#endif

// Milliseconds of a clock that never goes back.
static uint64_t monotonicMs() {
#ifdef _WIN32
  return GetTickCount64();
#else
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000;
#endif
}

ConsoleShell::~ConsoleShell() {
  volatile char *p = presetPassword;
  for (size_t i = 0; i < sizeof(presetPassword); i++)
    p[i] = 0;
}

// The line is wiped with as many blanks as the widest line drawn holds.
void ConsoleShell::endProgressLine() {
  if (progressShown_) {
    fputs("\r                                        \r", stderr);
    fflush(stderr);
    progressShown_ = false;
  }
}

void ConsoleShell::beginProgress() {
  startMs_ = monotonicMs();
  lastDrawMs_ = 0;
  bytesRead_ = 0;
  lastPosition_ = 0;
}

void ConsoleShell::announceEntry(const char *text) {
  endProgressLine();
  if (!quiet && showEntries)
    printTerminal(stdout, "%s\n", text);
  fflush(stdout);
}

// The position counts within one volume: a smaller value than the last one
// means the next volume started. The line is redrawn at most ten times a
// second and only on a terminal, so piped output never holds it. A run
// that did not call beginProgress (packing) starts the clock here.
void ConsoleShell::reportProgress(uint64_t volumeLength, uint64_t position, uint64_t, uint64_t) {
  if (startMs_ == 0)
    startMs_ = monotonicMs();
  bytesRead_ += position >= lastPosition_ ? position - lastPosition_ : position;
  lastPosition_ = position;
  if (!stderrIsTerminal_ || quiet)
    return;
  uint64_t now = monotonicMs();
  uint64_t elapsed = now - startMs_;
  if (elapsed < progressDelayMs || (lastDrawMs_ != 0 && now - lastDrawMs_ < 100))
    return;
  lastDrawMs_ = now;
  unsigned percent = volumeLength == 0 ? 0 : position >= volumeLength ? 100 : unsigned(position * 100 / volumeLength);
  // Tenths of a MB/s, in integers: no floating point in the stubs.
  uint64_t tenths = elapsed == 0 ? 0 : bytesRead_ * 10000 / elapsed / 1000000;
  fflush(stdout);
  fprintf(stderr, "\r%s%s%3u%%  %llu.%llu MB/s ", progressLabel ? progressLabel : "", progressLabel ? " " : "",
          percent, (unsigned long long)(tenths / 10), (unsigned long long)(tenths % 10));
  fflush(stderr);
  progressShown_ = true;
}

void ConsoleShell::showMessage(const char *text, bool, bool) {
  endProgressLine();
  fflush(stdout);
  printTerminal(stderr, "%s\n", text);
  fflush(stderr);
}

bool ConsoleShell::readTerminalLine(char *buffer, size_t size, bool echo) {
#ifdef _WIN32
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD saved = 0;
  bool restored = false;
  if (!echo && GetConsoleMode(input, &saved)) {
    SetConsoleMode(input, saved & ~DWORD(ENABLE_ECHO_INPUT));
    restored = true;
  }
  bool ok = interrupted == 0 && fgets(buffer, int(size), stdin) != nullptr;
  if (restored) {
    SetConsoleMode(input, saved);
    fputc('\n', stderr);
  }
#else
  struct termios saved;
  bool restored = false;
  if (!echo && tcgetattr(0, &saved) == 0) {
    struct termios quietMode = saved;
    quietMode.c_lflag &= tcflag_t(~ECHO);
    tcsetattr(0, TCSAFLUSH, &quietMode);
    restored = true;
  }
  bool ok = interrupted == 0 && fgets(buffer, int(size), stdin) != nullptr;
  if (restored) {
    tcsetattr(0, TCSAFLUSH, &saved);
    fputc('\n', stderr);
  }
#endif
  if (!ok) {
    buffer[0] = 0;
    return false;
  }
  buffer[strcspn(buffer, "\r\n")] = 0;
  return true;
}

bool ConsoleShell::askPassword(const char *entryName, char *password, size_t size) {
  if (passwordGiven) {
    copyTerminated(password, presetPassword, size);
    return password[0] != 0;
  }
  if (!stdinIsTerminal_) {
    showMessage("A password is needed and there is no terminal to ask for it (use -p<password>)", true, true);
    refused_ = true;
    return false;
  }
  endProgressLine();
  printTerminal(stderr, "Enter password for %s: ", entryName);
  fflush(stderr);
  char line[256];
  bool ok = readTerminalLine(line, sizeof(line), false);
  copyTerminated(password, line, size);
  volatile char *p = line;
  for (size_t i = 0; i < sizeof(line); i++)
    p[i] = 0;
  if (!ok || password[0] == 0) {
    refused_ = true;
    return false;
  }
  // Remember it for the rest of the run: the password is asked once.
  copyTerminated(presetPassword, password, sizeof(presetPassword));
  passwordGiven = true;
  return true;
}

ReplaceAnswer ConsoleShell::askReplace(const char *name, uint64_t, uint64_t, uint64_t, uint64_t, char *newName,
                                       size_t newNameSize) {
  if (overwrite == Overwrite::Always)
    return ReplaceAnswer::Yes;
  if (overwrite == Overwrite::Never || !stdinIsTerminal_)
    return ReplaceAnswer::No;
  endProgressLine();
  for (;;) {
    printTerminal(stderr, "%s already exists. Replace? [y]es, [n]o, [A]ll, [N]one, [r]ename, [c]ancel: ", name);
    fflush(stderr);
    char line[64];
    if (!readTerminalLine(line, sizeof(line), true))
      return ReplaceAnswer::Cancel;
    switch (line[0]) {
    case 'y':
    case 'Y':
      return ReplaceAnswer::Yes;
    case 'n':
      return ReplaceAnswer::No;
    case 'A':
      overwrite = Overwrite::Always;
      return ReplaceAnswer::Yes;
    case 'N':
      overwrite = Overwrite::Never;
      return ReplaceAnswer::No;
    case 'r':
    case 'R': {
      fprintf(stderr, "New name: ");
      fflush(stderr);
      char entered[1024];
      if (!readTerminalLine(entered, sizeof(entered), true) || entered[0] == 0)
        continue;
      copyTerminated(newName, entered, newNameSize);
      return ReplaceAnswer::Rename;
    }
    case 'c':
    case 'C':
      return ReplaceAnswer::Cancel;
    default:
      break;
    }
  }
}

bool ConsoleShell::askNextVolume(char *volumeName, size_t size) {
  if (!stdinIsTerminal_)
    return false;
  endProgressLine();
  printTerminal(stderr, "Insert the next volume or enter its path [%s], empty to use it, \"q\" to stop: ", volumeName);
  fflush(stderr);
  char line[1024];
  if (!readTerminalLine(line, sizeof(line), true))
    return false;
  if (strcmp(line, "q") == 0)
    return false;
  if (line[0] != 0)
    copyTerminated(volumeName, line, size);
  return true;
}

bool ConsoleShell::askLine(const char *prompt, char *answer, size_t size) {
  answer[0] = 0;
  if (!stdinIsTerminal_)
    return false;
  endProgressLine();
  fflush(stdout);
  writeTerminalText(stderr, prompt, strlen(prompt));
  fflush(stderr);
  return readTerminalLine(answer, size, true);
}

// Without a terminal nobody can answer: the caller's report of the failed
// write (the same text) is the only line shown.
bool ConsoleShell::askRetryWrite(const char *text) {
  if (!stdinIsTerminal_)
    return false;
  showMessage(text, true, true);
  fprintf(stderr, "Retry? [y/n]: ");
  fflush(stderr);
  char line[16];
  return readTerminalLine(line, sizeof(line), true) && (line[0] == 'y' || line[0] == 'Y');
}

// A refused password prompt counts as a cancel, like Ctrl+C.
bool ConsoleShell::cancelRequested() { return interrupted != 0 || refused_; }

void ConsoleShell::finishRun() {
  endProgressLine();
  fflush(stdout);
}

int ConsoleShell::extract(ExtractOptions &options) {
  beginProgress();
  {
    Extractor extractor;
    extractor.run(options);
  }
  finishRun();
  if (cancelRequested())
    errors().recordCancel();
  return errors().exitCode;
}
