#pragma once
#include <cstdio>

// One installer to write: the stub (a kind name or a file; null for the
// default), an optional translation file for the message block, and the
// bare archive glued behind them.
struct SfxRequest {
  const char *output = nullptr;
  const char *stub = nullptr;
  const char *lang = nullptr;
  const char *archive = nullptr;
  bool quiet = false;
};

// Writes the installer; later volumes of a volume set are copied beside
// it under the names the installer looks for. Returns an exit code and
// reports every failure on stderr.
int writeInstaller(const SfxRequest &request);

// The lines of qoz's help that describe sfx.
void sfxUsage(FILE *out);
