/*
 * Adds the clean-join and join-all items in two places: after a separator at the end of the
 * window's system menu, where only the check mark changes later, and in a popup that is built
 * fresh for each WM_CONTEXTMENU and then destroyed.
 */
#include "ui/win32/clean_join_menu.h"

#include <windowsx.h>

#include <string>

#include "merge/win32_text.h"
#include "ui/clean_join_choice.h"

namespace segjoin {
namespace {

UINT CheckFlag(bool checked) { return checked ? MF_CHECKED : MF_UNCHECKED; }

}  // namespace

bool AddCleanJoinToSystemMenu(HWND window, bool checked) {
  HMENU menu = GetSystemMenu(window, FALSE);
  if (menu == nullptr) return false;
  const std::wstring text = Widen(kCleanJoinItemText);
  const std::wstring all = Widen(kJoinAllItemText);
  // Stops at the first append that fails and returns false.
  return AppendMenuW(menu, MF_SEPARATOR, 0, nullptr) &&
         AppendMenuW(menu, MF_STRING | CheckFlag(checked), kCleanJoinCommand,
                     text.c_str()) &&
         AppendMenuW(menu, MF_STRING, kJoinAllCommand, all.c_str());
}

void CheckCleanJoinInSystemMenu(HWND window, bool checked) {
  CheckMenuItem(GetSystemMenu(window, FALSE), kCleanJoinCommand,
                MF_BYCOMMAND | CheckFlag(checked));
}

UINT CommandFromContextMenu(HWND window, LPARAM lparam, bool checked,
                            bool& shown) {
  shown = false;
  POINT point = {GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
  // WM_CONTEXTMENU carries (-1, -1) when opened from the keyboard; the menu then opens 8 pixels
  // inside the focused child's corner, or the window's.
  if (point.x == -1 && point.y == -1) {
    // Shift+F10 or the Menu key: by the focused control.
    RECT rect;
    HWND focus = GetFocus();
    GetWindowRect(focus != nullptr && IsChild(window, focus) ? focus : window,
                  &rect);
    point = {rect.left + 8, rect.top + 8};
  } else if (DefWindowProcW(window, WM_NCHITTEST, 0, lparam) != HTCLIENT) {
    return 0;  // the title bar's own menu, say
  }
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr) return 0;
  const std::wstring text = Widen(kCleanJoinItemText);
  const std::wstring all = Widen(kJoinAllItemText);
  UINT chosen = 0;
  if (AppendMenuW(menu, MF_STRING | CheckFlag(checked), kCleanJoinCommand,
                  text.c_str()) &&
      AppendMenuW(menu, MF_STRING, kJoinAllCommand, all.c_str())) {
    shown = true;
    // TPM_RETURNCMD returns the chosen command instead of posting WM_COMMAND; dismissing gives 0.
    chosen =
        static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON,
                                         point.x, point.y, 0, window, nullptr));
  }
  DestroyMenu(menu);
  return chosen;
}

}  // namespace segjoin
