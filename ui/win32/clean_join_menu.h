// The clean join's menu item in the Win32 window, and below it the item that
// joins every recording of the folder: the last items of the system menu,
// after a separator, and the only items of the client area's context menu.
#ifndef SEGJOIN_UI_WIN32_CLEAN_JOIN_MENU_H_
#define SEGJOIN_UI_WIN32_CLEAN_JOIN_MENU_H_

#include <windows.h>

namespace segjoin {

// The item's command. The system keeps the low four bits of system menu
// commands for itself.
inline constexpr UINT kCleanJoinCommand = 0x0010;

inline constexpr UINT kJoinAllCommand = 0x0020;

// Whether a WM_SYSCOMMAND is the item's.
constexpr bool IsCleanJoinCommand(WPARAM wparam) {
  return (wparam & 0xFFF0) == kCleanJoinCommand;
}
constexpr bool IsJoinAllCommand(WPARAM wparam) {
  return (wparam & 0xFFF0) == kJoinAllCommand;
}

// Adds both items to `window`'s system menu; false if they could not be
// added.
bool AddCleanJoinToSystemMenu(HWND window, bool checked);

// Checks or unchecks the system menu's item.
void CheckCleanJoinInSystemMenu(HWND window, bool checked);

// Serves WM_CONTEXTMENU (`lparam` as it came): shows the context menu where
// the mouse was, or at the focused control for the keyboard, and returns
// the command chosen (kCleanJoinCommand, kJoinAllCommand), or 0. A click
// outside the client area shows nothing: `shown` is then false and the
// system's own handling applies.
UINT CommandFromContextMenu(HWND window, LPARAM lparam, bool checked,
                            bool& shown);

}  // namespace segjoin

#endif  // SEGJOIN_UI_WIN32_CLEAN_JOIN_MENU_H_
