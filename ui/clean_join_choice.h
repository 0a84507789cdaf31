// The user's choice between the byte join and the clean join (frame by
// frame) for the window's jobs. Both windows offer it as one checkable menu
// item and keep it for the user across starts: Windows in the registry,
// Linux through QSettings. A choice that cannot be read or stored never
// stops the program; the byte join stays the default.
#ifndef SEGJOIN_UI_CLEAN_JOIN_CHOICE_H_
#define SEGJOIN_UI_CLEAN_JOIN_CHOICE_H_

#include <string_view>

namespace segjoin {

// The menu item's text in both windows; checked while the clean join is
// chosen.
inline constexpr std::string_view kCleanJoinItemText =
    "逐帧合成（修正播放时长）";

// The item below it in the same menus: joins every recording in the folder,
// each into a file of its own (merge/all_recordings_job.h), as the choice
// above has it.
inline constexpr std::string_view kJoinAllItemText = "合成全部录音";

// The stored choice: true for the clean join. Nothing stored, or a value
// that cannot be read, is the byte join.
bool LoadCleanJoinChoice();

// Stores the choice for later starts; false where it cannot be stored, and
// the choice then lasts until the program ends.
bool StoreCleanJoinChoice(bool clean);

}  // namespace segjoin

#endif  // SEGJOIN_UI_CLEAN_JOIN_CHOICE_H_
