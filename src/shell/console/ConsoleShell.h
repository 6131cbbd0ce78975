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
  // Installs a SIGINT handler that turns Ctrl+C into a cancel request.
  static void catchInterrupt();

  Overwrite overwrite = Overwrite::Ask;
  bool quiet = false;
  // Password given on the command line; wiped on destruction.
  char presetPassword[128] = {};
  bool passwordGiven = false;

private:
  bool stderrIsTerminal_;
  bool stdinIsTerminal_;
  bool progressShown_ = false;
  bool refused_ = false;
  int lastPercent_ = -1;
};
