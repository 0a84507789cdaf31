// The main window described once, for every window toolkit to build from.
#ifndef SEGJOIN_UI_LAYOUT_H_
#define SEGJOIN_UI_LAYOUT_H_

#include <array>
#include <cstddef>
#include <string_view>

namespace segjoin {

enum class ControlKind {
  kLabel,       // transparent caption, left-aligned, one line
  kEdit,        // single-line edit box, centred text
  kDigitsEdit,  // edit box that accepts only typed "0"-"9" and "-"
  kPushButton,  // multi-line caption
};

// Control identifiers, also used by tests to find the controls.
enum ControlId : int {
  kStartLabelId = 1003,
  kStartNumberFieldId = 1013,
  kStatusLabelId = 1002,
  kPrefixLabelId = 1001,
  kPrefixFieldId = 1012,
  kStatusFieldId = 1011,
  kStartButtonId = 1021,
};

struct ControlLayout {
  ControlKind kind;
  ControlId id;
  int left, top, width, height;  // client coordinates, reference pixels
  std::string_view text;         // initial text, UTF-8
};

// The table's pixels are those of the reference: the default GUI font at
// 96 DPI, where the window measures 380 x 191 outside and, with the fixed
// frame of Windows 10 (3 pixels a side, a 23-pixel title bar), 374 x 162
// inside.
inline constexpr int kWindowOuterWidth = 380;
inline constexpr int kWindowOuterHeight = 191;
inline constexpr int kClientWidth = 374;
inline constexpr int kClientHeight = 162;

// In creation order, which is also the stacking order.
inline constexpr std::array<ControlLayout, 7> kMainWindowControls{{
    {ControlKind::kLabel, kStartLabelId, 8, 67, 48, 32, "序号起始"},
    {ControlKind::kDigitsEdit, kStartNumberFieldId, 64, 64, 208, 40, ""},
    {ControlKind::kLabel, kStatusLabelId, 8, 120, 48, 32, "处理结果"},
    {ControlKind::kLabel, kPrefixLabelId, 8, 16, 48, 32, "固定前缀"},
    {ControlKind::kEdit, kPrefixFieldId, 64, 8, 208, 40, "2023-05-20184601"},
    {ControlKind::kEdit, kStatusFieldId, 64, 117, 208, 40, ""},
    {ControlKind::kPushButton, kStartButtonId, 288, 8, 72, 144, "启动"},
}};

// How much larger than the reference a window draws the table: its font's
// size over the reference font's, both measured by the window in the same
// way, so that a larger font or a higher DPI grows every rectangle by one
// factor, as dialog units grow with a dialog's font. Captions then keep
// fitting beside their fields, and nothing leaves the client area.
struct LayoutScale {
  int font_size = 1;       // the window's font, pixels
  int reference_size = 1;  // the reference font, measured alike
};

// `pixels` of the table at `scale`, rounded to the nearest pixel.
constexpr int Scaled(int pixels, LayoutScale scale) {
  return (2 * pixels * scale.font_size + scale.reference_size) /
         (2 * scale.reference_size);
}

struct PixelRect {
  int left, top, width, height;
};

// A control's rectangle at `scale`. The edges are scaled rather than the
// sizes, so that each stays within a pixel of the table's edge times the
// factor, and the gaps between controls never close.
constexpr PixelRect ScaledRect(const ControlLayout& layout, LayoutScale scale) {
  const int left = Scaled(layout.left, scale);
  const int top = Scaled(layout.top, scale);
  return {left, top, Scaled(layout.left + layout.width, scale) - left,
          Scaled(layout.top + layout.height, scale) - top};
}

static_assert(Scaled(380, {12, 12}) == 380 && Scaled(48, {18, 12}) == 72 &&
              Scaled(5, {3, 2}) == 8);

// The controls that take the focus, in the order Tab visits them; Shift+Tab
// goes the other way, and both wrap around. The rest never take the focus.
inline constexpr std::array<ControlId, 4> kTabOrder{
    kStartButtonId, kStatusFieldId, kPrefixFieldId, kStartNumberFieldId};

constexpr bool IsTabStop(ControlId id) {
  for (ControlId stop : kTabOrder)
    if (stop == id) return true;
  return false;
}

// Each stop is a control of the table, and comes once: the windows move the
// focus by this list alone.
static_assert([] {
  for (size_t i = 0; i < kTabOrder.size(); ++i) {
    bool in_table = false;
    for (const ControlLayout& layout : kMainWindowControls)
      in_table = in_table || layout.id == kTabOrder[i];
    if (!in_table) return false;
    for (size_t j = 0; j < i; ++j)
      if (kTabOrder[j] == kTabOrder[i]) return false;
  }
  return true;
}());

// The typing filter of the start-number field: characters below 32 (Backspace,
// Ctrl+V and the like) pass so that editing and pasting still work.
constexpr bool AcceptedInStartNumberField(char32_t typed) {
  return typed < 32 || (typed >= U'0' && typed <= U'9') || typed == U'-';
}

// The label that captions `field`: the one beside it on its left whose
// middle lies within the field's height. Screen readers announce it as the
// field's name.
constexpr const ControlLayout* CaptionOf(const ControlLayout& field) {
  for (const ControlLayout& label : kMainWindowControls) {
    const int middle = label.top + label.height / 2;
    if (label.kind == ControlKind::kLabel && label.left < field.left &&
        middle >= field.top && middle < field.top + field.height)
      return &label;
  }
  return nullptr;
}

}  // namespace segjoin

#endif  // SEGJOIN_UI_LAYOUT_H_
