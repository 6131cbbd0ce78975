#pragma once
#include <cstdint>

#include "platform/Text.h"

// The character that separates path components on this system.
#ifdef _WIN32
constexpr char pathSeparator = '\\';
#else
constexpr char pathSeparator = '/';
#endif

// A point in time as local time fields; year 0 means unset.
struct TimeRecord {
  uint32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  uint32_t remainder = 0; // below one second, in 100-ns units

  void clear() { year = 0; }
  bool isSet() const { return year != 0; }
  void fromDos(uint32_t dosTime);
  uint32_t toDos() const;
  // System stamps: 100-ns ticks since 1601-01-01, UTC.
  void fromSystemTime(uint64_t stamp);
  uint64_t toSystemTime() const;
};

constexpr uint32_t invalidAttributes = 0xFFFFFFFFu;
constexpr uint32_t attrReadOnly = 0x01;
constexpr uint32_t attrDirectory = 0x10;
constexpr uint32_t attrArchive = 0x20;

bool fileExists(const char *name, const wchar16 *wideName);
uint32_t getAttributes(const char *name, const wchar16 *wideName);
inline bool isDirectoryAttr(uint32_t attr) { return attr != invalidAttributes && (attr & attrDirectory) != 0; }
// Windows attributes; on POSIX read-only maps to the write bits.
bool setFileAttributes(const char *name, const wchar16 *wideName, uint32_t attributes);
inline bool clearAttributes(const char *name, const wchar16 *wideName) { return setFileAttributes(name, wideName, 0); }

// While `confined` is set, relative names given to File::create, makeDir,
// deleteFile, getAttributes, setFileAttributes and setDirTimes never lead
// out of the current folder: a link already there (to a folder elsewhere)
// is not followed and the operation fails instead (POSIX; nothing on
// Windows). The extraction runs confined to its destination.
void confineToCurrentFolder(bool confined);

// 0 made; 2 a parent folder is missing; 1 any other failure.
int makeDir(const char *name, const wchar16 *wideName, uint32_t attributes);
// Makes the folders of `path` from the outermost inwards; with parentsOnly
// the last component is left alone. Returns makeDir's result for the whole
// path, or 0 when it was not attempted.
int createPath(const char *path, const wchar16 *widePath, bool parentsOnly);
// Sets a folder's times; absent (null) or unset records are left alone.
void setDirTimes(const char *name, const wchar16 *wideName, const TimeRecord *modification,
                 const TimeRecord *creation, const TimeRecord *access);
