/*
 * Gives the tests throwaway folders under /tmp, whole-file reads and writes, a guard that changes
 * the working folder and later changes back, and RecordingShell. RecordingShell registers itself
 * as the engine's ShellCallbacks for its lifetime. It logs every announcement, message and prompt
 * in public vectors and counters, and answers password and replace prompts from values the test
 * sets beforehand.
 */
#pragma once
// Shared helpers for the tests: temporary folders, whole-file I/O and a
// face that records what the engine tells it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ErrorReporter.h"
#include "platform/ShellCallbacks.h"
#include "platform/Text.h"

inline std::string makeTempDir() {
  // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array. A failure
  // gives an empty string.
  char tmpl[] = "/tmp/qoztest.XXXXXX";
  char *dir = mkdtemp(tmpl);
  return dir ? std::string(dir) : std::string();
}

inline void removeTree(const std::string &path) {
  // Only folders made by makeTempDir are removed, so an empty or stray path never reaches rm -rf.
  if (path.rfind("/tmp/qoztest.", 0) != 0)
    return;
  // Write permission is restored first so that read-only folders left by a test can still be
  // emptied.
  std::string cmd = "chmod -R u+w '" + path + "' 2>/dev/null; rm -rf '" + path + "'";
  int rc = std::system(cmd.c_str());
  (void)rc;
}

inline void writeFile(const std::string &path, const std::vector<uint8_t> &data) {
  // The file is truncated and written in binary mode. A failed open or write is not reported.
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
}

inline void writeFile(const std::string &path, const std::string &data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
}

// Returns false only when the file cannot be opened.
inline bool readFile(const std::string &path, std::string &out) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  std::stringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

inline bool pathExists(const std::string &path) {
  struct stat st;
  // lstat does not follow links, so a dangling link counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

inline std::string dataPath(const std::string &name) { return std::string(QOZ_TEST_DATA) + "/" + name; }

// Changes into a folder for the lifetime of the object.
class ScopedChdir {
public:
  explicit ScopedChdir(const std::string &dir) {
    // If getcwd fails, saved_ stays empty and the destructor leaves the folder as it is. A failed
    // chdir aborts rather than letting a test run in the wrong folder.
    if (!getcwd(saved_, sizeof(saved_)))
      saved_[0] = 0;
    if (chdir(dir.c_str()) != 0)
      std::abort();
  }
  ~ScopedChdir() {
    if (saved_[0] && chdir(saved_) != 0)
      std::abort();
  }

private:
  char saved_[4096];
};

// A face that records messages and answers prompts from a script.
class RecordingShell : public ShellCallbacks {
public:
  // Callbacks reach this object only between construction and destruction. The destructor clears
  // the registration so that no stale pointer is left.
  RecordingShell() { setShell(this); }
  ~RecordingShell() { setShell(nullptr); }

  void announceEntry(const char *text) override { announced.push_back(text); }
  void showMessage(const char *text, bool isError, bool) override {
    (isError ? errorsShown : infoShown).push_back(text);
  }
  bool askPassword(const char *, char *password, size_t size) override {
    passwordAsked++;
    // An empty password_ declines the prompt. Otherwise the password is copied, cut to fit size.
    if (password_.empty())
      return false;
    copyTerminated(password, password_.c_str(), size);
    return true;
  }
  ReplaceAnswer askReplace(const char *name, uint64_t, uint64_t, uint64_t, uint64_t, char *newName,
                           size_t newNameSize) override {
    replaceAsked.push_back(name);
    // Answers are used up in order, and No is given once they run out. Each Rename answer also
    // uses up the next renameTo entry, so renameTo needs one entry per Rename.
    if (replaceAnswers.empty())
      return ReplaceAnswer::No;
    ReplaceAnswer a = replaceAnswers.front();
    replaceAnswers.erase(replaceAnswers.begin());
    if (a == ReplaceAnswer::Rename) {
      copyTerminated(newName, renameTo.front().c_str(), newNameSize);
      renameTo.erase(renameTo.begin());
    }
    return a;
  }
  bool askNextVolume(char *, size_t) override {
    nextVolumeAsked++;
    // Every request for another volume is declined.
    return false;
  }

  std::string allErrors() const {
    std::string s;
    // Each error ends with a newline, so a message can be searched for in the joined text.
    for (const std::string &e : errorsShown)
      s += e + "\n";
    return s;
  }

  std::vector<std::string> announced, errorsShown, infoShown, replaceAsked;
  std::vector<ReplaceAnswer> replaceAnswers;
  std::vector<std::string> renameTo;
  std::string password_;
  int passwordAsked = 0;
  int nextVolumeAsked = 0;
};
