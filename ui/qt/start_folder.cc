/*
 * Picks the folder a window works in when started without one: the program's folder if it is a
 * writable directory, otherwise one the user picks in the standard folder dialog, which opens at
 * the music folder or, failing that, the home folder.
 */
#include "ui/qt/start_folder.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

namespace segjoin {

bool CanWriteInto(const std::string& folder) {
  // An empty path is checked as the root folder, not as the current one.
  const QFileInfo info(QString::fromStdString(folder.empty() ? "/" : folder));
  return info.isDir() && info.isWritable();
}

QString FolderDialogStart() {
  const QString music =
      QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
  if (!music.isEmpty() && QFileInfo(music).isDir()) return music;
  return QDir::homePath();
}

std::optional<std::string> StartFolder(
    const std::string& program_folder,
    const std::function<bool(const std::string&)>& can_write, QWidget* parent) {
  if (can_write(program_folder)) return program_folder;
  // Started from a menu after installing, the program's folder is /usr/bin:
  // every job would fail there.
  const QString chosen = QFileDialog::getExistingDirectory(
      parent, QStringLiteral("选择录音所在的文件夹"), FolderDialogStart());
  if (chosen.isEmpty()) return std::nullopt;
  return chosen.toStdString();
}

}  // namespace segjoin
