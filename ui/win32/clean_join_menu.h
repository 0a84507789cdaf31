// The clean join's menu item in the Win32 window: the last item of the
// system menu, after a separator, and the only item of the client area's
// context menu.
#ifndef SEGJOIN_UI_WIN32_CLEAN_JOIN_MENU_H_
#define SEGJOIN_UI_WIN32_CLEAN_JOIN_MENU_H_

#include <windows.h>

namespace segjoin {

// The item's command. The system keeps the low four bits of system menu
// commands for itself.
inline constexpr UINT kCleanJoinCommand = 0x0010;

// Whether a WM_SYSCOMMAND is the item's.
constexpr bool IsCleanJoinCommand(WPARAM wparam) {
  return (wparam & 0xFFF0) == kCleanJoinCommand;
}

// Adds the item to `window`'s system menu; false if it could not be added.
bool AddCleanJoinToSystemMenu(HWND window, bool checked);

// Checks or unchecks the system menu's item.
void CheckCleanJoinInSystemMenu(HWND window, bool checked);

// Serves WM_CONTEXTMENU (`lparam` as it came): shows the context menu where
// the mouse was, or at the focused control for the keyboard, and returns
// whether the item was chosen. A click outside the client area shows
// nothing: `shown` is then false and the system's own handling applies.
bool CleanJoinChosenFromContextMenu(HWND window, LPARAM lparam, bool checked,
                                    bool& shown);

}  // namespace segjoin

#endif  // SEGJOIN_UI_WIN32_CLEAN_JOIN_MENU_H_
