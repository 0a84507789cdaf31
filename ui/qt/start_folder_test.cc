/*
 * Tests StartFolder against a real folder dialog. A writable program folder must come back
 * unchanged with no dialog shown, and an unwritable one must open the dialog, whose choice or
 * cancel gives the result. StartFolder blocks inside the dialog, so timers queued beforehand act
 * on it from within the dialog's own event loop.
 */
#include "ui/qt/start_folder.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <optional>
#include <string>

namespace segjoin {

class StartFolderTest : public QObject {
  Q_OBJECT

 private slots:
  void WritableProgramFolderIsKept();
  void UnwritableProgramFolderAsksForOne_data();
  void UnwritableProgramFolderAsksForOne();
};

void StartFolderTest::WritableProgramFolderIsKept() {
  QTemporaryDir program_folder;
  QVERIFY(program_folder.isValid());
  const std::string folder = program_folder.path().toStdString();
  bool dialog_shown = false;
  QTimer watch;
  // Polled every 10 ms while StartFolder runs, so a dialog shown by mistake is recorded and closed
  // instead of hanging the test.
  connect(&watch, &QTimer::timeout, [&] {
    // A dialog that showed is noted and closed, so that the test ends.
    if (auto* dialog =
            qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
      dialog_shown = true;
      dialog->reject();
    }
  });
  watch.start(10);

  // The real check: a folder of one's own, as the build tree is.
  QCOMPARE(StartFolder(folder), std::optional<std::string>(folder));
  QVERIFY(!dialog_shown);
}

void StartFolderTest::UnwritableProgramFolderAsksForOne_data() {
  QTest::addColumn<bool>("choose");
  QTest::newRow("a folder chosen") << true;
  QTest::newRow("cancelled") << false;
}

void StartFolderTest::UnwritableProgramFolderAsksForOne() {
  QFETCH(bool, choose);
  QTemporaryDir recordings;
  QVERIFY(recordings.isValid());
  // Seen from the dialog once it shows.
  QString dialog_folder;
  QString dialog_title;
  // A zero delay runs this on the first turn of the event loop, which happens inside the dialog's
  // own loop; QTRY_VERIFY then waits until the dialog is the active modal widget.
  QTimer::singleShot(0, [&] {
    QTRY_VERIFY(qobject_cast<QFileDialog*>(QApplication::activeModalWidget()) !=
                nullptr);
    auto* dialog =
        qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    dialog_folder = dialog->directory().absolutePath();
    dialog_title = dialog->windowTitle();
    if (!choose) {
      dialog->reject();
      return;
    }
    // The temporary folder is made both the current directory and the selection so that accepting
    // returns it.
    dialog->setDirectory(recordings.path());
    dialog->selectFile(recordings.path());
    static_cast<QDialog*>(dialog)->accept();
  });

  // /usr/bin, as after installing: not a place the job can write.
  const std::optional<std::string> folder =
      StartFolder("/usr/bin", [](const std::string&) { return false; });

  QCOMPARE(dialog_folder, QDir(FolderDialogStart()).absolutePath());
  QCOMPARE(dialog_title, QStringLiteral("选择录音所在的文件夹"));
  if (choose) {
    QVERIFY(folder.has_value());
    // Canonical paths keep the comparison true where the temporary path runs through a symbolic
    // link.
    QCOMPARE(QDir(QString::fromStdString(*folder)).canonicalPath(),
             QDir(recordings.path()).canonicalPath());
  } else {
    QVERIFY(!folder.has_value());
  }
}

}  // namespace segjoin

QTEST_MAIN(segjoin::StartFolderTest)
#include "start_folder_test.moc"
