// Drives segjoin.exe from outside, as a user would, and checks what it shows
// and writes. Runs under Wine (scripts/test-windows) or on Windows:
//   segjoin_window_test.exe [path\to\segjoin.exe]
// Without a path it uses the segjoin.exe beside itself. Prints one line per
// check and ends with "N passed, M failed"; exits 1 if any check failed.
// The window's pace is measured by window_bench.cc.
// clang-format off
// windows.h must come before the other Windows headers.
#include <windows.h>
#include <oleacc.h>
// clang-format on

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "merge/merge_job.h"
#include "merge/naming.h"
#include "merge/series_finder.h"
#include "merge/win32_text.h"
#include "ui/layout.h"
#include "ui/win32/testing/test_checks.h"
#include "ui/win32/testing/window_driver.h"

namespace segjoin {
namespace {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Checks that the program ends with exit code 0 within `timeout_ms`.
void ExpectCleanExit(const RunningProgram& program, std::string_view what,
                     int timeout_ms = 10 * kSecond) {
  const std::optional<DWORD> code = program.WaitForExit(timeout_ms);
  Expect(code == 0u, what,
         code ? "exit code " + std::to_string(*code) : "still running");
}

POINT CentreOf(HWND window) {
  RECT rect;
  GetWindowRect(window, &rect);
  return {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
}

// Clicks a mouse button (the left one unless told) at a point of the
// screen, through the system's input as a mouse would.
void ClickAt(POINT point, DWORD down = MOUSEEVENTF_LEFTDOWN,
             DWORD up = MOUSEEVENTF_LEFTUP) {
  const int width = GetSystemMetrics(SM_CXSCREEN);
  const int height = GetSystemMetrics(SM_CYSCREEN);
  INPUT inputs[3] = {};
  for (INPUT& input : inputs) {
    input.type = INPUT_MOUSE;
    input.mi.dx = (point.x * 65535 + width / 2) / (width - 1);
    input.mi.dy = (point.y * 65535 + height / 2) / (height - 1);
  }
  inputs[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  inputs[1].mi.dwFlags = down | MOUSEEVENTF_ABSOLUTE;
  inputs[2].mi.dwFlags = up | MOUSEEVENTF_ABSOLUTE;
  SendInput(3, inputs, sizeof(INPUT));
}

// The number in a segment file name of the test series, or -1 for any
// other name.
long long SegmentNumber(std::string_view name) {
  if (!name.starts_with(kPrefix) || !name.ends_with(kExtension)) return -1;
  return std::atoll(std::string(name.substr(kPrefix.size())).c_str());
}

// The segment number a progress text names, or -1 for any other text.
long long ProgressNumber(std::string_view text) {
  if (!text.starts_with(kProgressTextPrefix)) return -1;
  return SegmentNumber(text.substr(kProgressTextPrefix.size()));
}

std::string Joined(const std::vector<std::string>& texts) {
  std::string all;
  for (const std::string& text : texts)
    all += (all.empty() ? "" : " | ") + text;
  return all;
}

// ---- The checks ------------------------------------------------------------

void CheckWindowFrame(const RunningProgram& program) {
  HWND window = program.window();
  Expect(IsWindowVisible(window) && !IsIconic(window),
         "shown normal though started with a minimised show state");
  Expect(WaitFor([&] { return GetForegroundWindow() == window; }, 5 * kSecond),
         "the window is active");
  RECT rect;
  GetWindowRect(window, &rect);
  const int width = rect.right - rect.left, height = rect.bottom - rect.top;
  const int expected_left = (GetSystemMetrics(SM_CXSCREEN) - 380) / 2;
  const int expected_top = (GetSystemMetrics(SM_CYSCREEN) - 191) / 2;
  Expect(width == 380 && height == 191, "outer size 380 x 191",
         std::to_string(width) + " x " + std::to_string(height));
  Expect(rect.left == expected_left && rect.top == expected_top,
         "centred on the primary display",
         "at " + std::to_string(rect.left) + "," + std::to_string(rect.top) +
             ", expected " + std::to_string(expected_left) + "," +
             std::to_string(expected_top));
  Expect(GetWindowTextLengthW(window) == 0, "empty title");
  const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
  Expect((style & WS_CAPTION) == WS_CAPTION && (style & WS_SYSMENU) &&
             (style & WS_MINIMIZEBOX) && !(style & WS_MAXIMIZEBOX) &&
             !(style & WS_THICKFRAME),
         "fixed frame, minimise box, no maximise box");
}

void CheckIconResource(const std::wstring& program) {
  HMODULE module =
      LoadLibraryExW(program.c_str(), nullptr,
                     LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE);
  bool found = module != nullptr;
  for (int size : {16, 32})
    found = found && LoadImageW(module, L"DEFAULT_ICON", IMAGE_ICON, size, size,
                                0) != nullptr;
  Expect(found, "DEFAULT_ICON resource holds 16 and 32 pixel icons");
  if (module) FreeLibrary(module);
}

// Job threads take the process's default stack, which the program's header
// sets.
void CheckStackReserve(const std::wstring& program) {
  const std::optional<std::string> image = ReadFileBytes(program);
  std::optional<ULONGLONG> reserve;
  IMAGE_DOS_HEADER dos{};
  IMAGE_NT_HEADERS headers{};
  if (image && image->size() >= sizeof(dos)) {
    std::memcpy(&dos, image->data(), sizeof(dos));
    const size_t at = static_cast<size_t>(std::max<LONG>(dos.e_lfanew, 0));
    if (dos.e_magic == IMAGE_DOS_SIGNATURE &&
        image->size() >= at + sizeof(headers)) {
      std::memcpy(&headers, image->data() + at, sizeof(headers));
      if (headers.Signature == IMAGE_NT_SIGNATURE &&
          headers.OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR_MAGIC)
        reserve = headers.OptionalHeader.SizeOfStackReserve;
    }
  }
  Expect(reserve == 1u << 20, "threads reserve 1 MiB of stack",
         reserve ? std::to_string(*reserve) + " bytes"
                 : "no program header of this build's kind");
}

struct ExpectedClass {
  const wchar_t* name;
  LONG required_style;
  LONG forbidden_style;
  LONG required_extended_style;
};

ExpectedClass ExpectedClassOf(ControlKind kind) {
  switch (kind) {
    case ControlKind::kLabel:
      return {L"Static", SS_CENTERIMAGE, WS_TABSTOP | SS_CENTER | SS_RIGHT, 0};
    case ControlKind::kEdit:
    case ControlKind::kDigitsEdit:
      // Clipped to its siblings, so a caption reaching into the box shows.
      return {
          L"Edit", WS_TABSTOP | WS_CLIPSIBLINGS | ES_CENTER | ES_AUTOHSCROLL,
          ES_MULTILINE | ES_NOHIDESEL | ES_READONLY | WS_HSCROLL | WS_VSCROLL,
          WS_EX_CLIENTEDGE};
    case ControlKind::kPushButton:
      return {L"Button", WS_TABSTOP | BS_MULTILINE, BS_DEFPUSHBUTTON, 0};
  }
  return {};
}

int DefaultGuiFontLineHeight() {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return metrics.tmHeight;
}

void CheckControls(const RunningProgram& program) {
  HWND window = program.window();
  const int line_height = DefaultGuiFontLineHeight();
  for (const ControlLayout& layout : kMainWindowControls) {
    const std::string name = "control " + std::to_string(layout.id);
    HWND control = program.control(layout.id);
    if (!Expect(control != nullptr, name + " exists")) continue;
    RECT rect;
    GetWindowRect(control, &rect);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&rect), 2);
    Expect(rect.left == layout.left && rect.top == layout.top &&
               rect.right - rect.left == layout.width &&
               rect.bottom - rect.top == layout.height,
           name + " position and size",
           std::to_string(rect.left) + "," + std::to_string(rect.top) + " " +
               std::to_string(rect.right - rect.left) + "x" +
               std::to_string(rect.bottom - rect.top));
    const std::string text = WindowText(control);
    Expect(text == layout.text, name + " initial text " + Quoted(text));

    const ExpectedClass expected = ExpectedClassOf(layout.kind);
    wchar_t class_name[64] = {};
    GetClassNameW(control, class_name, 64);
    const LONG style = GetWindowLongW(control, GWL_STYLE);
    const LONG extended = GetWindowLongW(control, GWL_EXSTYLE);
    Expect(lstrcmpiW(class_name, expected.name) == 0 &&
               (style & expected.required_style) == expected.required_style &&
               (style & expected.forbidden_style) == 0 &&
               (extended & expected.required_extended_style) ==
                   expected.required_extended_style,
           name + " kind and style");
    if (layout.kind == ControlKind::kEdit ||
        layout.kind == ControlKind::kDigitsEdit) {
      // The text area is one line high, centred in the box; the rest is
      // frame.
      RECT client;
      GetClientRect(control, &client);
      POINT client_top_left = {0, 0};
      ClientToScreen(control, &client_top_left);
      RECT outer;
      GetWindowRect(control, &outer);
      const int offset = client_top_left.y - outer.top;
      Expect(client.bottom == line_height &&
                 offset == (layout.height - line_height) / 2,
             name + " text line centred in the box",
             "text area " + std::to_string(client.bottom) + " px at " +
                 std::to_string(offset) + ", line " +
                 std::to_string(line_height) + " px");
    }
  }

  std::vector<int> stacking;
  for (HWND child = GetWindow(window, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT))
    stacking.push_back(GetDlgCtrlID(child));
  std::vector<int> creation;
  for (const ControlLayout& layout : kMainWindowControls)
    creation.push_back(layout.id);
  Expect(stacking == creation, "stacking order is the creation order");
}

// The name a screen reader announces for `window`'s object `object_id`: its
// client area unless told.
std::string AccessibleName(HWND window, LONG object_id = OBJID_CLIENT) {
  IAccessible* object = nullptr;
  if (FAILED(AccessibleObjectFromWindow(window, static_cast<DWORD>(object_id),
                                        __uuidof(IAccessible),
                                        reinterpret_cast<void**>(&object))) ||
      object == nullptr)
    return "<no accessible object>";
  VARIANT self{};
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  BSTR name = nullptr;
  const HRESULT outcome = object->get_accName(self, &name);
  object->Release();
  if (FAILED(outcome) || name == nullptr) return "<no name>";
  std::string text = Narrow(std::wstring_view(name, SysStringLen(name)));
  SysFreeString(name);
  return text;
}

void CheckAccessibleNames(const RunningProgram& program) {
  const struct {
    ControlId field;
    std::string_view caption;
  } cases[] = {
      {kStartNumberFieldId, "序号起始"},
      {kPrefixFieldId, "固定前缀"},
      // The control before it in the stacking order is the prefix field.
      {kStatusFieldId, "处理结果"},
  };
  for (const auto& field : cases) {
    const std::string name = AccessibleName(program.control(field.field));
    Expect(name == field.caption,
           "screen readers name field " + std::to_string(field.field) + " " +
               Quoted(std::string(field.caption)),
           Quoted(name));
  }
  // The window has no title, yet screen readers find it by name, as the
  // window itself and as its client area.
  Expect(GetWindowTextLengthW(program.window()) == 0, "the title is empty",
         Quoted(WindowText(program.window())));
  for (const auto& [object_id, what] :
       {std::pair{OBJID_WINDOW, "window"}, {OBJID_CLIENT, "client area"}}) {
    const std::string name = AccessibleName(program.window(), object_id);
    Expect(name == "segjoin",
           std::string("screen readers name the ") + what + " \"segjoin\"",
           Quoted(name));
  }
}

void CheckKeyboard(const RunningProgram& program) {
  HWND start = program.control(kStartButtonId);
  Expect(program.WaitForFocusOn(start), "focus on Start at first activation");

  const ControlId forward[] = {kStatusFieldId, kPrefixFieldId,
                               kStartNumberFieldId, kStartButtonId};
  bool in_order = true;
  for (ControlId id : forward) {
    PressKeys({VK_TAB});
    in_order = in_order && program.WaitForFocusOn(program.control(id));
  }
  Expect(in_order, "Tab: Start, status, prefix, start number, Start");
  in_order = true;
  for (auto id = std::rbegin(forward) + 1; id != std::rend(forward); ++id) {
    PressKeys({VK_SHIFT, VK_TAB});
    in_order = in_order && program.WaitForFocusOn(program.control(*id));
  }
  PressKeys({VK_SHIFT, VK_TAB});
  in_order = in_order && program.WaitForFocusOn(start);
  Expect(in_order, "Shift+Tab goes the other way");

  // Enter on the button and in a field: no job, no change.
  PressKeys({VK_RETURN});
  PressKeys({VK_TAB});
  program.WaitForFocusOn(program.control(kStatusFieldId));
  PressKeys({VK_RETURN});
  // Enter that does nothing shows nothing to wait for; a job it started
  // would show its text within this time.
  Sleep(500);
  Expect(program.Status().empty(), "Enter does nothing",
         "status " + Quoted(program.Status()));

  // Space on the focused button clicks it; this folder has no segments.
  PressKeys({VK_SHIFT, VK_TAB});
  program.WaitForFocusOn(start);
  PressKeys({VK_SPACE});
  Expect(
      WaitFor([&] { return program.Status() == kNoSegmentText; }, 10 * kSecond),
      "Space on Start starts a job", "status " + Quoted(program.Status()));
  SetText(program.control(kStatusFieldId), "");

  for (WORD modifier : {VK_SHIFT, VK_CONTROL}) {
    PressKeys({modifier, VK_ESCAPE});
    Expect(!program.WaitForExit(500).has_value(),
           "Esc with " + std::string(modifier == VK_SHIFT ? "Shift" : "Ctrl") +
               " does not close");
  }
}

struct PopupMenuSearch {
  DWORD process_id;
  HWND found;
};

BOOL CALLBACK TakeIfPopupMenu(HWND window, LPARAM lparam) {
  auto& search = *reinterpret_cast<PopupMenuSearch*>(lparam);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  wchar_t class_name[16] = {};
  GetClassNameW(window, class_name, 16);
  if (owner != search.process_id || !IsWindowVisible(window) ||
      std::wstring_view(class_name) != L"#32768")
    return TRUE;
  search.found = window;
  return FALSE;
}

// A visible popup menu of the process: the system menu or the context menu.
HWND PopupMenuOf(DWORD process_id) {
  PopupMenuSearch search{process_id, nullptr};
  EnumWindows(&TakeIfPopupMenu, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// A click on the band above an edit box's text line leaves the focus where
// it was; a click on the line itself gives the box the focus.
void CheckEditBands(const RunningProgram& program) {
  HWND start = program.control(kStartButtonId);
  HWND prefix = program.control(kPrefixFieldId);
  ClickAt(CentreOf(start));
  Expect(program.WaitForFocusOn(start), "a click on Start focuses it");
  RECT box;
  GetWindowRect(prefix, &box);
  ClickAt({(box.left + box.right) / 2, box.top + 4});
  // A click that leaves the focus alone shows nothing to wait for; one that
  // moved it would have done so within this time.
  Sleep(300);
  Expect(program.Focus() == start, "a click on a field's band takes no caret");
  ClickAt({(box.left + box.right) / 2, (box.top + box.bottom) / 2});
  Expect(program.WaitForFocusOn(prefix), "a click on the text line does");

  // A right click anywhere inside a field's box opens the field's menu: in
  // the bands above and below the text line as on the line.
  for (const ControlId id :
       {kPrefixFieldId, kStartNumberFieldId, kStatusFieldId}) {
    GetWindowRect(program.control(id), &box);
    const LONG middle = (box.left + box.right) / 2;
    const struct {
      const char* where;
      POINT point;
    } places[] = {{"the band above", {middle, box.top + 4}},
                  {"the text line", {middle, (box.top + box.bottom) / 2}},
                  {"the band below", {middle, box.bottom - 5}}};
    for (const auto& place : places) {
      ClickAt(place.point, MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP);
      const bool shown =
          WaitFor([&] { return PopupMenuOf(program.process_id()) != nullptr; },
                  5 * kSecond);
      Expect(shown, "a right click in " + std::string(place.where) +
                        " of field " + std::to_string(id) + " opens its menu");
      if (!shown) continue;
      PressKeys({VK_ESCAPE});
      WaitFor([&] { return PopupMenuOf(program.process_id()) == nullptr; },
              5 * kSecond);
    }
  }
}

void CheckTypingFilter(const RunningProgram& program) {
  HWND start_number = program.control(kStartNumberFieldId);
  TypeCharacters(start_number, L"a1B2 -x\uff11");
  Expect(WindowText(start_number) == "12-",
         "start number keeps typed digits and '-' only",
         Quoted(WindowText(start_number)));
  TypeCharacters(start_number, L"\b");
  Expect(WindowText(start_number) == "12", "Backspace passes the filter",
         Quoted(WindowText(start_number)));

  HWND status = program.control(kStatusFieldId);
  TypeCharacters(status, L"ab");
  Expect(WindowText(status) == "ab", "other fields take any character",
         Quoted(WindowText(status)));
  SetText(status, "");

  if (!OpenClipboard(nullptr)) {
    Expect(false, "clipboard for the paste checks");
    return;
  }
  EmptyClipboard();
  const wchar_t kPasted[] = L"abc";
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, sizeof(kPasted));
  std::memcpy(GlobalLock(memory), kPasted, sizeof(kPasted));
  GlobalUnlock(memory);
  SetClipboardData(CF_UNICODETEXT, memory);
  CloseClipboard();

  SendMessageW(start_number, WM_PASTE, 0, 0);
  Expect(WindowText(start_number) == "12abc", "a paste is not filtered",
         Quoted(WindowText(start_number)));
  TypeCharacters(start_number, L"\x16");  // Ctrl+V as typed
  Expect(WindowText(start_number) == "12abcabc",
         "Ctrl+V passes the filter and pastes",
         Quoted(WindowText(start_number)));
  SetText(start_number, "");
}

// ---- Scenarios -------------------------------------------------------------

void StartUpAndKeys(const std::wstring& program_path) {
  TestFolder folder(program_path, L"start");
  CheckIconResource(folder.program());
  CheckStackReserve(folder.program());
  RunningProgram program(folder);
  if (!Expect(program.window() != nullptr, "the window appears")) return;
  CheckWindowFrame(program);
  CheckControls(program);
  CheckAccessibleNames(program);
  CheckKeyboard(program);
  CheckTypingFilter(program);
  CheckEditBands(program);
  PressKeys({VK_ESCAPE});
  ExpectCleanExit(program, "Esc ends the program with exit code 0");
}

void SmallSeries(const std::wstring& program_path) {
  TestFolder folder(program_path, L"small");
  const std::string expected = folder.WriteSeries(1, 40, 20000);
  folder.WriteSeries(42, 43, 20000);  // past the gap: not part of the series
  RunningProgram program(folder);
  if (!Expect(program.window() != nullptr, "the window appears")) return;
  TypeCharacters(program.control(kStartNumberFieldId), L"1");
  program.ClickStart();
  std::vector<std::string> texts =
      program.StatusTextsUntil(kCompletedText, 60 * kSecond);
  if (!texts.empty() && texts.front().empty())  // before the first report
    texts.erase(texts.begin());
  bool progress_only = texts.size() >= 2;
  for (size_t i = 0; i + 1 < texts.size(); ++i)
    progress_only = progress_only && ProgressNumber(texts[i]) >= 1;
  Expect(progress_only && texts.back() == kCompletedText,
         "progress texts, then \"处理完成\"", Joined(texts));
  Expect(folder.Output() == expected, "output is the segments joined");

  SendMessageW(program.window(), WM_SYSCOMMAND, SC_CLOSE, 0);
  ExpectCleanExit(program, "Close from the system menu: exit code 0");
}

void LongSeries(const std::wstring& program_path) {
  TestFolder folder(program_path, L"long");
  // Past the chunk threshold, so the job runs a while and stages chunks.
  const size_t segment_size = 1 << 20;
  const std::string expected = folder.WriteSeries(1, 70, segment_size);
  RunningProgram program(folder);
  if (!Expect(program.window() != nullptr, "the window appears")) return;
  TypeCharacters(program.control(kStartNumberFieldId), L"1");

  program.ClickStart();
  // Further clicks while the job runs; a second job would start again at
  // segment 1 and write its texts after the first job has finished.
  const bool running = WaitFor(
      [&] { return ProgressNumber(program.Status()) >= 1; }, 30 * kSecond);
  program.ClickStart();
  program.ClickStart();
  std::vector<std::string> texts =
      program.StatusTextsUntil(kCompletedText, 120 * kSecond);
  // The window shows no job starts, and the right outcome is that nothing
  // more happens: a second job would show its first text within this time.
  Sleep(1500);
  texts.push_back(program.Status());
  long long last_number = 0;
  bool one_job = running && texts.size() >= 3;
  for (const std::string& text : texts) {
    const long long number = ProgressNumber(text);
    if (number >= 0) {
      one_job = one_job && number >= last_number;
      last_number = number;
    }
  }
  one_job = one_job && texts.back() == kCompletedText &&
            texts[texts.size() - 2] == kCompletedText;
  Expect(one_job, "clicks during a job start no second job", Joined(texts));
  // 51 segments make the first chunk: it holds more than the threshold.
  const std::optional<std::string> first_chunk =
      ReadFileBytes(JoinPath(folder.path(), ChunkFileName(1)));
  const std::optional<std::string> second_chunk =
      ReadFileBytes(JoinPath(folder.path(), ChunkFileName(2)));
  Expect(first_chunk && second_chunk &&
             first_chunk->size() == 51 * segment_size &&
             *first_chunk + *second_chunk == expected &&
             !FileExists(JoinPath(folder.path(), ChunkFileName(3))),
         "chunk files 1 and 2 hold the series");
  Expect(folder.Output() == expected, "output of a long series is whole");

  // The job is over: a click starts a new one.
  SetText(program.control(kStatusFieldId), "");
  program.ClickStart();
  Expect(!program.StatusTextsUntil(kCompletedText, 120 * kSecond).empty() &&
             program.Status() == kCompletedText,
         "a click after the job has ended starts another");

  // Esc while a job from segment 2 runs: the process ends at once, and the
  // earlier output (from segment 1) is left as it was.
  SetText(program.control(kStartNumberFieldId), "2");
  SetText(program.control(kStatusFieldId), "");
  program.ClickStart();
  WaitFor([&] { return ProgressNumber(program.Status()) >= 2; }, 30 * kSecond);
  PressKeys({VK_ESCAPE});
  ExpectCleanExit(program, "Esc during a job: exit code 0 within 5 s",
                  5 * kSecond);
  Expect(folder.Output() == expected,
         "the abandoned job left the earlier output whole");
  std::vector<std::string> unexpected;
  for (const std::string& name : folder.FileNames()) {
    const bool known = name == "segjoin.exe" || SegmentNumber(name) > 0 ||
                       name == kOutputFileName || name == ChunkFileName(1) ||
                       name == ChunkFileName(2);
    if (!known) unexpected.push_back(name);
  }
  Expect(unexpected.empty(), "and left no other file behind",
         Joined(unexpected));
}

// The live-region events the program under test raises for its status
// field as they arrive on this thread, with the field's text read then, as
// a screen reader reads it: the event carries none.
struct Announcement {
  ULONGLONG at_ms;
  std::string text;
};
HWND live_region_field = nullptr;
std::vector<Announcement> announcements;

void CALLBACK RecordLiveRegionEvent(HWINEVENTHOOK, DWORD, HWND window,
                                    LONG object, LONG child, DWORD, DWORD) {
  if (window == live_region_field && object == OBJID_CLIENT &&
      child == CHILDID_SELF)
    announcements.push_back({GetTickCount64(), WindowText(window)});
}

void DeliverWindowEvents() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
    DispatchMessageW(&message);
}

// Progress texts longer than the status field: each shows its end, where the
// segment number is. Screen readers are told the first text and the last,
// and in between at most one every 2 seconds.
void StatusOfALongPrefix(const std::wstring& program_path) {
  TestFolder folder(program_path, L"status");
  const std::string prefix = "录音-2023-05-20-18-46-01-第";
  // Many small segments keep the job going for some seconds: each costs a
  // request to the window, so the status is seen mid-job.
  const int count = 6000;
  folder.WriteSeries(1, count, 1000, prefix);
  // A few large segments hold one text up while they are copied, long
  // enough to be read whole however fast the small ones pass.
  for (const int large : {1000, 2500, 4000})
    folder.WriteSeries(large, large, 48 << 20, prefix);
  RunningProgram program(folder);
  if (!Expect(program.window() != nullptr, "the window appears")) return;
  HWND status = program.control(kStatusFieldId);
  SetText(program.control(kPrefixFieldId), prefix);
  SetText(program.control(kStartNumberFieldId), "1");
  constexpr DWORD kLiveRegionChanged = 0x8019;
  live_region_field = status;
  announcements.clear();
  HWINEVENTHOOK hook = SetWinEventHook(
      kLiveRegionChanged, kLiveRegionChanged, nullptr, &RecordLiveRegionEvent,
      program.process_id(), 0, WINEVENT_OUTOFCONTEXT);
  Expect(hook != nullptr, "live-region events can be followed");

  program.ClickStart();
  RECT client;
  GetClientRect(status, &client);
  std::vector<std::string> ends_hidden;
  int progress_seen = 0;
  bool wider = false;
  const bool done = WaitFor(
      [&] {
        DeliverWindowEvents();
        const std::string text = WindowText(status);
        if (!text.starts_with(kProgressTextPrefix))
          return text == kCompletedText;
        const std::wstring wide = Widen(text);
        const LRESULT selection = SendMessageW(status, EM_GETSEL, 0, 0);
        const LRESULT last = SendMessageW(
            status, EM_POSFROMCHAR, static_cast<WPARAM>(wide.size() - 1), 0);
        const LRESULT first = SendMessageW(status, EM_POSFROMCHAR, 0, 0);
        // Only what was read while the text stood still counts.
        if (WindowText(status) != text) return false;
        ++progress_seen;
        const auto end = static_cast<LRESULT>(wide.size());
        const short last_x = static_cast<short>(LOWORD(last));
        const short first_x = static_cast<short>(LOWORD(first));
        wider = wider || first_x < 0;
        // The first few tell enough.
        if ((selection != MAKELRESULT(end, end) || last_x < 0 ||
             last_x >= client.right) &&
            ends_hidden.size() < 3)
          ends_hidden.push_back(
              text + " (caret " + std::to_string(HIWORD(selection)) +
              ", last character at x " + std::to_string(last_x) + ")");
        return false;
      },
      120 * kSecond);
  Expect(done && progress_seen > 0 && wider,
         "progress texts wider than the status field were shown",
         std::to_string(progress_seen) + " seen");
  Expect(ends_hidden.empty(), "each shows its end", Joined(ends_hidden));
  // The last announcement may still be on its way; none comes after it.
  WaitFor(
      [&] {
        DeliverWindowEvents();
        return !announcements.empty() &&
               announcements.back().text == kCompletedText;
      },
      5 * kSecond);
  Sleep(2500);
  DeliverWindowEvents();
  if (hook) UnhookWinEvent(hook);
  std::vector<std::string> told;
  for (const Announcement& announcement : announcements)
    told.push_back(announcement.text);
  // A reader fetches the field's text as the event arrives: the text of
  // that moment, a later segment's already at the first.
  const std::string progress = std::string(kProgressTextPrefix) + prefix;
  std::vector<long long> numbers;
  for (size_t i = 0; i + 1 < told.size(); ++i)
    numbers.push_back(told[i].starts_with(progress)
                          ? std::atoll(told[i].c_str() + progress.size())
                          : -1);
  if (!Expect(
          told.size() >= 2 && told.back() == kCompletedText &&
              std::is_sorted(numbers.begin(), numbers.end()) &&
              std::find(numbers.begin(), numbers.end(), -1) == numbers.end(),
          "screen readers are told progress in order, then \"处理完成\"",
          Joined(told)))
    return;
  const ULONGLONG lasted =
      announcements.back().at_ms - announcements.front().at_ms;
  Expect(lasted >= 4 * kSecond, "the job lasts long enough to show the pace",
         std::to_string(lasted) + " ms");
  std::string gaps;
  bool paced = true;
  for (size_t i = 1; i + 1 < announcements.size(); ++i) {
    const ULONGLONG gap = announcements[i].at_ms - announcements[i - 1].at_ms;
    paced = paced && gap >= 1700;
    gaps += std::to_string(gap) + " ";
  }
  Expect(paced, "progress is told at most once every 2 s", gaps);
  Expect(told.size() <= 3 + lasted / 2000,
         std::to_string(told.size()) + " texts told over " +
             std::to_string(lasted) + " ms",
         Joined(told));
  PressKeys({VK_ESCAPE});
  ExpectCleanExit(program, "Esc ends the program with exit code 0");
}

// The job takes the prefix as the click finds it: an edit while it runs is
// for the next job, and every text names a segment joined.
void PrefixEditedDuringJob(const std::wstring& program_path) {
  TestFolder folder(program_path, L"edited");
  const size_t segment_size = 1 << 20;
  const int count = 40;
  const std::string first_series =
      folder.WriteSeries(1, count, segment_size, "A");
  folder.WriteSeries(1, count, segment_size, "B");
  RunningProgram program(folder);
  if (!Expect(program.window() != nullptr, "the window appears")) return;
  SetText(program.control(kPrefixFieldId), "A");
  SetText(program.control(kStartNumberFieldId), "1");
  const std::string progress_a = std::string(kProgressTextPrefix) + "A";
  program.ClickStart();
  WaitFor([&] { return program.Status().starts_with(progress_a); },
          30 * kSecond);
  SetText(program.control(kPrefixFieldId), "B");
  const std::vector<std::string> texts =
      program.StatusTextsUntil(kCompletedText, 60 * kSecond);
  Expect(texts.size() >= 2 && texts.back() == kCompletedText &&
             std::all_of(texts.begin(), texts.end() - 1,
                         [&](const std::string& text) {
                           return text.starts_with(progress_a);
                         }),
         "progress texts name the series of the click", Joined(texts));
  Expect(folder.Output() == first_series,
         "the job joins the series of the click, whole");
}

void EmptyFolder(const std::wstring& program_path) {
  TestFolder folder(program_path, L"empty");
  RunningProgram program(folder);
  if (!Expect(program.window() != nullptr, "the window appears")) return;
  program.ClickStart();
  const std::vector<std::string> texts =
      program.StatusTextsUntil(kNoSegmentText, 30 * kSecond);
  Expect(!texts.empty() && texts.back() == kNoSegmentText,
         "an empty folder gives \"处理有问题，请检测\"", Joined(texts));
  Expect(!folder.Output().has_value(), "and writes no output");
  PressKeys({VK_MENU, VK_F4});
  ExpectCleanExit(program, "Alt+F4: exit code 0");
}

void TwoCopies(const std::wstring& program_path) {
  TestFolder first_folder(program_path, L"first");
  TestFolder second_folder(program_path, L"second");
  RunningProgram first(first_folder);
  RunningProgram second(second_folder);
  Expect(first.window() != nullptr && second.window() != nullptr,
         "two copies run side by side");
  SendMessageW(first.window(), WM_CLOSE, 0, 0);
  SendMessageW(second.window(), WM_CLOSE, 0, 0);
  ExpectCleanExit(first, "first copy closed: exit code 0");
  ExpectCleanExit(second, "second copy closed: exit code 0");
}

// ---- The clean join --------------------------------------------------------

// The choice as the program keeps it: HKCU\Software\segjoin, CleanJoin. The
// key as it was is put back at the end, so the test leaves nothing behind.
class StoredChoice {
 public:
  StoredChoice() {
    had_key_ = Open(KEY_QUERY_VALUE);
    earlier_ = Value();
    RegDeleteKeyW(HKEY_CURRENT_USER, kKey);
  }
  ~StoredChoice() {
    RegDeleteKeyW(HKEY_CURRENT_USER, kKey);
    if (!had_key_) return;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_SET_VALUE,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
      return;
    if (earlier_)
      RegSetValueExW(key, kValue, 0, REG_DWORD,
                     reinterpret_cast<const BYTE*>(&*earlier_),
                     sizeof(*earlier_));
    RegCloseKey(key);
  }
  StoredChoice(const StoredChoice&) = delete;
  StoredChoice& operator=(const StoredChoice&) = delete;

  static bool KeyExists() { return Open(KEY_QUERY_VALUE); }
  static std::optional<DWORD> Value() {
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (RegGetValueW(HKEY_CURRENT_USER, kKey, kValue, RRF_RT_REG_DWORD, nullptr,
                     &value, &size) != ERROR_SUCCESS)
      return std::nullopt;
    return value;
  }
  // Stores the value as text, which the program cannot take for a choice.
  static void SetText(const wchar_t* text) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_SET_VALUE,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
      return;
    RegSetValueExW(key, kValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                   static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
  static void SetValue(DWORD value) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_SET_VALUE,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
      return;
    RegSetValueExW(key, kValue, 0, REG_DWORD,
                   reinterpret_cast<const BYTE*>(&value), sizeof(value));
    RegCloseKey(key);
  }
  static bool WaitForValue(DWORD value) {
    return WaitFor([&] { return Value() == value; }, 5 * kSecond);
  }

 private:
  static bool Open(REGSAM access) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, access, &key) !=
        ERROR_SUCCESS)
      return false;
    RegCloseKey(key);
    return true;
  }

  static constexpr wchar_t kKey[] = L"Software\\segjoin";
  static constexpr wchar_t kValue[] = L"CleanJoin";
  bool had_key_ = false;
  std::optional<DWORD> earlier_;
};

// Opens a menu with `open`, then picks an item with `pick` (keys) and
// Enter, as a keyboard user would; false if no menu appeared.
bool ChooseFromMenu(const RunningProgram& program,
                    const std::function<void()>& open,
                    std::initializer_list<WORD> pick) {
  open();
  if (!WaitFor([&] { return PopupMenuOf(program.process_id()) != nullptr; },
               5 * kSecond))
    return false;
  // The popup shows before the menu's loop takes keys; keys that come
  // earlier go to the window and miss the item.
  WaitForInputIdle(program.process(), 5 * kSecond);
  for (WORD key : pick) PressKeys({key});
  PressKeys({VK_RETURN});
  return WaitFor([&] { return PopupMenuOf(program.process_id()) == nullptr; },
                 5 * kSecond);
}

// Frames as an encoder writes them: MPEG-1 Layer III, 128 kbit/s, 44.1 kHz
// (417 bytes) unless `bits` says otherwise; the first of a segment an Info
// frame with a LAME extension, the rest audio of their own.
std::string MpegFrame(uint32_t bits, int seed) {
  const std::string bytes = {
      static_cast<char>(bits >> 24), static_cast<char>(bits >> 16),
      static_cast<char>(bits >> 8), static_cast<char>(bits)};
  const size_t length = (bits & 0x0C00) == 0x0400 ? 384 : 417;
  std::string frame = bytes;
  for (size_t i = frame.size(); i < length; ++i)
    frame.push_back(static_cast<char>((seed * 37 + i * 11) % 255));
  return frame;
}

std::string InfoFrame(uint32_t bits) {
  std::string frame = MpegFrame(bits, 0);
  std::fill(frame.begin() + 4, frame.end(), '\0');
  frame.replace(36, 8, std::string("Info\0\0\0\0", 8));
  frame.replace(44, 9, "LAME3.100");
  return frame;
}

constexpr uint32_t k128k = 0xFFFB9000;
constexpr uint32_t k48kHz = 0xFFFB9400;

// Writes segments 1..count under `prefix`, each an info frame and three
// audio frames; returns their audio frames joined.
std::string WriteEncodedSeries(const TestFolder& folder,
                               std::string_view prefix, int count,
                               uint32_t last_bits = k128k) {
  std::string audio;
  for (int number = 1; number <= count; ++number) {
    const uint32_t bits = number == count ? last_bits : k128k;
    std::string frames;
    for (int i = 0; i < 3; ++i) frames += MpegFrame(bits, number * 10 + i);
    WriteFileBytes(JoinPath(folder.path(), std::string(prefix) +
                                               std::to_string(number) + ".mp3"),
                   InfoFrame(bits) + frames);
    audio += frames;
  }
  return audio;
}

// Whether the output is one info frame of the stream's size, then `audio`.
bool IsCleanOutput(const std::optional<std::string>& output,
                   const std::string& audio) {
  return output && output->size() == 417 + audio.size() &&
         output->substr(36, 4) == "Info" && output->substr(417) == audio;
}

// The status text fits whole in the field's text area, in the program's
// font.
void CheckFitsStatusField(const RunningProgram& program,
                          const std::string& text) {
  HWND field = program.control(kStatusFieldId);
  RECT client;
  GetClientRect(field, &client);
  const LRESULT margins = SendMessageW(field, EM_GETMARGINS, 0, 0);
  const int room = client.right - LOWORD(margins) - HIWORD(margins);
  const std::wstring wide = Widen(text);
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  SIZE extent{};
  GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()),
                        &extent);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  Expect(extent.cx > 0 && extent.cx <= room,
         Quoted(text) + " fits the status field",
         std::to_string(extent.cx) + " px for " + std::to_string(room));
}

// A clean join's refusal too long for the status field shows its start,
// where it says what went wrong, though the name it gives is cut short. The
// program must have the clean join chosen.
void CheckLongRefusalShowsItsStart(const RunningProgram& program,
                                   const TestFolder& folder,
                                   const std::string& at) {
  const std::string long_prefix =
      "录音-2023-05-20-18-46-01-" + std::string(36, 'x') + "-第";
  WriteEncodedSeries(folder, long_prefix, 2, k48kHz);
  SetText(program.control(kPrefixFieldId), long_prefix);
  SetText(program.control(kStartNumberFieldId), "1");
  program.ClickStart();
  const std::string refused =
      std::string(kRefusedTextPrefix) + long_prefix + "2.mp3";
  program.StatusTextsUntil(refused, 30 * kSecond);
  HWND status = program.control(kStatusFieldId);
  RECT client;
  GetClientRect(status, &client);
  const LRESULT first = SendMessageW(status, EM_POSFROMCHAR, 0, 0);
  const LRESULT last =
      SendMessageW(status, EM_POSFROMCHAR,
                   static_cast<WPARAM>(Widen(refused).size() - 1), 0);
  const short first_x = static_cast<short>(LOWORD(first));
  const short last_x = static_cast<short>(LOWORD(last));
  Expect(program.Status() == refused && first != -1 && first_x >= 0 &&
             first_x < client.right && (last == -1 || last_x >= client.right),
         "a refusal too long for the field shows its start" + at,
         Quoted(program.Status()) + ": first character at x " +
             std::to_string(first_x) + ", last at x " + std::to_string(last_x));
}

void CleanJoin(const std::wstring& program_path) {
  StoredChoice stored;
  TestFolder folder(program_path, L"clean");
  const std::string audio = WriteEncodedSeries(folder, kPrefix, 3);
  std::optional<std::string> clean_output;
  {
    RunningProgram program(folder);
    if (!Expect(program.window() != nullptr, "the window appears")) return;
    Expect(!StoredChoice::KeyExists(),
           "nothing in the registry before the choice changes");
    HWND start = program.control(kStartButtonId);
    program.WaitForFocusOn(start);
    Expect(ChooseFromMenu(program,
                          [] {
                            PressKeys({VK_SHIFT, VK_F10});
                          },
                          {VK_DOWN}) &&
               StoredChoice::WaitForValue(1),
           "Shift+F10 on Start: the context menu's item chooses the clean "
           "join");

    SetText(program.control(kStartNumberFieldId), "1");
    program.ClickStart();
    const std::vector<std::string> texts =
        program.StatusTextsUntil(kCompletedText, 30 * kSecond);
    Expect(!texts.empty() && texts.back() == kCompletedText,
           "the clean job ends with \"处理完成\"", Joined(texts));
    clean_output = folder.Output();
    Expect(IsCleanOutput(clean_output, audio),
           "one info frame, then the segments' audio frames byte for byte");
    Expect(folder.FileNames().size() == 5, "and no other file",
           Joined(folder.FileNames()));

    Expect(ChooseFromMenu(program,
                          [] {
                            PressKeys({VK_MENU, VK_SPACE});
                          },
                          {VK_UP, VK_UP}) &&
               StoredChoice::WaitForValue(0),
           "Alt+Space: the system menu's item above the last chooses the "
           "byte join");
    Expect(ChooseFromMenu(program,
                          [&] {
                            ClickAt(CentreOf(program.control(kStatusLabelId)),
                                    MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP);
                          },
                          {VK_DOWN}) &&
               StoredChoice::WaitForValue(1),
           "a right click on a caption: the context menu chooses it again");
    PressKeys({VK_ESCAPE});
    ExpectCleanExit(program, "Esc: exit code 0");
  }

  // The choice outlives the program: the next one refuses a series whose
  // last segment changes the sample rate, and keeps the earlier output.
  WriteEncodedSeries(folder, "R", 2, k48kHz);
  {
    RunningProgram program(folder);
    if (!Expect(program.window() != nullptr, "the window appears again"))
      return;
    SetText(program.control(kPrefixFieldId), "R");
    SetText(program.control(kStartNumberFieldId), "1");
    program.ClickStart();
    const std::string refused = std::string(kRefusedTextPrefix) + "R2.mp3";
    const std::vector<std::string> texts =
        program.StatusTextsUntil(refused, 30 * kSecond);
    Expect(!texts.empty() && texts.back() == refused,
           "after a restart the clean join refuses the series with " +
               Quoted(refused),
           Joined(texts));
    Expect(folder.Output() == clean_output, "the earlier output stays whole");
    CheckFitsStatusField(program, std::string(kRefusedTextPrefix) +
                                      SegmentFileName(kPrefix, 100));

    CheckLongRefusalShowsItsStart(program, folder, "");
    SendMessageW(program.window(), WM_CLOSE, 0, 0);
    ExpectCleanExit(program, "closed: exit code 0");
  }

  // A value the program cannot read is the byte join.
  StoredChoice::SetText(L"1");
  RunningProgram program(folder);
  if (!Expect(program.window() != nullptr, "the window appears a third time"))
    return;
  SetText(program.control(kStartNumberFieldId), "1");
  program.ClickStart();
  program.StatusTextsUntil(kCompletedText, 30 * kSecond);
  const std::optional<std::string> output = folder.Output();
  Expect(output && output->size() == 3 * 4 * 417,
         "a CleanJoin value of text: the byte join",
         output ? std::to_string(output->size()) + " bytes" : "no output");
  SendMessageW(program.window(), WM_CLOSE, 0, 0);
  ExpectCleanExit(program, "closed: exit code 0");
}

// ---- Every recording of a card ---------------------------------------------

void JoinAll(const std::wstring& program_path) {
  TestFolder folder(program_path, L"all");
  const std::string morning =
      folder.WriteSeries(1, 12, 1000, "2024-03-01081502");
  const std::string noon = folder.WriteSeries(1, 3, 700, "2024-03-01120004");
  WriteFileBytes(JoinPath(folder.path(), kOutputFileName), "earlier output");
  RunningProgram program(folder);
  if (!Expect(program.window() != nullptr, "the window appears")) return;
  program.WaitForFocusOn(program.control(kStartButtonId));

  // The first file's name typed whole: refused, nothing written.
  SetText(program.control(kPrefixFieldId), "2024-03-010815021");
  SetText(program.control(kStartNumberFieldId), "1");
  program.ClickStart();
  const std::vector<std::string> refused =
      program.StatusTextsUntil(std::string(kNumberInPrefixText), 10 * kSecond);
  Expect(!refused.empty() && refused.back() == kNumberInPrefixText,
         "a number typed into the prefix is refused with " +
             Quoted(std::string(kNumberInPrefixText)),
         Joined(refused));
  CheckFitsStatusField(program, std::string(kNumberInPrefixText));
  Expect(folder.Output() == std::string("earlier output"),
         "and the earlier output stays");

  Expect(ChooseFromMenu(program,
                        [] {
                          PressKeys({VK_SHIFT, VK_F10});
                        },
                        {VK_DOWN, VK_DOWN}),
         "Shift+F10: the context menu's second item joins every recording");
  const std::wstring morning_path =
      JoinPath(folder.path(), RecordingOutputName("2024-03-01081502"));
  const std::wstring noon_path =
      JoinPath(folder.path(), RecordingOutputName("2024-03-01120004"));
  Expect(WaitFor(
             [&] {
               return ReadFileBytes(morning_path) == morning &&
                      ReadFileBytes(noon_path) == noon;
             },
             30 * kSecond),
         "each recording is joined into a file of its own");
  Expect(WaitFor(
             [&] {
               return WindowText(program.control(kStatusFieldId)) ==
                      kCompletedText;
             },
             10 * kSecond),
         "and the status ends with \"处理完成\"");
  Expect(folder.Output() == std::string("earlier output"),
         "the single join's output is left alone");
  SendMessageW(program.window(), WM_CLOSE, 0, 0);
  ExpectCleanExit(program, "closed: exit code 0");
}

// ---- The display's DPI -----------------------------------------------------

constexpr wchar_t kCaptionExtentsOption[] = L"--caption-extents";

// Sets the display's DPI for the programs started from now on, which read it
// as they start, and puts the earlier setting back at the end.
class DisplayDpi {
 public:
  explicit DisplayDpi(DWORD dpi) {
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0,
                        nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr,
                        &key_, nullptr) != ERROR_SUCCESS) {
      key_ = nullptr;
      return;
    }
    DWORD size = sizeof(earlier_);
    had_earlier_ = RegQueryValueExW(key_, kValue, nullptr, nullptr,
                                    reinterpret_cast<BYTE*>(&earlier_),
                                    &size) == ERROR_SUCCESS;
    set_ = RegSetValueExW(key_, kValue, 0, REG_DWORD,
                          reinterpret_cast<const BYTE*>(&dpi),
                          sizeof(dpi)) == ERROR_SUCCESS;
  }
  ~DisplayDpi() {
    if (key_ == nullptr) return;
    if (had_earlier_)
      RegSetValueExW(key_, kValue, 0, REG_DWORD,
                     reinterpret_cast<const BYTE*>(&earlier_),
                     sizeof(earlier_));
    else
      RegDeleteValueW(key_, kValue);
    RegCloseKey(key_);
  }
  DisplayDpi(const DisplayDpi&) = delete;
  DisplayDpi& operator=(const DisplayDpi&) = delete;

  bool set() const { return set_; }

 private:
  static constexpr wchar_t kValue[] = L"LogPixels";
  HKEY key_ = nullptr;
  DWORD earlier_ = 0;
  bool had_earlier_ = false;
  bool set_ = false;
};

// The width and height of each caption in the font selected into `dc`, one
// label of the layout table each.
std::vector<SIZE> CaptionExtentsIn(HDC dc) {
  std::vector<SIZE> extents;
  for (const ControlLayout& layout : kMainWindowControls) {
    if (layout.kind != ControlKind::kLabel) continue;
    const std::wstring text = Widen(layout.text);
    SIZE extent{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()),
                          &extent);
    extents.push_back(extent);
  }
  return extents;
}

// Run as a program of its own (--caption-extents): prints the DPI it
// started at, then the width and height of each caption in the default GUI
// font, one label of the layout table a line.
int PrintCaptionExtents() {
  HDC dc = GetDC(nullptr);
  std::printf("%d\n", GetDeviceCaps(dc, LOGPIXELSY));
  HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  for (const SIZE& extent : CaptionExtentsIn(dc))
    std::printf("%ld %ld\n", extent.cx, extent.cy);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return 0;
}

struct CaptionExtents {
  long dpi = 0;
  std::vector<SIZE> sizes;  // of the labels, in table order
};

// The captions' extents as a program started now sees them.
CaptionExtents CaptionExtentsOfNewProgram() {
  ChildProcess child;
  ChildOptions options;
  options.out = ChildStream::Pipe();
  std::string err;
  if (!child.Start({Narrow(OwnPath()), Narrow(kCaptionExtentsOption)},
                   std::move(options), &err))
    return {};
  const std::string output = child.ReadAll();
  child.Wait(10 * kSecond);
  CaptionExtents extents;
  int consumed = 0;
  if (std::sscanf(output.c_str(), "%ld%n", &extents.dpi, &consumed) != 1)
    return {};
  long width = 0, height = 0;
  for (const char* at = output.c_str() + consumed;
       std::sscanf(at, "%ld %ld%n", &width, &height, &consumed) == 2;
       at += consumed)
    extents.sizes.push_back({width, height});
  return extents;
}

bool RunningUnderWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") !=
         nullptr;
}

// A control's rectangle in the window's client coordinates.
RECT ControlRect(const RunningProgram& program, ControlId id) {
  RECT rect;
  GetWindowRect(program.control(id), &rect);
  MapWindowPoints(nullptr, program.window(), reinterpret_cast<POINT*>(&rect),
                  2);
  return rect;
}

std::string Describe(const RECT& rect) {
  return std::to_string(rect.left) + "," + std::to_string(rect.top) + " " +
         std::to_string(rect.right - rect.left) + "x" +
         std::to_string(rect.bottom - rect.top);
}

// The factor the window shows the layout table at, fitted to the far edges
// of every control, so that a control a pixel off cannot pass for the
// factor itself.
double FittedFactor(const RunningProgram& program) {
  double shown = 0, table = 0;
  for (const ControlLayout& layout : kMainWindowControls) {
    const RECT rect = ControlRect(program, layout.id);
    shown += rect.right + rect.bottom;
    table += layout.left + layout.width + layout.top + layout.height;
  }
  return shown / table;
}

// Every control where the table times one factor puts it, within a pixel;
// the factor near `expected`; each caption's text, in `caption_sizes` (the
// labels' in table order), inside its label and ending before its field;
// all of it inside the client area.
void CheckScaledLayout(const RunningProgram& program, double expected,
                       const std::vector<SIZE>& caption_sizes,
                       const std::string& at) {
  const double factor = FittedFactor(program);
  Expect(
      std::abs(factor - expected) <= 0.1 * expected,
      "one factor for the layout" + at,
      std::to_string(factor) + ", expected about " + std::to_string(expected));
  RECT client;
  GetClientRect(program.window(), &client);
  size_t label_index = 0;
  for (const ControlLayout& layout : kMainWindowControls) {
    const RECT rect = ControlRect(program, layout.id);
    const auto within_a_pixel = [factor](int table, LONG shown) {
      return std::abs(table * factor - shown) <= 1.0;
    };
    const std::string name = "control " + std::to_string(layout.id);
    Expect(within_a_pixel(layout.left, rect.left) &&
               within_a_pixel(layout.top, rect.top) &&
               within_a_pixel(layout.left + layout.width, rect.right) &&
               within_a_pixel(layout.top + layout.height, rect.bottom),
           name + " is the table's times the factor" + at,
           Describe(rect) + " at " + std::to_string(factor));
    Expect(rect.left >= 0 && rect.top >= 0 && rect.right <= client.right &&
               rect.bottom <= client.bottom,
           name + " inside the client area" + at,
           Describe(rect) + " in " + Describe(client));
    if (layout.kind != ControlKind::kLabel) continue;
    const std::string what =
        "caption " + Quoted(std::string(layout.text)) + " whole" + at;
    if (label_index >= caption_sizes.size()) {
      Expect(false, what, "no text extent");
      continue;
    }
    const SIZE text = caption_sizes[label_index++];
    LONG field_left = client.right;
    for (const ControlLayout& field : kMainWindowControls)
      if (CaptionOf(field) == &layout)
        field_left = ControlRect(program, field.id).left;
    Expect(text.cx <= rect.right - rect.left &&
               text.cy <= rect.bottom - rect.top &&
               rect.left + text.cx <= field_left,
           what,
           "text " + std::to_string(text.cx) + "x" + std::to_string(text.cy) +
               "; label " + Describe(rect) + ", field from " +
               std::to_string(field_left));
  }
}

// The captions' extents in the default GUI font made for `dpi` (the system's
// own is made for the system's DPI).
std::vector<SIZE> CaptionSizesAt(int dpi) {
  LOGFONTW logfont{};
  GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof(logfont), &logfont);
  HDC dc = GetDC(nullptr);
  logfont.lfHeight =
      MulDiv(logfont.lfHeight, dpi, GetDeviceCaps(dc, LOGPIXELSY));
  HFONT font = CreateFontIndirectW(&logfont);
  HGDIOBJ old = SelectObject(dc, font);
  const std::vector<SIZE> sizes = CaptionExtentsIn(dc);
  SelectObject(dc, old);
  DeleteObject(font);
  ReleaseDC(nullptr, dc);
  return sizes;
}

// Sends the window what Windows sends when it moves onto a monitor of `dpi`,
// the suggested rectangle in the program's own memory.
void SendDpiChange(const RunningProgram& program, int dpi,
                   const RECT& suggested) {
  void* remote = VirtualAllocEx(program.process(), nullptr, sizeof(suggested),
                                MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (remote == nullptr ||
      !WriteProcessMemory(program.process(), remote, &suggested,
                          sizeof(suggested), nullptr)) {
    Expect(false, "the suggested rectangle handed over");
    return;
  }
  SendMessageW(program.window(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
               reinterpret_cast<LPARAM>(remote));
  VirtualFreeEx(program.process(), remote, 0, MEM_RELEASE);
}

// At the display's DPI the window grows with its font: 96 is the layout's
// reference, 144 and 192 the usual 150 and 200 %. A window moved to a
// monitor of another DPI follows it into the rectangle Windows suggests.
void LayoutAtDpi(const std::wstring& program_path) {
  TestFolder folder(program_path, L"dpi");
  // The clean join, for a refusal to show at each DPI.
  StoredChoice stored;
  StoredChoice::SetValue(1);
  for (DWORD dots : {96, 144, 192}) {
    const std::string at = " at " + std::to_string(dots) + " DPI";
    DisplayDpi dpi(dots);
    if (!Expect(dpi.set(), "the display set" + at)) continue;
    const CaptionExtents extents = CaptionExtentsOfNewProgram();
    // Wine takes the setting at each program's start, Windows only at the
    // next sign-in.
    if (extents.dpi != static_cast<long>(dots) && !RunningUnderWine()) {
      std::printf("skip the layout%s: the system's DPI changes at sign-in\n",
                  at.c_str());
      return;
    }
    RunningProgram program(folder);
    if (!Expect(program.window() != nullptr, "the window appears" + at))
      continue;
    CheckScaledLayout(program, dots / 96.0, extents.sizes, at);
    // A larger font than the table was drawn for, or the check is void.
    if (dots > 96)
      Expect(extents.sizes.at(0).cx > kMainWindowControls[0].width,
             "captions wider than the table's labels" + at);

    if (dots == 96) {
      RECT outer;
      GetWindowRect(program.window(), &outer);
      const RECT suggested = {outer.left, outer.top,
                              outer.left + 2 * (outer.right - outer.left),
                              outer.top + 2 * (outer.bottom - outer.top)};
      SendDpiChange(program, 192, suggested);
      GetWindowRect(program.window(), &outer);
      Expect(EqualRect(&outer, &suggested),
             "moved to a 192 DPI monitor: the suggested rectangle",
             Describe(outer));
      CheckScaledLayout(program, 2.0, CaptionSizesAt(192),
                        " after a move to 192 DPI");
    }
    CheckLongRefusalShowsItsStart(program, folder, at);
    SendMessageW(program.window(), WM_CLOSE, 0, 0);
    ExpectCleanExit(program, "closed: exit code 0" + at);
  }
}

BOOL CALLBACK CollectText(HWND control, LPARAM texts) {
  reinterpret_cast<std::string*>(texts)->append(WindowText(control) + "\n");
  return TRUE;
}

// The fatal error path, as a job thread meets it when memory runs out: the
// probe asks for more than any machine has, through the program's own
// allocation and error code.
void FatalErrorBox(const std::wstring&) {
  const std::string bytes =
      std::to_string(std::numeric_limits<size_t>::max() / 2);
  RunningProgram probe(ProgramBesideThisOne(L"segjoin_fatal_error_probe.exe"),
                       {bytes}, RunningProgram::FirstWindow::kMessageBox);
  HWND box = probe.window();
  if (!Expect(box != nullptr, "an error box appears")) return;
  std::string texts;
  EnumChildWindows(box, &CollectText, reinterpret_cast<LPARAM>(&texts));
  Expect(texts.find("内存不足") != std::string::npos &&
             texts.find(bytes) != std::string::npos,
         "it names the failure and the bytes asked for", texts);
  Expect(GetWindow(box, GW_OWNER) == nullptr, "it is owned by no window");
  Expect(!probe.WaitForExit(500).has_value(), "the program waits for OK");
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  const std::optional<DWORD> code = probe.WaitForExit(10 * kSecond);
  Expect(code == static_cast<DWORD>(-1), "then ends with exit code -1",
         code ? std::to_string(*code) : "still running");
}

}  // namespace
}  // namespace segjoin

int wmain(int argc, wchar_t** argv) {
  using namespace segjoin;
  if (argc > 1 && std::wstring_view(argv[1]) == kCaptionExtentsOption)
    return PrintCaptionExtents();
  // The accessible objects of the window under test come through COM.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const std::wstring program =
      argc > 1 ? std::wstring(argv[1]) : ProgramBesideThisOne(L"segjoin.exe");
  if (!FileExists(program)) {
    std::printf("no program at %s\n", Narrow(program).c_str());
    return 2;
  }
  const struct {
    const char* name;
    void (*run)(const std::wstring&);
  } scenarios[] = {
      {"start-up, layout and keys", StartUpAndKeys},
      {"a short series", SmallSeries},
      {"a long series", LongSeries},
      {"a prefix edited during a job", PrefixEditedDuringJob},
      {"the status of a long prefix", StatusOfALongPrefix},
      {"an empty folder", EmptyFolder},
      {"two copies", TwoCopies},
      {"the layout at 96, 144 and 192 DPI", LayoutAtDpi},
      {"the clean join", CleanJoin},
      {"every recording of a card", JoinAll},
      {"the fatal error box", FatalErrorBox},
  };
  for (const auto& scenario : scenarios) {
    std::printf("# %s\n", scenario.name);
    scenario.run(program);
  }
  return ReportChecks();
}
