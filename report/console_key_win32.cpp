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
constexpr WORD kModifiersAndLocks[] = {
    VK_SHIFT, VK_CONTROL, VK_MENU, VK_LSHIFT, VK_RSHIFT,  VK_LCONTROL, VK_RCONTROL,
    VK_LMENU, VK_RMENU,   VK_LWIN, VK_RWIN,   VK_CAPITAL, VK_NUMLOCK,  VK_SCROLL,
};

bool IsModifierOrLock(WORD vk) {
  for (WORD m : kModifiersAndLocks)
    if (m == vk) return true;
  return false;
}

struct VirtualKey {
  WORD vk;
  Key key;
};

// The keys that give no character, by their virtual key; F1 to F12 by number.
constexpr VirtualKey kVirtualKeys[] = {
    {VK_UP, Key::kUp},         {VK_DOWN, Key::kDown},     {VK_LEFT, Key::kLeft},
    {VK_RIGHT, Key::kRight},   {VK_HOME, Key::kHome},     {VK_END, Key::kEnd},
    {VK_PRIOR, Key::kPageUp},  {VK_NEXT, Key::kPageDown}, {VK_INSERT, Key::kInsert},
    {VK_DELETE, Key::kDelete}, {VK_CLEAR, Key::kCenter},  {VK_TAB, Key::kTab},
};

Key KeyOf(WORD vk) {
  if (vk >= VK_F1 && vk <= VK_F12) return FunctionKey(vk - VK_F1 + 1);
  for (const VirtualKey& k : kVirtualKeys)
    if (k.vk == vk) return k.key;
  return Key::kUnknown;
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
