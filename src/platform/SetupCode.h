#pragma once

// Marks set-up code (run once per entry, block, model or key) in the files
// a size-optimised build compiles for speed: the compiler optimises it for
// size and lays the paths that lead to it out of the hot ones.
#define SETUP_CODE __attribute__((cold))
