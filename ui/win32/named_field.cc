// clang-format off
// windows.h must come before the other Windows headers.
#include "ui/win32/named_field.h"
#include <oleacc.h>
// clang-format on

namespace segjoin {
namespace {

// The standard object of a window, passed through in every respect but its
// own name. (The interface IDs come from __uuidof: the import library's
// IID_IAccessible is not the GUID.)
class NamedField final : public IAccessible, public IOleWindow {
 public:
  NamedField(HWND window, IAccessible* standard, std::wstring name)
      : window_(window), standard_(standard), name_(std::move(name)) {}
  NamedField(const NamedField&) = delete;
  NamedField& operator=(const NamedField&) = delete;

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // IUnknown, IDispatch and IAccessible all resolve to the IAccessible base, so a query for
    // IUnknown gives one pointer whichever base it starts from, as COM's identity rule needs. Any
    // other interface is refused, even one the standard object itself has.
    if (out == nullptr) return E_POINTER;
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IDispatch) ||
        iid == __uuidof(IAccessible)) {
      *out = static_cast<IAccessible*>(this);
    } else if (iid == __uuidof(IOleWindow)) {
      *out = static_cast<IOleWindow*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    // The pointer handed out carries a reference of its own, which the caller must Release.
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    // Interlocked so that AddRef and Release calls made at the same time cannot lose an update to
    // the count.
    return InterlockedIncrement(&references_);
  }
  ULONG STDMETHODCALLTYPE Release() override {
    // The last Release deletes the wrapper, and its destructor releases the standard object.
    // `left` is a local, so returning it after the delete is sound.
    const LONG left = InterlockedDecrement(&references_);
    if (left == 0) delete this;
    return left;
  }

  // IOleWindow: how a screen reader finds the window of the object.
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override {
    if (window == nullptr) return E_POINTER;
    *window = window_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override {
    return E_NOTIMPL;
  }

  // IDispatch: calls by name reach this object's own methods, the name
  // included, through the standard object's type information.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    return standard_->GetTypeInfoCount(count);
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale,
                                        ITypeInfo** info) override {
    return standard_->GetTypeInfo(index, locale, info);
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names,
                                          UINT count, LCID locale,
                                          DISPID* ids) override {
    return standard_->GetIDsOfNames(iid, names, count, locale, ids);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID locale,
                                   WORD flags, DISPPARAMS* parameters,
                                   VARIANT* result, EXCEPINFO* exception,
                                   UINT* wrong_argument) override {
    // Running the standard object's type information against this object, instead of forwarding,
    // makes a late-bound call for accName reach get_accName below, and so the field's own name.
    // Where no type information can be had, the standard object answers, and it answers with its
    // own name.
    ITypeInfo* info = nullptr;
    if (FAILED(standard_->GetTypeInfo(0, locale, &info)) || info == nullptr)
      return standard_->Invoke(id, iid, locale, flags, parameters, result,
                               exception, wrong_argument);
    const HRESULT outcome =
        info->Invoke(static_cast<IAccessible*>(this), id, flags, parameters,
                     result, exception, wrong_argument);
    // The type information came with a reference, which is dropped after the call whatever its
    // outcome.
    info->Release();
    return outcome;
  }

  // IAccessible
  HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
    // Only a VT_I4 CHILDID_SELF gets the custom name. A child id, or a VARIANT of any other type,
    // is answered by the standard object, so the name of child 1 stays the system's.
    if (child.vt != VT_I4 || child.lVal != CHILDID_SELF)
      return standard_->get_accName(child, name);
    // The caller owns the returned BSTR. A null BSTR after the allocation means memory ran out,
    // and that is reported as E_OUTOFMEMORY.
    if (name == nullptr) return E_INVALIDARG;
    *name = SysAllocStringLen(name_.data(), static_cast<UINT>(name_.size()));
    return *name ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override {
    // Every other property and method passes unchanged to the standard object. Role, state, value,
    // location, hit testing and navigation are therefore the system's own.
    return standard_->get_accParent(parent);
  }
  HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override {
    return standard_->get_accChildCount(count);
  }
  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child,
                                         IDispatch** object) override {
    return standard_->get_accChild(child, object);
  }
  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
    return standard_->get_accValue(child, value);
  }
  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child,
                                               BSTR* description) override {
    return standard_->get_accDescription(child, description);
  }
  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
    return standard_->get_accRole(child, role);
  }
  HRESULT STDMETHODCALLTYPE get_accState(VARIANT child,
                                         VARIANT* state) override {
    return standard_->get_accState(child, state);
  }
  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* help) override {
    return standard_->get_accHelp(child, help);
  }
  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child,
                                             long* topic) override {
    return standard_->get_accHelpTopic(file, child, topic);
  }
  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child,
                                                    BSTR* shortcut) override {
    return standard_->get_accKeyboardShortcut(child, shortcut);
  }
  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* child) override {
    return standard_->get_accFocus(child);
  }
  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* children) override {
    return standard_->get_accSelection(children);
  }
  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child,
                                                 BSTR* action) override {
    return standard_->get_accDefaultAction(child, action);
  }
  HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT child) override {
    return standard_->accSelect(flags, child);
  }
  HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width,
                                        long* height, VARIANT child) override {
    return standard_->accLocation(left, top, width, height, child);
  }
  HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start,
                                        VARIANT* end) override {
    return standard_->accNavigate(direction, start, end);
  }
  HRESULT STDMETHODCALLTYPE accHitTest(long left, long top,
                                       VARIANT* child) override {
    return standard_->accHitTest(left, top, child);
  }
  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
    return standard_->accDoDefaultAction(child);
  }
  HRESULT STDMETHODCALLTYPE put_accName(VARIANT child, BSTR name) override {
    return standard_->put_accName(child, name);
  }
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR value) override {
    return standard_->put_accValue(child, value);
  }

 private:
  // Private, so that only Release, at a count of zero, can destroy the wrapper while COM clients
  // may still hold it.
  ~NamedField() { standard_->Release(); }

  const HWND window_;
  IAccessible* const standard_;  // owned: one reference
  const std::wstring name_;
  // Starts at 1 for the code that creates the object; NamedAccessibleObject gives that reference
  // up after LresultFromObject.
  LONG references_ = 1;
};

}  // namespace

// Runs for each WM_GETOBJECT it is given and builds a fresh standard object and wrapper each time.
// The wrapper lives as long as the client holds it.
LRESULT NamedAccessibleObject(HWND window, WPARAM wparam, LONG object_id,
                              const std::wstring& name) {
  // Handing an object to another process takes COM on this, the window's,
  // thread. Marking the live region has started it as a rule; where that
  // failed, it is tried again here.
  static const bool com_started =
      SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  // Without COM on this thread no object can be handed over. Returning 0 leaves the message to the
  // default handling.
  if (!com_started) return 0;
  IAccessible* standard = nullptr;
  // The standard object for `object_id` arrives with one reference, which passes to the wrapper
  // and is released only in the wrapper's destructor.
  if (FAILED(CreateStdAccessibleObject(window, object_id, __uuidof(IAccessible),
                                       reinterpret_cast<void**>(&standard))) ||
      standard == nullptr)
    return 0;
  // The wrapper starts with one reference, which belongs to this function.
  auto* named = new NamedField(window, standard, name);
  // The result holds a reference of its own until the client has taken it.
  const LRESULT result = LresultFromObject(__uuidof(IAccessible), wparam,
                                           static_cast<IAccessible*>(named));
  // Drops this function's reference, so from here the wrapper lives only through the reference the
  // result holds and, later, the client's. If the result took no reference, this deletes the
  // wrapper and with it the standard object.
  named->Release();
  // LresultFromObject reports failure as a negative HRESULT. That is turned into 0, the value that
  // leaves the message to the default.
  return result > 0 ? result : 0;
}

}  // namespace segjoin
