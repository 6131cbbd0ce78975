#pragma once
#include "platform/ShellCallbacks.h"

struct ExtractOptions;

// The terminal face: messages and progress on stderr, prompts on the
// terminal when there is one.
class ConsoleShell : public ShellCallbacks {
public:
  enum class Overwrite { Ask, Always, Never };

  ConsoleShell();
  ~ConsoleShell();

  void announceEntry(const char *text) override;
  void reportProgress(uint64_t volumeLength, uint64_t position, uint64_t unpackedSize,
                      uint64_t unpackedWritten) override;
  void showMessage(const char *text, bool isError, bool always) override;
  bool askPassword(const char *entryName, char *password, size_t size) override;
  ReplaceAnswer askReplace(const char *name, uint64_t newSize, uint64_t newTime, uint64_t oldSize, uint64_t oldTime,
                           char *newName, size_t newNameSize) override;
  bool askNextVolume(char *volumeName, size_t size) override;
  bool askRetryWrite(const char *text) override;
  bool cancelRequested() override;
  void finishRun() override;

  // Runs one extraction with `options` through this face and returns the
  // run's exit code (a cancel counts as a user break).
  int extract(ExtractOptions &options);
  // Ends a progress line before other output.
  void endProgressLine();
  // Turns Ctrl+C (and, on POSIX systems, a closed terminal or a kill) into
  // a cancel request.
  static void catchInterrupt();
  // Reads one line from standard input, optionally without echo (restored
  // before returning); strips the line end. False at the end of input, after
  // a cancel request and, on POSIX systems, when one comes during the wait.
  static bool readTerminalLine(char *buffer, size_t size, bool echo);
  // Starts the clock of the progress line: it appears once a run has taken
  // `progressDelayMs` and shows the percentage of the volume and the speed.
  void beginProgress();
  // Reads one answer line from the terminal (echoed); false on end of input
  // or when standard input is not a terminal.
  bool askLine(const char *prompt, char *answer, size_t size);
  bool stdinIsTerminal() const { return stdinIsTerminal_; }
  bool stderrIsTerminal() const { return stderrIsTerminal_; }

  Overwrite overwrite = Overwrite::Ask;
  bool quiet = false;
  // "Extracting ..." lines on standard output; off for a silent check pass.
  bool showEntries = true;
  // Word in front of the percentage ("Checking", "Installing"), or null.
  const char *progressLabel = nullptr;
  uint32_t progressDelayMs = 1000;
  // Password given on the command line; wiped on destruction.
  char presetPassword[128] = {};
  bool passwordGiven = false;

private:
  bool stderrIsTerminal_;
  bool stdinIsTerminal_;
  bool progressShown_ = false;
  bool refused_ = false;
  uint64_t startMs_ = 0;     // beginProgress's clock reading
  uint64_t lastDrawMs_ = 0;  // when the line was last drawn
  uint64_t bytesRead_ = 0;   // archive bytes read in this run, all volumes
  uint64_t lastPosition_ = 0;
};
