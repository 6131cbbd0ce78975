#pragma once

class ConsoleShell;

// Prints the archive comment and one line per entry; returns the exit code.
int listArchive(const char *archiveName, ConsoleShell &face);
