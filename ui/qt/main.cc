// segjoin: joins a numbered series of MP3 segments that lie beside the
// program into one file.
#include <QApplication>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "merge/live_staging.h"
#include "merge/platform.h"
#include "ui/fatal_error.h"
#include "ui/qt/main_window.h"

namespace {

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

}  // namespace

int main(int argc, char* argv[]) {
  const std::optional<std::string> run_directory = segjoin::RunDirectory();
  // The program works in its own directory. Jobs build absolute paths from
  // the run directory, so they do not depend on this.
  if (run_directory) segjoin::ChangeCurrentDirectory(*run_directory);

  qt_message_handler = qInstallMessageHandler(HandleQtMessage);
  // Qt takes its own options from the command line; the program reads none.
  application_starting = true;
  QApplication application(argc, argv);
  application_starting = false;
  ShowHeldMessages();
  ClearApplicationName(argv);
  // Without it, jobs would look for segments in some other folder.
  if (!run_directory) segjoin::FatalError(segjoin::kNoRunDirectoryMessage);
  segjoin::MainWindow window(*run_directory);
  window.show();
  window.raise();
  window.activateWindow();
  application.exec();
  // The window is closed. A job still running is abandoned where it stands:
  // ending now, rather than returning from main, destroys nothing it might
  // still be using. Its staging files go with it; where they have names
  // (exFAT and FAT cards), they are removed here.
  segjoin::RemoveLiveStagingFiles();
  std::_Exit(0);
}
