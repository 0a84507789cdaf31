// Where the window works when it is started without a folder.
#ifndef SEGJOIN_UI_QT_START_FOLDER_H_
#define SEGJOIN_UI_QT_START_FOLDER_H_

#include <QString>
#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace segjoin {

// Whether jobs could write their output into `folder`.
bool CanWriteInto(const std::string& folder);

// The folder in which the standard folder dialog opens: the user's music
// folder where there is one, else the home folder.
QString FolderDialogStart();

// The program's own folder when jobs can write there (as in the build tree,
// or beside the recordings). Otherwise, as where the program was installed,
// the folder the user picks in the standard folder dialog; nothing if the
// user cancels it.
std::optional<std::string> StartFolder(
    const std::string& program_folder,
    const std::function<bool(const std::string&)>& can_write = CanWriteInto,
    QWidget* parent = nullptr);

}  // namespace segjoin

#endif  // SEGJOIN_UI_QT_START_FOLDER_H_
