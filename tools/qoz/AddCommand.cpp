/*
 * Runs the add command. It scans the arguments after the command word, turning switches into
 * PackOptions and collecting positional arguments, with the archive name first and the inputs
 * after it. If a password switch has no text after it, the command asks for the password on the
 * terminal. It then calls packArchive and prints the report. Cancellation and progress go through
 * shell(), and the password buffer is wiped after parsing fails and after packing. Exit codes are
 * 0, 1 when there are warnings, 2 for a usage error or failure, and 255 when the run is
 * interrupted.
 */
#include "tools/qoz/AddCommand.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crypt/Sha1.h"
#include "pack/Packer.h"
#include "pack/SourceTree.h"
#include "platform/ShellCallbacks.h"
#include "shell/console/ConsoleShell.h"

namespace {

void addUsage(FILE *out) {
  fputs("usage: qoz a [switches] <archive> <file or folder>...\n"
        "\n"
        "  -m0..-m5       stored, then faster to smaller (default -m3)\n"
        "  -s             solid: one compressed stream across all files\n"
        "  -r             recurse into subfolders\n"
        "  -p[<password>] encrypt file data (asks when no password follows)\n"
        "  -hp[<password>] encrypt file data and headers (names too)\n"
        "  -k             with -p/-hp: a salt (key) of its own for each file; without it all files\n"
        "                 share one, and files that begin alike begin with alike cipher blocks\n"
        "  -v<size>[k|m|g] split into volumes name.part1.qoz, name.part2.qoz, ...\n"
        "  -z<file>       take the archive comment (installer script) from <file>\n"
        "  -f             replace an existing archive\n",
        out);
}

// The prompt goes to stderr and is flushed before the read, so it is visible while input is
// awaited even when stdout is buffered or redirected.
bool readSecretLine(const char *prompt, char *buffer, size_t size) {
  fputs(prompt, stderr);
  fflush(stderr);
  return ConsoleShell::readTerminalLine(buffer, size, false);
}

// Asks for the password twice; false when the answers differ or are empty.
bool askNewPassword(char *password, size_t size) {
  // 128 bytes, matching the 127-byte limit plus terminator that runAddCommand enforces for
  // options.password.
  char again[128];
  // Short-circuit order: the second prompt only appears if the first read worked, and an empty
  // first answer is refused even when both answers match.
  bool ok = readSecretLine("Password: ", password, size) && readSecretLine("Again: ", again, sizeof(again)) &&
            password[0] != 0 && strcmp(password, again) == 0;
  // The confirmation copy is always wiped. The password is wiped only on failure, so the caller
  // keeps a good one.
  wipeMemory(again, sizeof(again));
  if (!ok)
    wipeMemory(password, size);
  return ok;
}

// "-v" sizes: a decimal number with an optional k, m or g (powers of 1024).
bool parseVolumeSize(const char *text, uint64_t &size) {
  // Must start with a digit, so "" and "k" alone are refused.
  if (*text < '0' || *text > '9')
    return false;
  uint64_t v = 0;
  while (*text >= '0' && *text <= '9') {
    // Refuses once v exceeds 2^50, which keeps the next v * 10 + digit inside 64 bits.
    if (v > (uint64_t(1) << 50))
      return false;
    v = v * 10 + uint64_t(*text++ - '0');
  }
  // Example: "10m" gives v = 10, then 10 << 20 = 10485760 bytes.
  char unit = *text;
  if (unit == 'k' || unit == 'K')
    v <<= 10;
  else if (unit == 'm' || unit == 'M')
    v <<= 20;
  else if (unit == 'g' || unit == 'G')
    v <<= 30;
  else if (unit != 0)
    return false;
  // At most one unit letter may follow the digits: "10mb" fails because text[1] is 'b'.
  if (unit != 0 && text[1] != 0)
    return false;
  size = v;
  return true;
}

} // namespace

// When written is non-null it receives the names of the files written; otherwise they are printed
// one per line.
int runAddCommand(int argc, char **argv, const wchar16 *const *wideArgv, std::vector<std::string> *written) {
  PackOptions options;
  // Ctrl+C reaches the console face as a cancel request; the writer then
  // stops and removes what it wrote.
  options.cancelled = []() { return shell().cancelRequested(); };
  // reportProgress takes the total before the amount done, the reverse of this lambda's
  // parameters.
  options.progress = [](uint64_t done, uint64_t total) { shell().reportProgress(total, done, 0, 0); };
  std::vector<std::string> positional;
  bool switchesDone = false, askPassword = false;
  int status = 0;
  // The UTF-8 form of argument i: paths are UTF-8 inside the writer.
  auto argText = [&](int i, const char *narrow) -> std::string {
    if (wideArgv && wideArgv[i]) {
      size_t n = wideLength(wideArgv[i]);
      std::u16string w(wideArgv[i], wideArgv[i] + n);
      return utf16ToUtf8(w).substr(size_t(narrow - argv[i]));
    }
    return std::string(narrow);
  };
  // Index 2 skips the program and the command word. The loop also stops at the first argument that
  // sets a non-zero status.
  for (int i = 2; i < argc && status == 0; i++) {
    const char *a = argv[i];
    // After "--", arguments starting with '-' are taken as names.
    if (!switchesDone && strcmp(a, "--") == 0) {
      switchesDone = true;
    } else if (!switchesDone && a[0] == '-' && a[1] != 0) {
      if (strcmp(a, "-h") == 0) {
        addUsage(stdout);
        return 0;
      } else if (a[1] == 'm' && a[2] >= '0' && a[2] <= '5' && a[3] == 0) {
        options.level = a[2] - '0';
      } else if (strcmp(a, "-s") == 0) {
        options.solid = true;
      } else if (strcmp(a, "-r") == 0) {
        options.recurse = true;
      } else if (strcmp(a, "-f") == 0) {
        options.overwrite = true;
      } else if (strcmp(a, "-k") == 0) {
        options.saltPerEntry = true;
      } else if (a[1] == 'p' || (a[1] == 'h' && a[2] == 'p')) {
        const char *pw = a[1] == 'p' ? a + 2 : a + 3;
        // Once set by -hp, header encryption stays on even if a later -p appears. The last
        // password text given wins.
        options.encryptHeaders = options.encryptHeaders || a[1] == 'h';
        if (strlen(pw) >= sizeof(options.password)) {
          fprintf(stderr, "qoz: the password is too long (at most 127 bytes)\n");
          status = 2;
        } else if (pw[0] == 0) {
          askPassword = true;
        } else {
          memcpy(options.password, pw, strlen(pw) + 1);
        }
        // The command line's copy is not needed any more.
        wipeMemory(const_cast<char *>(pw), strlen(pw));
      } else if (a[1] == 'v') {
        // "-v" with no number fails to parse, and sizes under 64 bytes are refused as well.
        if (!parseVolumeSize(a + 2, options.volumeSize) || options.volumeSize < 64) {
          fprintf(stderr, "qoz: bad volume size \"%s\" (at least 64 bytes; k, m, g multiply by 1024)\n", a + 2);
          status = 2;
        }
      } else if (a[1] == 'z' && a[2] != 0) {
        // A bare "-z" has a[2] == 0 and is reported as an unknown switch.
        options.commentFile = argText(i, a + 2);
      } else {
        fprintf(stderr, "qoz: unknown switch \"%s\"\n", a);
        status = 2;
      }
    } else {
      // The archive name keeps its narrow form; inputs take the UTF-8 form from argText.
      positional.push_back(positional.empty() ? std::string(a) : argText(i, a));
    }
  }
  // Needs the archive name plus at least one input.
  if (status == 0 && positional.size() < 2) {
    addUsage(stderr);
    status = 2;
  }
  // The prompt only appears if no later switch supplied the password text.
  if (status == 0 && askPassword && options.password[0] == 0 &&
      !askNewPassword(options.password, sizeof(options.password))) {
    // A cancel during the prompt is told apart from a mismatch and gives 255.
    if (shell().cancelRequested()) {
      fprintf(stderr, "qoz: interrupted; no archive written\n");
      status = 255;
    } else {
      fprintf(stderr, "qoz: no password (or the two entries differ)\n");
      status = 2;
    }
  }
  if (status != 0) {
    wipeMemory(options.password, sizeof(options.password));
    return status;
  }
  std::vector<std::string> inputs(positional.begin() + 1, positional.end());
  PackReport report;
  bool ok = packArchive(positional[0], inputs, options, report);
  wipeMemory(options.password, sizeof(options.password));
  // Ends the progress display before the warnings and the summary are printed.
  shell().finishRun();
  for (const std::string &w : report.warnings)
    fprintf(stderr, "qoz: warning: %s\n", w.c_str());
  if (!ok) {
    fprintf(stderr, "qoz: %s; no archive written\n", report.error.c_str());
    // An interrupted pack gives 255; any other failure gives 2.
    return shell().cancelRequested() ? 255 : 2;
  }
  printf("%llu %s, %llu %s: %llu bytes packed into %llu\n", (unsigned long long)report.files,
         report.files == 1 ? "file" : "files", (unsigned long long)report.folders,
         report.folders == 1 ? "folder" : "folders", (unsigned long long)report.unpackedBytes,
         (unsigned long long)report.packedBytes);
  if (written)
    *written = report.written;
  else
    for (const std::string &name : report.written)
      printf("  %s\n", name.c_str());
  // A hint, not a warning: leaving subfolders out is what the switches ask.
  if (report.foldersLeftOut > 0) {
    // Flushes the summary first, so the hint on stderr appears after it on a shared terminal.
    fflush(stdout);
    fprintf(stderr, "qoz: %llu %s left out (-r takes them in)\n", (unsigned long long)report.foldersLeftOut,
            report.foldersLeftOut == 1 ? "subfolder" : "subfolders");
  }
  // Warnings alone still give exit code 1.
  return report.warnings.empty() ? 0 : 1;
}
