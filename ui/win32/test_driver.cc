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
#include "merge/win32_text.h"
#include "ui/layout.h"
#include "ui/win32/test_checks.h"
#include "ui/win32/window_driver.h"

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

// Clicks the left mouse button at a point of the screen, through the
// system's input as a mouse would.
void ClickAt(POINT point) {
  const int width = GetSystemMetrics(SM_CXSCREEN);
  const int height = GetSystemMetrics(SM_CYSCREEN);
  INPUT inputs[3] = {};
  for (INPUT& input : inputs) {
    input.type = INPUT_MOUSE;
    input.mi.dx = (point.x * 65535 + width / 2) / (width - 1);
    input.mi.dy = (point.y * 65535 + height / 2) / (height - 1);
  }
  inputs[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  inputs[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_ABSOLUTE;
  inputs[2].mi.dwFlags = MOUSEEVENTF_LEFTUP | MOUSEEVENTF_ABSOLUTE;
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

// The name a screen reader announces for `control`.
std::string AccessibleName(HWND control) {
  IAccessible* object = nullptr;
  if (FAILED(AccessibleObjectFromWindow(control, OBJID_CLIENT,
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

// The job reads the prefix field afresh for every segment: an edit while it
// runs takes effect from the next segment on.
void PrefixEditedDuringJob(const std::wstring& program_path) {
  TestFolder folder(program_path, L"edited");
  const size_t segment_size = 1 << 20;
  const int count = 40;
  const std::string first_series =
      folder.WriteSeries(1, count, segment_size, "A");
  const std::string second_series =
      folder.WriteSeries(1, count, segment_size, "B");
  RunningProgram program(folder);
  if (!Expect(program.window() != nullptr, "the window appears")) return;
  SetText(program.control(kPrefixFieldId), "A");
  SetText(program.control(kStartNumberFieldId), "1");
  const std::string progress_a = std::string(kProgressTextPrefix) + "A";
  const std::string progress_b = std::string(kProgressTextPrefix) + "B";
  program.ClickStart();
  WaitFor([&] { return program.Status().starts_with(progress_a); },
          30 * kSecond);
  SetText(program.control(kPrefixFieldId), "B");
  const std::vector<std::string> texts =
      program.StatusTextsUntil(kCompletedText, 60 * kSecond);
  Expect(std::any_of(texts.begin(), texts.end(),
                     [&](const std::string& text) {
                       return text.starts_with(progress_b);
                     }),
         "progress texts follow the edited prefix", Joined(texts));
  // Segments 1 to k of the first series, then k + 1 on of the second.
  const std::optional<std::string> output = folder.Output();
  bool switched = false;
  for (int k = 1; k < count && output; ++k) {
    const size_t split = k * segment_size;
    switched = switched || *output == first_series.substr(0, split) +
                                          second_series.substr(split);
  }
  Expect(switched, "the job reads the segments the edited prefix names");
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

// ---- A larger display font ------------------------------------------------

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

// Run as a program of its own (--caption-extents): prints the DPI it
// started at, then the width and height of each caption in the default GUI
// font, one label of the layout table a line.
int PrintCaptionExtents() {
  HDC dc = GetDC(nullptr);
  std::printf("%d\n", GetDeviceCaps(dc, LOGPIXELSY));
  HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  for (const ControlLayout& layout : kMainWindowControls) {
    if (layout.kind != ControlKind::kLabel) continue;
    const std::wstring text = Widen(layout.text);
    SIZE extent{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()),
                          &extent);
    std::printf("%ld %ld\n", extent.cx, extent.cy);
  }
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
  SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) return {};
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write_end;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  const std::wstring own = OwnPath();
  std::wstring command_line =
      L"\"" + own + L"\" " + std::wstring(kCaptionExtentsOption);
  PROCESS_INFORMATION process{};
  const bool started =
      CreateProcessW(own.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                     0, nullptr, nullptr, &startup, &process);
  CloseHandle(write_end);
  std::string output;
  char buffer[256];
  DWORD got = 0;
  while (started && ReadFile(read_end, buffer, sizeof(buffer), &got, nullptr) &&
         got > 0)
    output.append(buffer, got);
  CloseHandle(read_end);
  if (!started) return {};
  WaitForSingleObject(process.hProcess, 10 * kSecond);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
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

// With a larger GUI font each caption is still whole: the label reaches past
// its box as far as its text does, from the same left edge and middle, and
// from the same top while the line fits the box's height.
void CaptionsAtLargerDpi(const std::wstring& program_path) {
  TestFolder folder(program_path, L"dpi");
  // 144: the text is wider than the box; 288: taller as well.
  for (DWORD dots : {144, 288}) {
    const std::string at = " at " + std::to_string(dots) + " DPI";
    DisplayDpi dpi(dots);
    if (!Expect(dpi.set(), "the display set" + at)) continue;
    const CaptionExtents extents = CaptionExtentsOfNewProgram();
    // Wine takes the setting at each program's start, Windows only at the
    // next sign-in.
    if (extents.dpi != static_cast<long>(dots) && !RunningUnderWine()) {
      std::printf("skip captions%s: the system's DPI changes at sign-in\n",
                  at.c_str());
      return;
    }
    RunningProgram program(folder);
    if (!Expect(program.window() != nullptr, "the window appears" + at))
      continue;
    size_t label_index = 0;
    for (const ControlLayout& layout : kMainWindowControls) {
      if (layout.kind != ControlKind::kLabel) continue;
      const std::string what =
          "caption " + Quoted(std::string(layout.text)) + " whole" + at;
      if (label_index >= extents.sizes.size()) {
        Expect(false, what, "no text extent");
        continue;
      }
      const SIZE extent = extents.sizes[label_index++];
      RECT rect;
      GetWindowRect(program.control(layout.id), &rect);
      MapWindowPoints(nullptr, program.window(),
                      reinterpret_cast<POINT*>(&rect), 2);
      const int width = rect.right - rect.left;
      const int height = rect.bottom - rect.top;
      const int middle_shift =
          std::abs((2 * rect.top + height) - (2 * layout.top + layout.height));
      const bool line_fits = extent.cy <= layout.height;
      // A text no wider than the box would prove nothing.
      Expect(extent.cx > layout.width && width >= extent.cx &&
                 height >= extent.cy && rect.left == layout.left &&
                 middle_shift <= 1 &&
                 (!line_fits ||
                  (rect.top == layout.top && height == layout.height)),
             what,
             "text " + std::to_string(extent.cx) + "x" +
                 std::to_string(extent.cy) + "; label at " +
                 std::to_string(rect.left) + "," + std::to_string(rect.top) +
                 " " + std::to_string(width) + "x" + std::to_string(height));
    }
    SendMessageW(program.window(), WM_CLOSE, 0, 0);
    ExpectCleanExit(program, "closed: exit code 0");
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
                       Widen(bytes), RunningProgram::FirstWindow::kMessageBox);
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
      {"an empty folder", EmptyFolder},
      {"two copies", TwoCopies},
      {"captions with a larger font", CaptionsAtLargerDpi},
      {"the fatal error box", FatalErrorBox},
  };
  for (const auto& scenario : scenarios) {
    std::printf("# %s\n", scenario.name);
    scenario.run(program);
  }
  return ReportChecks();
}
