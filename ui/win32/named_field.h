// The name screen readers announce for a window of the program: an edit box,
// whose name they would take from the label just before it in the stacking
// order, which the window's layout does not put there for every field; the
// main window, whose title stays empty.
#ifndef SEGJOIN_UI_WIN32_NAMED_FIELD_H_
#define SEGJOIN_UI_WIN32_NAMED_FIELD_H_

#include <windows.h>

#include <string>

namespace segjoin {

// Answers WM_GETOBJECT for `window`'s object `object_id` (OBJID_CLIENT,
// OBJID_WINDOW): the system's standard accessible object, with `name` as its
// name. 0 when it cannot be made; the message is then left to the default.
LRESULT NamedAccessibleObject(HWND window, WPARAM wparam, LONG object_id,
                              const std::wstring& name);

}  // namespace segjoin

#endif  // SEGJOIN_UI_WIN32_NAMED_FIELD_H_
