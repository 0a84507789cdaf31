// segjoin: joins a numbered series of MP3 segments into one file. The window
// works on the folder named on the command line, or else on the folder that
// holds the program, or, where jobs cannot write there, on one the user
// picks.
#include <QApplication>
#include <QLocale>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "merge/interrupt.h"
#include "merge/live_staging.h"
#include "merge/platform.h"
#include "segjoin_version.h"
#include "ui/fatal_error.h"
#include "ui/qt/main_window.h"
#include "ui/qt/qt_translations.h"
#include "ui/qt/start_folder.h"

namespace {

constexpr char kUsage[] =
    "usage: segjoin [FOLDER]\n"
    "       segjoin --help | --version\n"
    "\n"
    "Opens the window that joins PREFIX<START>.mp3, PREFIX<START+1>.mp3, ...\n"
    "in FOLDER into FOLDER/合成音频.mp3. Without FOLDER the window works in\n"
    "the program's own folder, or, where it cannot write there (as once\n"
    "installed), in a folder chosen in a folder dialog. A folder named like\n"
    "an option is given as ./--help. segjoin-cli does the same from a\n"
    "terminal.\n";

// --help and --version answer on standard output, before any display is
// needed; true if `argument` was one of them.
bool AnswerOption(const char* argument) {
  if (std::strcmp(argument, "--help") == 0) {
    std::fputs(kUsage, stdout);
  } else if (std::strcmp(argument, "--version") == 0) {
    std::printf("segjoin %s\nMIT License: Copyright (c) the segjoin authors\n",
                segjoin::kVersion);
  } else {
    return false;
  }
  std::fflush(stdout);
  return true;
}

QtMessageHandler qt_message_handler = nullptr;

// While the application starts, Qt's messages wait here: should it fail to
// start, one line that says why takes their place.
struct HeldMessage {
  QtMsgType type;
  std::string category;
  QString text;
};
std::atomic<bool> application_starting = false;
std::mutex held_messages_mutex;  // Qt's own threads may speak too
std::vector<HeldMessage> held_messages;

void PassOn(QtMsgType type, const QMessageLogContext& context,
            const QString& message) {
  if (qt_message_handler != nullptr) qt_message_handler(type, context, message);
}

// Qt ends the process with abort() on a fatal message. Such a failure takes
// the program's own fatal-error path to exit code -1. While the application
// starts, the one failure is that of the window system, not reached: Qt's
// own text for it (advice to reinstall) would mislead.
void HandleQtMessage(QtMsgType type, const QMessageLogContext& context,
                     const QString& message) {
  if (type == QtFatalMsg) {
    segjoin::FatalError(application_starting
                            ? "no display; set DISPLAY or use segjoin-cli"
                            : message.toStdString());
  }
  if (application_starting) {
    std::lock_guard lock(held_messages_mutex);
    held_messages.push_back(
        {type, context.category != nullptr ? context.category : "", message});
    return;
  }
  PassOn(type, context, message);
}

void ShowHeldMessages() {
  std::lock_guard lock(held_messages_mutex);
  for (const HeldMessage& held : held_messages) {
    const QMessageLogContext context(nullptr, 0, nullptr,
                                     held.category.c_str());
    PassOn(held.type, context, held.text);
  }
  held_messages.clear();
}

// Qt puts the application's name where a window's title is empty, and an
// empty name cannot be set: asked for none, Qt takes the name from the
// program's path. That path is hidden while Qt takes it, so the name, and
// with it the title, stays empty.
void ClearApplicationName(char* argv[]) {
  char no_path[] = "";
  char* const path = argv[0];
  argv[0] = no_path;
  QCoreApplication::setApplicationName(QString());
  argv[0] = path;
}

// Makes `folder` the current directory and gives it from the root, without
// a trailing separator ("" for the root itself): jobs form absolute paths
// from it, so they must not depend on where the program was started. A
// folder the jobs could not work on is fatal, with a box that names it.
std::string EnterFolder(const std::string& folder) {
  std::error_code error;
  const std::filesystem::file_status status =
      std::filesystem::status(folder, error);
  if (status.type() == std::filesystem::file_type::not_found)
    segjoin::FatalError("文件夹不存在：" + folder);
  if (std::filesystem::exists(status) && !std::filesystem::is_directory(status))
    segjoin::FatalError("不是文件夹：" + folder);
  if (!std::filesystem::is_directory(status) ||
      !segjoin::ChangeCurrentDirectory(folder))
    segjoin::FatalError("无法进入文件夹：" + folder);
  // The system's own name for it: "recordings/..", say, names the parent.
  std::string absolute = std::filesystem::current_path(error).string();
  if (error) segjoin::FatalError("无法确定文件夹的位置：" + folder);
  if (absolute == "/") absolute.clear();
  return absolute;
}

// The folder the window's jobs work on, made the current directory; nothing
// when the user cancelled the choice of one.
std::optional<std::string> RunFolder(int argc, char* argv[]) {
  if (argc > 2) segjoin::FatalError("用法：segjoin [文件夹]");
  if (argc == 2) return EnterFolder(argv[1]);
  // Without it, jobs would look for segments in some other folder.
  const std::optional<std::string> run_directory = segjoin::RunDirectory();
  if (!run_directory) segjoin::FatalError(segjoin::kNoRunDirectoryMessage);
  const std::optional<std::string> folder =
      segjoin::StartFolder(*run_directory);
  if (!folder) return std::nullopt;
  if (*folder != *run_directory) return EnterFolder(*folder);
  segjoin::ChangeCurrentDirectory(*run_directory);
  return *run_directory;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc == 2 && AnswerOption(argv[1])) return 0;
  // A job's named staging files (exFAT and FAT cards) go when the program is
  // ended from outside, by Ctrl+C in its terminal, kill or a logout, as
  // they go when the window closes.
  segjoin::RemoveStagingFilesOnInterrupt();
  qt_message_handler = qInstallMessageHandler(HandleQtMessage);
  // Qt would take its own options (-platform, -style, ...) out of the
  // command line, so a folder named like one would be lost: it gets the
  // program's name alone. QApplication keeps these for its whole life.
  char fallback_name[] = "segjoin";
  int qt_argc = 1;
  char* qt_argv[] = {argc > 0 ? argv[0] : fallback_name, nullptr};
  application_starting = true;
  QApplication application(qt_argc, qt_argv);
  application_starting = false;
  ShowHeldMessages();
  ClearApplicationName(qt_argv);
  // Qt's own menus and dialogs in the user's language, as the window's.
  segjoin::InstallQtTranslations(QLocale::system());
  QApplication::setApplicationVersion(QString::fromUtf8(segjoin::kVersion));
  // After the application is up, so that a bad folder gets its box.
  const std::optional<std::string> folder = RunFolder(argc, argv);
  if (!folder) return 0;  // the folder dialog was cancelled
  segjoin::MainWindow window(*folder);
  window.show();
  window.raise();
  window.activateWindow();
  application.exec();
  // The window is closed and a job still running has been told to stop. Its
  // staging files go now, whatever file operation it is in the middle of;
  // the job itself sees the stop at its next step. One that is in a long
  // copy or a flush to a slow card is not waited for: closing the window
  // ends the program at once, and a job ended so leaves no half-written
  // file behind.
  segjoin::RemoveLiveStagingFiles();
  if (!window.StopMergeWithin(std::chrono::milliseconds(500)))
    segjoin::os::EndProcessNow(0);
  return 0;
}
