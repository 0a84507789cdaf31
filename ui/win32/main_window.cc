// clang-format off
// windows.h must come before the other Windows headers.
#include "ui/win32/main_window.h"
#include <commctrl.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "merge/all_recordings_job.h"
#include "merge/disk_file_system.h"
#include "merge/platform.h"
#include "merge/series_finder.h"
#include "merge/win32_text.h"
#include "ui/clean_join_choice.h"
#include "ui/fatal_error.h"
#include "ui/win32/clean_join_menu.h"
#include "ui/win32/live_region.h"
#include "ui/win32/named_field.h"

namespace segjoin {
namespace {

constexpr wchar_t kWindowClassName[] = L"SegjoinMainWindow";
constexpr UINT_PTR kEditSubclassId = 1;

// Requests a job's thread sends to the window's thread. A handled request
// returns 1; 0 means the window no longer serves anybody.
constexpr UINT kSetStatusMessage = WM_APP + 2;  // lparam: const wstring*
// Posted by a job's thread as its last act.
constexpr UINT kJobEndedMessage = WM_APP + 3;

constexpr UINT_PTR kAnnouncementTimerId = 1;

// The name screen readers give the window, whose title stays empty.
constexpr wchar_t kAccessibleWindowName[] = L"segjoin";

HFONT DefaultGuiFont() {
  return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

// A fixed frame: no WS_THICKFRAME, and no maximise box to grow it either.
constexpr DWORD kWindowStyle =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr DWORD kWindowExtendedStyle = WS_EX_APPWINDOW;

// The DPI the system's fonts and metrics are made for.
int SystemDpi() {
  HDC dc = GetDC(nullptr);
  const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 0;
  if (dc) ReleaseDC(nullptr, dc);
  return dpi > 0 ? dpi : 96;
}

// Functions of Windows 10 (1607 on), looked up where the program runs.
template <typename Function>
Function* User32Function(const char* name) {
  return reinterpret_cast<Function*>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

// The DPI of the monitor the window is on; the system's before Windows 10.
int WindowDpi(HWND window) {
  static auto* const get_dpi =
      User32Function<UINT WINAPI(HWND)>("GetDpiForWindow");
  const int dpi = get_dpi ? static_cast<int>(get_dpi(window)) : 0;
  return dpi > 0 ? dpi : SystemDpi();
}

// The window's outer rectangle around `client` at `dpi`: the title bar and
// frame grow with the DPI too.
void AdjustForDpi(RECT& client, int dpi) {
  static auto* const adjust =
      User32Function<BOOL WINAPI(RECT*, DWORD, BOOL, DWORD, UINT)>(
          "AdjustWindowRectExForDpi");
  if (adjust == nullptr ||
      !adjust(&client, kWindowStyle, FALSE, kWindowExtendedStyle,
              static_cast<UINT>(dpi)))
    AdjustWindowRectEx(&client, kWindowStyle, FALSE, kWindowExtendedStyle);
}

// The default GUI font made for `dpi`: the stock object is made for the
// system's DPI, which the window's monitor may not have.
HFONT CreateGuiFont(int dpi) {
  LOGFONTW font{};
  if (GetObjectW(DefaultGuiFont(), sizeof(font), &font) == 0) return nullptr;
  font.lfHeight = MulDiv(font.lfHeight, dpi, SystemDpi());
  return CreateFontIndirectW(&font);
}

// The height of one text line in `font`, in pixels.
int FontLineHeight(HFONT font) {
  HDC dc = GetDC(nullptr);
  if (dc == nullptr) return 0;
  HGDIOBJ old_font = SelectObject(dc, font);
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  SelectObject(dc, old_font);
  ReleaseDC(nullptr, dc);
  return metrics.tmHeight;
}

// The layout's factor for `font`: its line height over that of the
// reference, the default GUI font at 96 DPI.
LayoutScale ScaleFor(HFONT font) {
  HFONT reference = CreateGuiFont(96);
  const LayoutScale scale{FontLineHeight(font),
                          reference ? FontLineHeight(reference) : 0};
  if (reference) DeleteObject(reference);
  if (scale.font_size <= 0 || scale.reference_size <= 0) return {};
  return scale;
}

bool KeyIsDown(int virtual_key) { return GetKeyState(virtual_key) < 0; }

// The height of one text line in the control's font.
int LineHeight(HWND control) {
  HFONT font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
  return FontLineHeight(font ? font : DefaultGuiFont());
}

// Shrinks the edit box's client area to one line, centred in the box. The
// bands above and below become frame: the edit control then neither draws
// text there nor puts the caret there when they are clicked.
void CentreClientAreaVertically(HWND edit, RECT& client,
                                const RECT& window_rect) {
  const int line_height = LineHeight(edit);
  const int box_height = window_rect.bottom - window_rect.top;
  if (line_height <= 0 || line_height >= client.bottom - client.top) return;
  const LONG top = window_rect.top + (box_height - line_height) / 2;
  client.top = std::max(client.top, top);
  client.bottom = std::min<LONG>(client.bottom, client.top + line_height);
}

// Paints the bands around the shrunken client area in the box's background
// colour, inside the border the default frame painting drew.
void PaintBands(HWND edit) {
  HDC dc = GetWindowDC(edit);
  if (dc == nullptr) return;
  RECT window_rect;
  GetWindowRect(edit, &window_rect);
  RECT client;
  GetClientRect(edit, &client);
  MapWindowPoints(edit, nullptr, reinterpret_cast<POINT*>(&client), 2);
  OffsetRect(&client, -window_rect.left, -window_rect.top);
  RECT inside = {0, 0, window_rect.right - window_rect.left,
                 window_rect.bottom - window_rect.top};
  InflateRect(&inside, -GetSystemMetrics(SM_CXEDGE),
              -GetSystemMetrics(SM_CYEDGE));
  ExcludeClipRect(dc, client.left, client.top, client.right, client.bottom);
  HBRUSH background = reinterpret_cast<HBRUSH>(SendMessageW(
      GetParent(edit), WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(dc),
      reinterpret_cast<LPARAM>(edit)));
  FillRect(dc, &inside,
           background ? background
                      : static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  ReleaseDC(edit, dc);
}

// A screen reader asks for the box's accessible object, to be told its
// caption as the box's name.
LRESULT AnswerAccessibleObjectRequest(HWND edit, WPARAM wparam, LPARAM lparam,
                                      const ControlLayout& layout) {
  const ControlLayout* caption = CaptionOf(layout);
  if (static_cast<LONG>(lparam) != OBJID_CLIENT || caption == nullptr) return 0;
  LRESULT result = 0;
  RunOrDieOnOutOfMemory([&] {
    result =
        NamedAccessibleObject(edit, wparam, OBJID_CLIENT, Widen(caption->text));
  });
  return result;
}

// `layout_data` is the box's entry in the layout table.
LRESULT CALLBACK EditSubclassProcedure(HWND edit, UINT message, WPARAM wparam,
                                       LPARAM lparam, UINT_PTR,
                                       DWORD_PTR layout_data) {
  const ControlLayout& layout =
      *reinterpret_cast<const ControlLayout*>(layout_data);
  switch (message) {
    case WM_CHAR:
      // Only typed characters are filtered; a paste arrives as WM_PASTE.
      if (layout.kind == ControlKind::kDigitsEdit &&
          !AcceptedInStartNumberField(static_cast<char32_t>(wparam)))
        return 0;
      break;
    case WM_GETOBJECT:
      if (const LRESULT object =
              AnswerAccessibleObjectRequest(edit, wparam, lparam, layout))
        return object;
      break;
    case WM_NCCALCSIZE: {
      // Either way lparam starts with the window's new rectangle, which the
      // default turns into the client rectangle.
      RECT& client = *reinterpret_cast<RECT*>(lparam);
      const RECT window_rect = client;
      const LRESULT result = DefSubclassProc(edit, message, wparam, lparam);
      CentreClientAreaVertically(edit, client, window_rect);
      return result;
    }
    case WM_NCPAINT: {
      const LRESULT result = DefSubclassProc(edit, message, wparam, lparam);
      PaintBands(edit);
      return result;
    }
    case WM_SETFONT: {
      const LRESULT result = DefSubclassProc(edit, message, wparam, lparam);
      // The line height changed with the font: lay the bands out anew.
      SetWindowPos(edit, nullptr, 0, 0, 0, 0,
                   SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER |
                       SWP_NOACTIVATE);
      return result;
    }
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK:
      // The bands are frame: a click there must not reach the edit control,
      // which might take it as a click on its text.
      return 0;
    case WM_NCHITTEST: {
      // The bands are part of the box, not of what lies behind it: clicks
      // there come to the box as clicks on its frame.
      const LRESULT hit = DefSubclassProc(edit, message, wparam, lparam);
      if (hit != HTNOWHERE && hit != HTTRANSPARENT) return hit;
      RECT box;
      GetWindowRect(edit, &box);
      const POINT point = {static_cast<short>(LOWORD(lparam)),
                           static_cast<short>(HIWORD(lparam))};
      return PtInRect(&box, point) ? HTBORDER : hit;
    }
    case WM_NCRBUTTONDOWN:
      return 0;
    case WM_NCRBUTTONUP:
      // A right click anywhere in the box opens the box's own menu, in the
      // bands as on the text line; the system would make none of a click
      // on the frame.
      SendMessageW(edit, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(edit),
                   lparam);
      return 0;
    case WM_NCDESTROY:
      RemoveWindowSubclass(edit, EditSubclassProcedure, kEditSubclassId);
      break;
  }
  return DefSubclassProc(edit, message, wparam, lparam);
}

struct ControlClass {
  const wchar_t* name;
  DWORD style;
  DWORD extended_style;
};

ControlClass ClassOf(ControlKind kind) {
  // One line. A caption wider than its label's box reaches into the edit
  // box beside it, which lies below the label: clipped to its siblings, the
  // box leaves that corner to the caption instead of painting over it.
  constexpr DWORD kEditStyle =
      WS_TABSTOP | WS_CLIPSIBLINGS | ES_CENTER | ES_AUTOHSCROLL;
  switch (kind) {
    case ControlKind::kLabel:
      // SS_CENTERIMAGE puts the one line in the vertical middle.
      return {L"STATIC", SS_LEFT | SS_CENTERIMAGE | SS_NOPREFIX, 0};
    case ControlKind::kEdit:
    case ControlKind::kDigitsEdit:
      return {L"EDIT", kEditStyle, WS_EX_CLIENTEDGE};
    case ControlKind::kPushButton:
      return {
          L"BUTTON",
          WS_TABSTOP | BS_PUSHBUTTON | BS_MULTILINE | BS_CENTER | BS_VCENTER,
          0};
  }
  return {L"STATIC", 0, 0};
}

[[noreturn]] void WaitForProcessEnd() {
  for (;;) Sleep(INFINITE);
}

}  // namespace

bool MainWindow::Create() {
  const int icon_size = GetSystemMetrics(SM_CXICON);
  const int small_icon_size = GetSystemMetrics(SM_CXSMICON);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = &MainWindow::WindowProcedure;
  window_class.hInstance = instance_;
  window_class.hIcon =
      static_cast<HICON>(LoadImageW(instance_, L"DEFAULT_ICON", IMAGE_ICON,
                                    icon_size, icon_size, LR_DEFAULTCOLOR));
  window_class.hIconSm = static_cast<HICON>(
      LoadImageW(instance_, L"DEFAULT_ICON", IMAGE_ICON, small_icon_size,
                 small_icon_size, LR_DEFAULTCOLOR));
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window_class.lpszClassName = kWindowClassName;
  if (RegisterClassExW(&window_class) == 0) return false;

  // Sized and placed once its DPI is known.
  if (CreateWindowExW(kWindowExtendedStyle, kWindowClassName, L"", kWindowStyle,
                      0, 0, kWindowOuterWidth, kWindowOuterHeight, nullptr,
                      nullptr, instance_, this) == nullptr)
    return false;
  // Set on the window too, so that WM_GETICON answers with them.
  SendMessageW(window_, WM_SETICON, ICON_BIG,
               reinterpret_cast<LPARAM>(window_class.hIcon));
  SendMessageW(window_, WM_SETICON, ICON_SMALL,
               reinterpret_cast<LPARAM>(window_class.hIconSm));
  for (const ControlLayout& layout : kMainWindowControls)
    if (!CreateControl(layout)) return false;
  LayOut(WindowDpi(window_));
  // Integer division, as the layout is defined; the primary display only.
  const SIZE size = OuterSize(WindowDpi(window_));
  SetWindowPos(window_, nullptr, (GetSystemMetrics(SM_CXSCREEN) - size.cx) / 2,
               (GetSystemMetrics(SM_CYSCREEN) - size.cy) / 2, size.cx, size.cy,
               SWP_NOZORDER | SWP_NOACTIVATE);
  // Screen readers without it still hear of each text by its event.
  MarkAsLiveRegion(GetDlgItem(window_, kStatusFieldId));
  clean_join_ = LoadCleanJoinChoice();
  return AddCleanJoinToSystemMenu(window_, clean_join_);
}

void MainWindow::LayOut(int dpi) {
  HFONT font = CreateGuiFont(dpi);
  // Set on every control before the old font goes.
  for (const ControlLayout& layout : kMainWindowControls)
    SendMessageW(GetDlgItem(window_, layout.id), WM_SETFONT,
                 reinterpret_cast<WPARAM>(font ? font : DefaultGuiFont()),
                 FALSE);
  if (font_ != nullptr) DeleteObject(font_);
  font_ = font;
  scale_ = ScaleFor(font ? font : DefaultGuiFont());
  for (const ControlLayout& layout : kMainWindowControls) {
    const PixelRect rect = ScaledRect(layout, scale_);
    SetWindowPos(GetDlgItem(window_, layout.id), nullptr, rect.left, rect.top,
                 rect.width, rect.height, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  InvalidateRect(window_, nullptr, TRUE);
}

SIZE MainWindow::OuterSize(int dpi) const {
  // The table's outer size, scaled, unless the frame at this DPI needs more
  // to leave the client area its scaled size.
  RECT rect = {0, 0, Scaled(kClientWidth, scale_),
               Scaled(kClientHeight, scale_)};
  AdjustForDpi(rect, dpi);
  return {
      std::max<LONG>(Scaled(kWindowOuterWidth, scale_), rect.right - rect.left),
      std::max<LONG>(Scaled(kWindowOuterHeight, scale_),
                     rect.bottom - rect.top)};
}

bool MainWindow::CreateControl(const ControlLayout& layout) {
  const ControlClass control_class = ClassOf(layout.kind);
  HWND control = CreateWindowExW(
      control_class.extended_style, control_class.name,
      Widen(layout.text).c_str(), WS_CHILD | control_class.style, layout.left,
      layout.top, layout.width, layout.height, window_,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(layout.id)), instance_,
      nullptr);
  if (control == nullptr) return false;
  if (layout.kind == ControlKind::kEdit ||
      layout.kind == ControlKind::kDigitsEdit) {
    // The entry lives in the static layout table, as long as the box.
    if (!SetWindowSubclass(control, EditSubclassProcedure, kEditSubclassId,
                           reinterpret_cast<DWORD_PTR>(&layout)))
      return false;
    // The system's maximum rather than the default 32767 characters.
    SendMessageW(control, EM_SETLIMITTEXT, 0, 0);
  }
  // The font, which the edit boxes' bands follow, comes with the layout.
  return true;
}

void MainWindow::Show() {
  for (const ControlLayout& layout : kMainWindowControls)
    ShowWindow(GetDlgItem(window_, layout.id), SW_SHOW);
  // The first ShowWindow of a process may be overridden by the show state it
  // was started with (say, minimised); the second is taken as asked.
  ShowWindow(window_, SW_SHOWNORMAL);
  ShowWindow(window_, SW_SHOWNORMAL);
  SetForegroundWindow(window_);
}

LRESULT CALLBACK MainWindow::WindowProcedure(HWND window, UINT message,
                                             WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<MainWindow*>(
        reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    self->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self =
      reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  // An exception must not cross the system's frames: running out of memory
  // here ends the program through the fatal error path instead.
  // The lambda holds one reference, so that wrapping it allocates nothing
  // for each message.
  struct Call {
    MainWindow* self;
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
    LRESULT result;
  } call{self, message, wparam, lparam, 0};
  RunOrDieOnOutOfMemory([&call] {
    call.result =
        call.self->HandleMessage(call.message, call.wparam, call.lparam);
  });
  return call.result;
}

LRESULT MainWindow::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_ACTIVATE:
      OnActivate(wparam);
      return 0;
    case WM_COMMAND:
      if (LOWORD(wparam) == kStartButtonId && HIWORD(wparam) == BN_CLICKED) {
        OnStartClicked();
        return 0;
      }
      break;
    case WM_SYSCOMMAND:
      if (IsCleanJoinCommand(wparam)) {
        ToggleCleanJoin();
        return 0;
      }
      if (IsJoinAllCommand(wparam)) {
        StartJob(/*all_recordings=*/true);
        return 0;
      }
      break;
    case WM_CONTEXTMENU: {
      bool shown = false;
      const UINT command =
          CommandFromContextMenu(window_, lparam, clean_join_, shown);
      if (command == kCleanJoinCommand) ToggleCleanJoin();
      if (command == kJoinAllCommand) StartJob(/*all_recordings=*/true);
      if (shown) return 0;
      break;
    }
    case WM_CTLCOLOREDIT: {
      HDC dc = reinterpret_cast<HDC>(wparam);
      SetTextColor(dc, RGB(0, 0, 0));
      SetBkColor(dc, RGB(255, 255, 255));
      return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
    }
    case WM_CTLCOLORSTATIC: {
      // The labels draw their text straight onto the window's background.
      HDC dc = reinterpret_cast<HDC>(wparam);
      SetTextColor(dc, RGB(0, 0, 0));
      SetBkMode(dc, TRANSPARENT);
      return reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH));
    }
    case kSetStatusMessage:
      if (closing_) return 0;
      ShowStatus(*reinterpret_cast<const std::wstring*>(lparam));
      return 1;
    case kJobEndedMessage:
      OnJobEnded();
      return 0;
    case WM_TIMER:
      if (wparam != kAnnouncementTimerId) break;
      KillTimer(window_, kAnnouncementTimerId);
      PaceAnnouncement();
      return 0;
    case WM_GETOBJECT:
      // The window and its client area are named for screen readers,
      // though the title is empty.
      if (static_cast<LONG>(lparam) == OBJID_WINDOW ||
          static_cast<LONG>(lparam) == OBJID_CLIENT) {
        if (const LRESULT object = NamedAccessibleObject(
                window_, wparam, static_cast<LONG>(lparam),
                kAccessibleWindowName))
          return object;
      }
      break;
    case WM_DPICHANGED: {
      // Moved to a monitor of another DPI: the font and the layout follow,
      // in the rectangle Windows suggests there.
      LayOut(HIWORD(wparam));
      const RECT& suggested = *reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window_, nullptr, suggested.left, suggested.top,
                   suggested.right - suggested.left,
                   suggested.bottom - suggested.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_CLOSE:
      closing_ = true;
      DestroyWindow(window_);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(window_, message, wparam, lparam);
}

void MainWindow::ShowStatus(const std::wstring& text) {
  HWND field = GetDlgItem(window_, kStatusFieldId);
  SetWindowTextW(field, text.c_str());
  // A text too long for the box shows the end that matters: a progress
  // text its segment's number, every other text its verdict. The caret
  // goes there and the box scrolls to show it.
  const LPARAM shown =
      StatusShowsItsEnd(Narrow(text)) ? static_cast<LPARAM>(text.size()) : 0;
  SendMessageW(field, EM_SETSEL, static_cast<WPARAM>(shown), shown);
  SendMessageW(field, EM_SCROLLCARET, 0, 0);
  if (announcements_.TakeText(AnnouncementPace::Clock::now()))
    AnnounceLiveRegionChange(field);
  else
    PaceAnnouncement();
}

void MainWindow::PaceAnnouncement() {
  const auto now = AnnouncementPace::Clock::now();
  if (announcements_.ReachDue(now)) {
    // The event carries no text: readers fetch the field's, which stays
    // until the next announcement at the earliest.
    AnnounceLiveRegionChange(GetDlgItem(window_, kStatusFieldId));
    return;
  }
  const std::optional<AnnouncementPace::Clock::time_point> due =
      announcements_.Due();
  if (!due) return;
  const auto wait =
      std::chrono::ceil<std::chrono::milliseconds>(*due - now).count();
  SetTimer(window_, kAnnouncementTimerId,
           static_cast<UINT>(std::max<long long>(wait, 1)), nullptr);
}

void MainWindow::OnJobEnded() {
  job_running_ = false;
  KillTimer(window_, kAnnouncementTimerId);
  // The job's last text is told as soon as the one before has been heard.
  if (announcements_.EndJob(AnnouncementPace::Clock::now()))
    AnnounceLiveRegionChange(GetDlgItem(window_, kStatusFieldId));
  else
    PaceAnnouncement();
}

void MainWindow::OnActivate(WPARAM wparam) {
  if (LOWORD(wparam) == WA_INACTIVE) {
    focus_before_deactivation_ = GetFocus();
    return;
  }
  if (HIWORD(wparam)) return;  // activated while minimised
  HWND focus = activated_before_ ? focus_before_deactivation_ : nullptr;
  if (focus == nullptr || !IsChild(window_, focus))
    focus = GetDlgItem(window_, kStartButtonId);
  activated_before_ = true;
  SetFocus(focus);
}

bool MainWindow::HandleKeyMessage(const MSG& message) {
  if (message.message != WM_KEYDOWN ||
      (message.hwnd != window_ && !IsChild(window_, message.hwnd)))
    return false;
  const bool control = KeyIsDown(VK_CONTROL);
  const bool shift = KeyIsDown(VK_SHIFT);
  switch (message.wParam) {
    case VK_TAB:
      if (control) return false;
      MoveFocus(shift);
      return true;
    case VK_ESCAPE:
      // Alt+Esc arrives as WM_SYSKEYDOWN and is left to the system.
      if (control || shift) return false;
      SendMessageW(window_, WM_CLOSE, 0, 0);
      return true;
    case VK_RETURN:
      // Enter means nothing here, not even a beep from an edit box.
      return true;
  }
  return false;
}

void MainWindow::MoveFocus(bool backwards) {
  const int count = static_cast<int>(kTabOrder.size());
  const int focused = GetDlgCtrlID(GetFocus());
  int position = backwards ? 0 : count - 1;  // from outside the cycle
  for (int i = 0; i < count; ++i)
    if (kTabOrder[i] == focused) position = i;
  position = (position + (backwards ? count - 1 : 1)) % count;
  SetFocus(GetDlgItem(window_, kTabOrder[position]));
}

void MainWindow::ToggleCleanJoin() {
  clean_join_ = !clean_join_;
  // Where it cannot be stored, the choice holds until the program ends.
  StoreCleanJoinChoice(clean_join_);
  CheckCleanJoinInSystemMenu(window_, clean_join_);
}

void MainWindow::OnStartClicked() {
  if (job_running_) return;  // one job at a time
  // The first file's name typed whole would join some other part of its
  // recording over the output.
  if (SeriesOfNumberInPrefix(RealFileSystem(), run_directory_,
                             FieldText(kPrefixFieldId))) {
    ShowStatus(Widen(kNumberInPrefixText));
    return;
  }
  StartJob(/*all_recordings=*/false);
}

void MainWindow::StartJob(bool all_recordings) {
  if (job_running_.exchange(true)) return;  // one job at a time
  // The fields and the choice of this moment, read here on the window's
  // thread: the job never reaches back into them.
  job_inputs_ = {FieldText(kPrefixFieldId), FieldText(kStartNumberFieldId)};
  job_clean_join_ = clean_join_;
  job_all_recordings_ = all_recordings;
  // The default stack size; the handle is not needed, the thread ends with
  // its job.
  HANDLE thread =
      CreateThread(nullptr, 0, &MainWindow::RunJob, this, 0, nullptr);
  if (thread == nullptr) {
    job_running_ = false;  // the next click may try again
    ShowStatus(Widen(kJobNotStartedText));
    return;
  }
  announcements_.StartJob();
  KillTimer(window_, kAnnouncementTimerId);
  CloseHandle(thread);
}

DWORD WINAPI MainWindow::RunJob(void* window) {
  auto* self = static_cast<MainWindow*>(window);
  RunOrDieOnOutOfMemory([self] {
    if (self->job_all_recordings_) {
      AllRecordingsJob job(*self, self->run_directory_, RealFileSystem());
      if (self->job_clean_join_) job.UseCleanJoin({}, nullptr);
      job.Run();
      return;
    }
    MergeJob job(self->job_inputs_, *self, self->run_directory_,
                 RealFileSystem());
    // What the clean join leaves out is not shown: the status field holds
    // one text.
    if (self->job_clean_join_) job.UseCleanJoin({}, nullptr);
    job.Run();
  });
  // The window lets the next click start a job once it has this.
  PostMessageW(self->window_, kJobEndedMessage, 0, 0);
  return 0;
}

std::string MainWindow::FieldText(ControlId id) const {
  HWND field = GetDlgItem(window_, id);
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(field)) + 1,
                    L'\0');
  const int length =
      GetWindowTextW(field, text.data(), static_cast<int>(text.size()));
  text.resize(static_cast<size_t>(std::max(length, 0)));
  return Narrow(text);
}

void MainWindow::SetStatusText(const std::string& text) {
  const std::wstring wide = Widen(text);
  if (SendMessageW(window_, kSetStatusMessage, 0,
                   reinterpret_cast<LPARAM>(&wide)) == 0)
    WaitForProcessEnd();
}

}  // namespace segjoin
