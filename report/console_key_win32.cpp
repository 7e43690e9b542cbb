// ReadKeyPress on Windows: CONIN$ in console mode 0.

#include <windows.h>

#include <cstdlib>

#include "report/console_codes.h"
#include "report/console_key.h"

namespace {

HANDLE console = INVALID_HANDLE_VALUE;
bool tried_console = false;
bool mode_zero = false;
DWORD saved_mode;

bool OpenConsole() {
  if (!tried_console) {
    tried_console = true;
    console = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  }
  return console != INVALID_HANDLE_VALUE;
}

// Pressed alone these end no wait; every other key does, character or not.
bool IsModifierOrLock(WORD vk) {
  switch (vk) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LSHIFT:
    case VK_RSHIFT:
    case VK_LCONTROL:
    case VK_RCONTROL:
    case VK_LMENU:
    case VK_RMENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
      return true;
    default:
      return false;
  }
}

Key KeyOf(WORD vk) {
  if (vk >= VK_F1 && vk <= VK_F12) return FunctionKey(vk - VK_F1 + 1);
  switch (vk) {
    case VK_UP:
      return Key::kUp;
    case VK_DOWN:
      return Key::kDown;
    case VK_LEFT:
      return Key::kLeft;
    case VK_RIGHT:
      return Key::kRight;
    case VK_HOME:
      return Key::kHome;
    case VK_END:
      return Key::kEnd;
    case VK_PRIOR:
      return Key::kPageUp;
    case VK_NEXT:
      return Key::kPageDown;
    case VK_INSERT:
      return Key::kInsert;
    case VK_DELETE:
      return Key::kDelete;
    case VK_CLEAR:
      return Key::kCenter;
    case VK_TAB:
      return Key::kTab;
    default:
      return Key::kUnknown;
  }
}

unsigned ModifiersOf(DWORD state) {
  unsigned mods = 0;
  if (state & SHIFT_PRESSED) mods |= kShift;
  if (state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) mods |= kCtrl;
  if (state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) mods |= kAlt;
  return mods;
}

// Waits for a key press; -1 when the console cannot be read.
KeyPress NextKeyPress() {
  for (;;) {
    INPUT_RECORD record;
    DWORD n = 0;
    if (!ReadConsoleInputA(console, &record, 1, &n) || n != 1) return {-1, -1};
    if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) continue;
    const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
    auto c = static_cast<unsigned char>(key.uChar.AsciiChar);
    if (c != 0) return {c, -1};
    if (IsModifierOrLock(key.wVirtualKeyCode)) continue;
    return ExtendedKeyCode(KeyOf(key.wVirtualKeyCode), ModifiersOf(key.dwControlKeyState));
  }
}

void PutModeBack() { SetConsoleMode(console, saved_mode); }

// Ctrl-Break is a signal whatever the mode, and so is closing the window;
// they end the program as a key that ends it would: the mode back, status 0.
// This runs on a thread of the system's own, while the main thread may hold
// the lock of standard output in the middle of the listing, so the process
// ends at once rather than through ExitProcess, which could wait for it.
BOOL WINAPI OnControl(DWORD /*event*/) {
  PutModeBack();
  TerminateProcess(GetCurrentProcess(), 0);
  return TRUE;
}

// Mode 0: no line editing, no echo, and Ctrl-C is a key like any other. It
// stays on until the program ends, so that keys pressed between two waits
// are neither echoed nor signals.
bool EnterKeyMode() {
  if (mode_zero) return true;
  if (!GetConsoleMode(console, &saved_mode)) return false;
  mode_zero = true;
  std::atexit(PutModeBack);
  SetConsoleCtrlHandler(OnControl, TRUE);
  SetConsoleMode(console, 0);
  return true;
}

}  // namespace

KeyPress ReadKeyPress() {
  if (!OpenConsole() || !EnterKeyMode()) return {-1, -1};
  return NextKeyPress();
}
