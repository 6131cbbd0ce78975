#pragma once
#include "platform/Text.h"

// `qoz a [switches] <archive> <file or folder>...`: parses the switches,
// writes the archive and returns the exit code (0 done, 1 done with
// warnings, 2 failed; nothing is left behind on failure). `wideArgv` holds
// the UTF-16 forms of argv on Windows and is null elsewhere.
int runAddCommand(int argc, char **argv, const wchar16 *const *wideArgv);
