// The status field as a live region: screen readers speak its new texts
// though the focus stays elsewhere, on Start as a rule.
#ifndef SEGJOIN_UI_WIN32_LIVE_REGION_H_
#define SEGJOIN_UI_WIN32_LIVE_REGION_H_

#include <windows.h>

namespace segjoin {

// Marks `field` as a polite live region through Direct Annotation, where the
// system has it (Windows 8 and later). False where it could not be marked;
// the change events still go out then.
bool MarkAsLiveRegion(HWND field);

// Tells screen readers that the region's text has changed.
void AnnounceLiveRegionChange(HWND field);

}  // namespace segjoin

#endif  // SEGJOIN_UI_WIN32_LIVE_REGION_H_
