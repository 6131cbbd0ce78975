// GUI test driver: starts a program and drives its windows from a small
// command script, one command per line. Prints "ok <step>" per passed step
// and "FAIL <step>: <why>" at the first failure, then exits 1.
//
//   driver.exe <script> [NAME=VALUE ...]
//
// A script token is a word or a "quoted string" (escapes \" \\ \n; any other
// backslash stays, so "dir\file" needs no doubling); a
// whole token ${NAME} or a part of one is replaced by the value given on
// the command line, after the escapes were read (so Windows paths can be
// passed as they are). "#" starts a comment line. Commands:
//
//   start <exe> [args=<tail>] [cwd=<folder>]   start a program (ends the last)
//   window <caption|*> [class=<name>] [timeout=<ms>]
//                           wait for a visible top-level window of the program
//   gone [timeout=<ms>]     wait until that window is closed or hidden
//   text <id> equals|contains|lacks <string> [timeout=<ms>]
//                           wait until a control's text matches; <id> is a
//                           number, "msg" (a message box's text) or "caption"
//   count <id> <string> <n> [timeout=<ms>]
//                           wait until the text holds <string> exactly n times
//   settext <id> <string>   set a control's text (edit, combo box)
//   click <id>              press an enabled button (WM_COMMAND to the window)
//   answer yes|no|ok|cancel press a message box button
//   enabled <id> yes|no     a control's enabled state
//   format <id> <string> error|normal
//                           the rich edit run holding <string>: bold and
//                           RGB(160,0,0), or neither bold nor coloured
//   rtl yes|no              the window's right-to-left layout style
//   remember <name>         keep the window's client size
//   scaled <name> <x%> <y%> the client size is the remembered one scaled (+-2 px)
//   nowindow <ms>           no visible window of the program for <ms> or until it ends
//   screenshot <name>       ask the runner for a screen shot ${SCREENS}\<name>.png
//   progress <id> [timeout=<ms>]
//                           wait until a progress bar stands strictly between
//                           the ends of its range (a run seen half done)
//   replace <file> <aside> <source>
//                           rename <file> to <aside>, then copy <source> to
//                           <file>, as someone who can write to the folder
//                           would swap a running installer; either may be
//                           refused, the step says which happened
//   pause                   suspend the program's main thread once it has
//                           painted (a click posted meanwhile waits)
//   resume                  let it go on
//   exit <code> [timeout=<ms>]  wait for the program's end and check its exit code
//
// Waits end after 30 s for windows, 20 s for texts and 60 s for the exit
// unless a step gives its own timeout.
#include <windows.h>
#include <commctrl.h>
#include <richedit.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

std::map<std::string, std::string> variables;
std::string stepName;

struct Target {
  PROCESS_INFORMATION process{};
  bool running = false;
  bool paused = false; // its main thread suspended by `pause`
  HWND window = nullptr;
} target;

std::map<std::string, SIZE> remembered;

// ---- text helpers ---------------------------------------------------------

std::wstring widen(const std::string &s) {
  if (s.empty())
    return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring w(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), &w[0], n);
  return w;
}

std::string narrow(const std::wstring &w) {
  if (w.empty())
    return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), &s[0], n, nullptr, nullptr);
  return s;
}

// Text as the script writes it: CR LF pairs become LF, long texts are cut.
std::string shown(std::string s, size_t limit = 400) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++)
    if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n'))
      out += s[i];
  if (out.size() > limit)
    out = out.substr(0, limit) + "...";
  return out;
}

std::string quoted(const std::string &s) {
  std::string out = "\"";
  for (char c : s)
    out += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : std::string(1, c);
  return out + "\"";
}

// ---- outcome --------------------------------------------------------------

std::string takeScreenshot(const std::string &folder, const std::string &name);

// Reports the failed step and ends the driver; with ${SCREENS} and ${CASE}
// given, the screen as it was goes to failed-<case>.png first.
[[noreturn]] void fail(const std::string &why) {
  printf("FAIL %s: %s\n", stepName.c_str(), why.c_str());
  fflush(stdout);
  static bool failing = false;
  if (!failing && variables.count("SCREENS") && variables.count("CASE")) {
    failing = true;
    takeScreenshot(variables["SCREENS"], "failed-" + variables["CASE"]);
  }
  if (target.running) {
    TerminateProcess(target.process.hProcess, 99);
    WaitForSingleObject(target.process.hProcess, 5000);
  }
  exit(1);
}

void pass() {
  printf("ok   %s\n", stepName.c_str());
  fflush(stdout);
}

// ---- the script -----------------------------------------------------------

std::string substitute(const std::string &token) {
  std::string out;
  for (size_t i = 0; i < token.size(); i++) {
    size_t close;
    if (token.compare(i, 2, "${") == 0 && (close = token.find('}', i)) != std::string::npos) {
      std::string name = token.substr(i + 2, close - i - 2);
      auto it = variables.find(name);
      if (it == variables.end())
        fail("no value for ${" + name + "} on the driver's command line");
      out += it->second;
      i = close;
    } else
      out += token[i];
  }
  return out;
}

// Splits one line into tokens; quoted tokens keep their blanks.
std::vector<std::string> tokenize(const std::string &line) {
  std::vector<std::string> tokens;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
      i++;
      continue;
    }
    std::string t;
    if (line[i] == '"') {
      for (i++; i < line.size() && line[i] != '"'; i++) {
        char next = i + 1 < line.size() ? line[i + 1] : 0;
        if (line[i] == '\\' && (next == 'n' || next == '"' || next == '\\')) {
          t += next == 'n' ? '\n' : next;
          i++;
        } else
          t += line[i]; // any other backslash stays as it is
      }
      i++;
    } else
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
        t += line[i++];
    tokens.push_back(substitute(t));
  }
  return tokens;
}

// The value of an optional "key=value" argument, or `fallback`.
std::string option(const std::vector<std::string> &args, const std::string &key, const std::string &fallback) {
  for (const std::string &a : args)
    if (a.compare(0, key.size() + 1, key + "=") == 0)
      return a.substr(key.size() + 1);
  return fallback;
}

DWORD timeoutOf(const std::vector<std::string> &args, DWORD fallback) {
  return DWORD(strtoul(option(args, "timeout", std::to_string(fallback)).c_str(), nullptr, 10));
}

// ---- the program and its windows -----------------------------------------

bool hasEnded(DWORD *code = nullptr) {
  if (!target.running)
    return true;
  if (WaitForSingleObject(target.process.hProcess, 0) != WAIT_OBJECT_0)
    return false;
  if (code)
    GetExitCodeProcess(target.process.hProcess, code);
  return true;
}

void failIfEnded() {
  DWORD code = 0;
  if (hasEnded(&code))
    fail("the program ended (exit code " + std::to_string(code) + ")");
}

// Waits up to `ms` for `done` to hold, polling; returns whether it did.
template <class Check> bool waitFor(DWORD ms, Check done) {
  DWORD start = GetTickCount();
  for (;;) {
    if (done())
      return true;
    if (GetTickCount() - start >= ms)
      return false;
    Sleep(40);
  }
}

std::string windowText(HWND w) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(w, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length))
    return {};
  std::wstring text(length + 1, L'\0');
  DWORD_PTR got = 0;
  if (!SendMessageTimeoutW(w, WM_GETTEXT, length + 1, LPARAM(&text[0]), SMTO_ABORTIFHUNG, 5000, &got))
    return {};
  text.resize(got);
  return narrow(text);
}

std::string className(HWND w) {
  wchar_t name[256] = {};
  GetClassNameW(w, name, 256);
  return narrow(name);
}

struct WindowQuery {
  std::string caption, windowClass;
  HWND found = nullptr;
  bool anyVisible = false;
};

BOOL CALLBACK matchWindow(HWND w, LPARAM param) {
  auto *q = reinterpret_cast<WindowQuery *>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  if (pid != target.process.dwProcessId || !IsWindowVisible(w))
    return TRUE;
  q->anyVisible = true;
  if ((q->caption == "*" || windowText(w) == q->caption) &&
      (q->windowClass.empty() || className(w) == q->windowClass)) {
    q->found = w;
    return FALSE;
  }
  return TRUE;
}

// The visible top-level windows of the program, as "caption" [class] lines.
std::string visibleWindows() {
  struct Lister {
    static BOOL CALLBACK add(HWND w, LPARAM param) {
      DWORD pid = 0;
      GetWindowThreadProcessId(w, &pid);
      if (pid == target.process.dwProcessId && IsWindowVisible(w))
        *reinterpret_cast<std::string *>(param) += " " + quoted(windowText(w)) + " [" + className(w) + "]";
      return TRUE;
    }
  };
  std::string list;
  EnumWindows(Lister::add, LPARAM(&list));
  return list.empty() ? " none" : list;
}

HWND control(const std::string &id) {
  if (!target.window)
    fail("no window was found before this step");
  if (id == "caption")
    return target.window;
  int number = id == "msg" ? 0xFFFF : atoi(id.c_str());
  HWND c = GetDlgItem(target.window, number);
  if (!c)
    fail("the window has no control " + id);
  return c;
}

// ---- remote memory for rich edit messages that carry pointers -------------

struct RemoteBuffer {
  void *at = nullptr;
  explicit RemoteBuffer(size_t size) {
    at = VirtualAllocEx(target.process.hProcess, nullptr, size, MEM_COMMIT, PAGE_READWRITE);
    if (!at)
      fail("cannot get memory in the program");
  }
  ~RemoteBuffer() { VirtualFreeEx(target.process.hProcess, at, 0, MEM_RELEASE); }
  void put(size_t offset, const void *data, size_t size) {
    WriteProcessMemory(target.process.hProcess, static_cast<char *>(at) + offset, data, size, nullptr);
  }
  void get(size_t offset, void *data, size_t size) {
    ReadProcessMemory(target.process.hProcess, static_cast<char *>(at) + offset, data, size, nullptr);
  }
  LPARAM address(size_t offset) const { return LPARAM(static_cast<char *>(at) + offset); }
};

LRESULT sendTo(HWND w, UINT message, WPARAM wp, LPARAM lp) {
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(w, message, wp, lp, SMTO_ABORTIFHUNG, 5000, &result))
    fail("the program does not answer window messages");
  return LRESULT(result);
}

// Selects the first run of `text` in a rich edit control; false if absent.
bool selectText(HWND edit, const std::string &text) {
  RemoteBuffer mem(8192);
  std::wstring wide = widen(text);
  FINDTEXTEXW find{};
  find.chrg.cpMin = 0;
  find.chrg.cpMax = -1;
  find.lpstrText = reinterpret_cast<LPCWSTR>(mem.address(1024));
  mem.put(1024, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
  mem.put(0, &find, sizeof find);
  LRESULT at = sendTo(edit, EM_FINDTEXTEXW, FR_DOWN, mem.address(0));
  if (at < 0) {
    // Controls of the first rich edit generation only know the narrow form.
    FINDTEXTEXA findA{};
    findA.chrg = find.chrg;
    findA.lpstrText = reinterpret_cast<LPCSTR>(mem.address(1024));
    mem.put(1024, text.c_str(), text.size() + 1);
    mem.put(0, &findA, sizeof findA);
    at = sendTo(edit, EM_FINDTEXTEX, FR_DOWN, mem.address(0));
    if (at < 0)
      return false;
    mem.get(0, &findA, sizeof findA);
    find.chrgText = findA.chrgText;
  } else
    mem.get(0, &find, sizeof find);
  mem.put(0, &find.chrgText, sizeof find.chrgText);
  sendTo(edit, EM_EXSETSEL, 0, mem.address(0));
  return true;
}

// The character format of the selection of a rich edit control.
CHARFORMATA selectionFormat(HWND edit) {
  RemoteBuffer mem(sizeof(CHARFORMATA));
  CHARFORMATA format{};
  format.cbSize = sizeof format;
  mem.put(0, &format, sizeof format);
  sendTo(edit, EM_GETCHARFORMAT, SCF_SELECTION, mem.address(0));
  mem.get(0, &format, sizeof format);
  return format;
}

// ---- commands -------------------------------------------------------------

void cmdStart(const std::vector<std::string> &a) {
  if (a.size() < 2)
    fail("start needs a program");
  if (!hasEnded())
    fail("the previous program is still running");
  std::wstring commandLine = L"\"" + widen(a[1]) + L"\"";
  std::string tail = option(a, "args", "");
  if (!tail.empty())
    commandLine += L" " + widen(tail);
  std::wstring cwd = widen(option(a, "cwd", ""));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  target = Target{};
  // Under wine, starting an image that a process which has just ended was
  // running now and then fails with ERROR_INTERNAL_ERROR while the server
  // is still tearing that process down. That is the test host's race, not
  // the program's, so a start is tried a few times before the step fails.
  DWORD error = 0;
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (attempt > 0)
      Sleep(300);
    if (CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                       cwd.empty() ? nullptr : cwd.c_str(), &si, &target.process)) {
      target.running = true;
      return;
    }
    error = GetLastError();
    if (error != ERROR_INTERNAL_ERROR)
      break;
  }
  fail("cannot start " + a[1] + " (error " + std::to_string(error) + ")");
}

void cmdWindow(const std::vector<std::string> &a) {
  if (a.size() < 2)
    fail("window needs a caption");
  WindowQuery q;
  q.caption = a[1];
  q.windowClass = option(a, "class", "");
  bool found = waitFor(timeoutOf(a, 30000), [&] {
    q.found = nullptr;
    EnumWindows(matchWindow, LPARAM(&q));
    return q.found != nullptr || hasEnded();
  });
  if (!found || !q.found) {
    DWORD code = 0;
    if (hasEnded(&code))
      fail("the program ended (exit code " + std::to_string(code) + ") without showing the window");
    fail("no such window; visible:" + visibleWindows());
  }
  target.window = q.found;
}

void cmdGone(const std::vector<std::string> &a) {
  HWND w = target.window;
  if (!waitFor(timeoutOf(a, 30000), [&] { return !IsWindow(w) || !IsWindowVisible(w); }))
    fail("the window is still shown");
}

void cmdText(const std::vector<std::string> &a) {
  if (a.size() < 4)
    fail("text needs an id, a test and a string");
  HWND c = control(a[1]);
  const std::string &how = a[2], &want = a[3];
  if (how != "equals" && how != "contains" && how != "lacks")
    fail("unknown test " + how);
  std::string got;
  bool ok = waitFor(timeoutOf(a, 20000), [&] {
    got = shown(windowText(c), std::string::npos);
    bool has = got.find(want) != std::string::npos;
    return how == "equals" ? got == want : how == "contains" ? has : !has;
  });
  if (!ok)
    fail("text is " + quoted(shown(got)));
}

size_t occurrences(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); !part.empty() && at != std::string::npos; at = text.find(part, at + part.size()))
    n++;
  return n;
}

void cmdCount(const std::vector<std::string> &a) {
  if (a.size() < 4)
    fail("count needs an id, a string and a number");
  HWND c = control(a[1]);
  size_t want = strtoul(a[3].c_str(), nullptr, 10), got = 0;
  std::string text;
  bool ok = waitFor(timeoutOf(a, 20000), [&] {
    text = shown(windowText(c), std::string::npos);
    got = occurrences(text, a[2]);
    return got == want;
  });
  if (!ok)
    fail("found " + std::to_string(got) + " times in " + quoted(shown(text)));
}

void cmdProgress(const std::vector<std::string> &a) {
  if (a.size() < 2)
    fail("progress needs an id");
  HWND bar = control(a[1]);
  LRESULT low = 0, high = 0, position = 0;
  bool seen = waitFor(timeoutOf(a, 20000), [&] {
    DWORD_PTR value = 0;
    if (SendMessageTimeoutW(bar, PBM_GETRANGE, TRUE, 0, SMTO_ABORTIFHUNG, 1000, &value))
      low = LRESULT(value);
    if (SendMessageTimeoutW(bar, PBM_GETRANGE, FALSE, 0, SMTO_ABORTIFHUNG, 1000, &value))
      high = LRESULT(value);
    if (SendMessageTimeoutW(bar, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 1000, &value))
      position = LRESULT(value);
    return position > low && position < high;
  });
  if (!seen)
    fail("the bar stood at " + std::to_string(position) + " of " + std::to_string(low) + ".." + std::to_string(high));
}

void cmdSetText(const std::vector<std::string> &a) {
  if (a.size() < 3)
    fail("settext needs an id and a string");
  HWND c = control(a[1]);
  std::wstring text = widen(a[2]);
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(c, WM_SETTEXT, 0, LPARAM(text.c_str()), SMTO_ABORTIFHUNG, 5000, &result))
    fail("the program does not answer window messages");
  if (shown(windowText(c), std::string::npos) != a[2])
    fail("the text did not change; it is " + quoted(shown(windowText(c))));
}

// Posted, not sent: a handler may run a whole extraction before it returns.
void pressButton(int id) {
  HWND button = GetDlgItem(target.window, id);
  if (!button)
    fail("the window has no button " + std::to_string(id));
  if (!IsWindowEnabled(button))
    fail("the button " + quoted(windowText(button)) + " is disabled");
  PostMessageW(target.window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), LPARAM(button));
}

void cmdClick(const std::vector<std::string> &a) {
  if (a.size() < 2)
    fail("click needs an id");
  failIfEnded();
  pressButton(atoi(a[1].c_str()));
}

void cmdAnswer(const std::vector<std::string> &a) {
  static const std::map<std::string, int> ids = {{"yes", IDYES}, {"no", IDNO}, {"ok", IDOK}, {"cancel", IDCANCEL}};
  auto it = a.size() > 1 ? ids.find(a[1]) : ids.end();
  if (it == ids.end())
    fail("answer needs yes, no, ok or cancel");
  if (className(target.window) != "#32770")
    fail("the window is not a dialog");
  pressButton(it->second);
}

void cmdEnabled(const std::vector<std::string> &a) {
  if (a.size() < 3)
    fail("enabled needs an id and yes or no");
  bool enabled = IsWindowEnabled(control(a[1])) != 0;
  if (enabled != (a[2] == "yes"))
    fail(std::string("the control is ") + (enabled ? "enabled" : "disabled"));
}

void cmdFormat(const std::vector<std::string> &a) {
  if (a.size() < 4 || (a[3] != "error" && a[3] != "normal"))
    fail("format needs an id, a string and error or normal");
  HWND edit = control(a[1]);
  // The user's selection comes back afterwards, so that screen shots do
  // not show the one made here.
  RemoteBuffer saved(sizeof(CHARRANGE));
  sendTo(edit, EM_EXGETSEL, 0, saved.address(0));
  if (!selectText(edit, a[2]))
    fail("the control does not hold " + quoted(a[2]) + "; it holds " + quoted(shown(windowText(edit))));
  CHARFORMATA f = selectionFormat(edit);
  sendTo(edit, EM_EXSETSEL, 0, saved.address(0));
  bool bold = (f.dwMask & CFM_BOLD) && (f.dwEffects & CFE_BOLD);
  bool autoColour = (f.dwEffects & CFE_AUTOCOLOR) != 0;
  char got[160];
  snprintf(got, sizeof got, "bold %s, %s colour RGB(%u,%u,%u)", bold ? "yes" : "no", autoColour ? "automatic" : "set",
           unsigned(GetRValue(f.crTextColor)), unsigned(GetGValue(f.crTextColor)), unsigned(GetBValue(f.crTextColor)));
  bool wanted = a[3] == "error" ? bold && !autoColour && f.crTextColor == RGB(160, 0, 0)
                                : !bold && (autoColour || f.crTextColor != RGB(160, 0, 0));
  if (!wanted)
    fail(std::string("the run has ") + got);
}

void cmdRtl(const std::vector<std::string> &a) {
  if (a.size() < 2 || !target.window)
    fail("rtl needs yes or no and a window");
  bool rtl = (GetWindowLongPtrW(target.window, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) != 0;
  if (rtl != (a[1] == "yes"))
    fail(std::string("the right-to-left layout style is ") + (rtl ? "set" : "not set"));
}

SIZE clientSize() {
  RECT r{};
  if (!target.window || !GetClientRect(target.window, &r))
    fail("no window to measure");
  return SIZE{r.right - r.left, r.bottom - r.top};
}

void cmdRemember(const std::vector<std::string> &a) {
  if (a.size() < 2)
    fail("remember needs a name");
  remembered[a[1]] = clientSize();
}

void cmdScaled(const std::vector<std::string> &a) {
  if (a.size() < 4 || !remembered.count(a[1]))
    fail("scaled needs a remembered name and two percentages");
  SIZE base = remembered[a[1]], now = clientSize();
  long wantX = base.cx * atol(a[2].c_str()) / 100, wantY = base.cy * atol(a[3].c_str()) / 100;
  if (labs(now.cx - wantX) > 2 || labs(now.cy - wantY) > 2)
    fail("client size " + std::to_string(now.cx) + "x" + std::to_string(now.cy) + ", wanted about " +
         std::to_string(wantX) + "x" + std::to_string(wantY) + " (from " + std::to_string(base.cx) + "x" +
         std::to_string(base.cy) + ")");
}

void cmdNoWindow(const std::vector<std::string> &a) {
  if (a.size() < 2)
    fail("nowindow needs a time");
  WindowQuery q;
  q.caption = "*";
  bool seen = waitFor(DWORD(atol(a[1].c_str())), [&] {
    EnumWindows(matchWindow, LPARAM(&q));
    return q.anyVisible || hasEnded();
  });
  if (seen && q.anyVisible)
    fail("a window was shown:" + visibleWindows());
}

// Asks the runner for a screen shot of the whole screen; returns what went
// wrong, or an empty text when the picture was written.
std::string takeScreenshot(const std::string &folder, const std::string &name) {
  std::wstring base = widen(folder + "\\" + name);
  std::wstring png = base + L".png", request = base + L".req";
  DeleteFileW(png.c_str());
  HANDLE f = CreateFileW(request.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE)
    return "cannot write the request " + narrow(request);
  CloseHandle(f);
  if (!waitFor(30000, [&] { return GetFileAttributesW(request.c_str()) == INVALID_FILE_ATTRIBUTES; }))
    return "nobody took the screen shot (is the runner's watcher running?)";
  if (GetFileAttributesW(png.c_str()) == INVALID_FILE_ATTRIBUTES)
    return "the screen shot was not written";
  return {};
}

void cmdScreenshot(const std::vector<std::string> &a) {
  if (a.size() < 2)
    fail("screenshot needs a name");
  std::string folder = substitute("${SCREENS}");
  // Let the program finish painting before the picture is taken (a paused
  // one finished when it was paused).
  if (target.window && !target.paused)
    sendTo(target.window, WM_NULL, 0, 0);
  Sleep(700);
  std::string problem = takeScreenshot(folder, a[1]);
  if (!problem.empty())
    fail(problem);
}

// pause: stops the started program's main thread where it is (after it has
// painted what it had to), so that a screenshot or a click lands at a known
// point of a run that would otherwise race the driver; resume lets it go on.
// Messages posted meanwhile (a click) wait in its queue.
void cmdPause(const std::vector<std::string> &) {
  failIfEnded();
  if (target.paused)
    fail("the program is paused already");
  if (target.window)
    sendTo(target.window, WM_NULL, 0, 0);
  if (SuspendThread(target.process.hThread) == DWORD(-1))
    fail("the program's thread could not be suspended");
  target.paused = true;
}

void cmdResume(const std::vector<std::string> &) {
  if (!target.paused)
    fail("the program is not paused");
  if (ResumeThread(target.process.hThread) == DWORD(-1))
    fail("the program's thread could not be resumed");
  target.paused = false;
}

void cmdExit(const std::vector<std::string> &a) {
  if (a.size() < 2)
    fail("exit needs a code");
  if (!target.running)
    fail("no program was started");
  if (WaitForSingleObject(target.process.hProcess, timeoutOf(a, 60000)) != WAIT_OBJECT_0)
    fail("the program is still running; visible:" + visibleWindows());
  DWORD code = 0;
  GetExitCodeProcess(target.process.hProcess, &code);
  if (code != strtoul(a[1].c_str(), nullptr, 10))
    fail("exit code " + std::to_string(code));
  target.running = false;
}

void cmdReplace(const std::vector<std::string> &a) {
  if (a.size() < 4)
    fail("replace needs a file, a name to move it to and a source");
  bool moved = MoveFileW(widen(a[1]).c_str(), widen(a[2]).c_str()) != 0;
  DWORD moveError = moved ? 0 : GetLastError();
  bool copied = CopyFileW(widen(a[3]).c_str(), widen(a[1]).c_str(), FALSE) != 0;
  DWORD copyError = copied ? 0 : GetLastError();
  printf("     renamed: %s, replaced: %s\n", moved ? "yes" : ("no, error " + std::to_string(moveError)).c_str(),
         copied ? "yes" : ("no, error " + std::to_string(copyError)).c_str());
}

using Command = void (*)(const std::vector<std::string> &);
const std::map<std::string, Command> commands = {
    {"start", cmdStart},     {"window", cmdWindow},   {"gone", cmdGone},       {"text", cmdText}, {"count", cmdCount},
    {"settext", cmdSetText}, {"click", cmdClick},     {"answer", cmdAnswer},   {"enabled", cmdEnabled},
    {"format", cmdFormat},   {"rtl", cmdRtl},         {"remember", cmdRemember}, {"scaled", cmdScaled},
    {"nowindow", cmdNoWindow}, {"screenshot", cmdScreenshot}, {"exit", cmdExit}, {"replace", cmdReplace}, {"progress", cmdProgress},
    {"pause", cmdPause},     {"resume", cmdResume},
};

std::string readScript(const std::wstring &path) {
  FILE *f = _wfopen(path.c_str(), L"rb");
  if (!f) {
    stepName = narrow(path);
    fail("cannot read the script");
  }
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0)
    text.append(buf, n);
  fclose(f);
  return text;
}

} // namespace

int main() {
  int argc = 0;
  LPWSTR *argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc < 2) {
    fprintf(stderr, "usage: driver <script> [NAME=VALUE ...]\n");
    return 2;
  }
  for (int i = 2; i < argc; i++) {
    std::string pair = narrow(argv[i]);
    size_t eq = pair.find('=');
    if (eq != std::string::npos)
      variables[pair.substr(0, eq)] = pair.substr(eq + 1);
  }
  std::string script = readScript(argv[1]);
  int lineNumber = 0;
  for (size_t at = 0; at < script.size();) {
    size_t end = script.find('\n', at);
    if (end == std::string::npos)
      end = script.size();
    std::string line = script.substr(at, end - at);
    at = end + 1;
    lineNumber++;
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#')
      continue;
    stepName = std::to_string(lineNumber) + ": " + line.substr(first);
    std::vector<std::string> args = tokenize(line);
    auto it = commands.find(args[0]);
    if (it == commands.end())
      fail("unknown command");
    it->second(args);
    pass();
  }
  if (target.running && !hasEnded()) {
    stepName = "end of script";
    fail("the program is still running; visible:" + visibleWindows());
  }
  return 0;
}
