#pragma once

struct SfxState;

// Takes the argument tail and the silent switch from the raw command line
// (program name first): fills commandTail, silentLevel and
// silentFromCommandLine of `state`.
void parseCommandLine(const char *commandLine, SfxState &state);
