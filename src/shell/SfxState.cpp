#include "shell/SfxState.h"

// A static object: every field is zero before the process entry runs, and
// nothing here needs a constructor.
static SfxState theState;

SfxState &sfx() { return theState; }
