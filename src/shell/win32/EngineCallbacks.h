#pragma once

// Attaches the GUI face to the engine's callback interface.
void installEngineCallbacks();
// Called by the engine's fatal exit after all files are closed: the start
// dialog shows "Close" and stays until the user has read the log.
void finishOnFatalExit();
