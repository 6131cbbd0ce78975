#pragma once
#include <cstdio>
#include <string>
#include <vector>

// One installer to write: the stub (a kind name or a file; null for the
// default), an optional translation file for the message block, and the
// bare archive glued behind them.
struct SfxRequest {
  const char *output = nullptr;
  const char *stub = nullptr;
  const char *lang = nullptr;
  const char *archive = nullptr;
  bool quiet = false;
  // Resources changed in the installer's copy of a Windows stub: an .ico
  // file for icon 100, "NAME=VALUE,..." lists for the version resource
  // (UTF-8), and the manifest's execution level ("user", "admin", "auto").
  const char *icon = nullptr;
  std::vector<std::string> versions;
  const char *elevation = nullptr;
};

// Finds and reads the stub and makes the installer's copy of it (with the
// resources the request changes); reports a stub, icon or version string
// that cannot be used. Returns an exit code. writeInstaller does the same;
// this lets a caller refuse such a request before packing the archive.
int checkInstallerStub(const SfxRequest &request);

// Writes the installer; later volumes of a volume set are copied beside
// it under the names the installer looks for. Returns an exit code and
// reports every failure on stderr.
int writeInstaller(const SfxRequest &request);

// The lines of qoz's help that describe sfx.
void sfxUsage(FILE *out);
