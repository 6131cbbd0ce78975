#pragma once
#include <cstdio>
#include <string>

// Files written beside their final name and moved into place when complete.
// In a folder that others can write to, a name known in advance could be
// taken first by a link to some other file; so the temporary name holds
// random letters, the file is created only when that name is free (never
// through a link), and only its owner may read it until it is complete.

// Creates "<finalName>.<random>.tmp" that way, open for reading and
// writing; null (errno set) when it cannot be made. `tempName` gets the name.
FILE *createTempBeside(const std::string &finalName, std::string &tempName);

// Makes the folder "<finalName>.<random>.tmp", open to its owner only
// (POSIX) and never one that was there before; false (errno set) when it
// cannot be made. `folderName` gets the name.
bool createTempFolderBeside(const std::string &finalName, std::string &folderName);

// Removes an empty folder made by createTempFolderBeside.
bool removeTempFolder(const std::string &folderName);

// Gives the open temporary file the mode a new file of the user gets:
// 0666, or 0777 for a program, under the umask (nothing on Windows).
// Before the rename, so the final name never shows other permissions.
bool giveNewFileMode(FILE *file, bool program);

// Puts `from` in the place of `to` in one step, replacing a file there.
bool replaceFile(const std::string &from, const std::string &to);
