// The name screen readers announce for an edit box. They take it from the
// label just before the box in the stacking order, and the window's order,
// fixed by its layout, does not put every field's caption there.
#ifndef SEGJOIN_UI_WIN32_NAMED_FIELD_H_
#define SEGJOIN_UI_WIN32_NAMED_FIELD_H_

#include <windows.h>

#include <string>

namespace segjoin {

// Answers WM_GETOBJECT for `field`'s client area: the system's standard
// accessible object of the box, with `name` as its name. 0 when it cannot be
// made; the message is then left to the edit control.
LRESULT NamedFieldObject(HWND field, WPARAM wparam, const std::wstring& name);

}  // namespace segjoin

#endif  // SEGJOIN_UI_WIN32_NAMED_FIELD_H_
