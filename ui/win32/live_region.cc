// clang-format off
// windows.h must come before the other Windows headers.
#include "ui/win32/live_region.h"
#include <oleacc.h>
// clang-format on

namespace segjoin {
namespace {

// UI Automation's LiveSetting property (UIA_LiveSettingPropertyId) as Direct
// Annotation names it, and its value Polite: spoken once the reader is idle.
constexpr GUID kLiveSettingProperty = {
    0xc12bcd8e,
    0x2a8e,
    0x4950,
    {0x8a, 0xe7, 0x36, 0x25, 0x11, 0x1d, 0x58, 0xeb}};
constexpr LONG kPolite = 1;

// From Windows 8 on; the toolchain declares it for those versions only.
constexpr DWORD kLiveRegionChangedEvent = 0x8019;

}  // namespace

bool MarkAsLiveRegion(HWND field) {
  // Direct Annotation is a COM object, on this, the window's, thread.
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return false;
  IAccPropServices* services = nullptr;
  if (FAILED(CoCreateInstance(CLSID_AccPropServices, nullptr,
                              CLSCTX_INPROC_SERVER, IID_IAccPropServices,
                              reinterpret_cast<void**>(&services))) ||
      services == nullptr)
    return false;
  VARIANT polite{};
  polite.vt = VT_I4;
  polite.lVal = kPolite;
  // The annotation lives with the window; the process ends with it.
  const HRESULT outcome =
      services->SetHwndProp(field, static_cast<DWORD>(OBJID_CLIENT),
                            CHILDID_SELF, kLiveSettingProperty, polite);
  services->Release();
  return SUCCEEDED(outcome);
}

void AnnounceLiveRegionChange(HWND field) {
  NotifyWinEvent(kLiveRegionChangedEvent, field, OBJID_CLIENT, CHILDID_SELF);
}

}  // namespace segjoin
