// Times one merge job of the real window on a series, for scripts/bench: from
// the click on Start to the moment the status field says the job is done.
// Usage: segjoin_qt_window_bench FOLDER PREFIX START_NUMBER
// Prints the seconds on standard output; exits 1 if the job did not complete.
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdio>

#include "merge/merge_job.h"
#include "ui/layout.h"
#include "ui/qt/main_window.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s FOLDER PREFIX START_NUMBER\n", argv[0]);
    return 64;
  }
  segjoin::MainWindow window(argv[1]);
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) {
    std::fprintf(stderr, "the window did not show\n");
    return 1;
  }
  auto* prefix =
      qobject_cast<QLineEdit*>(window.Control(segjoin::kPrefixFieldId));
  auto* start_number =
      qobject_cast<QLineEdit*>(window.Control(segjoin::kStartNumberFieldId));
  auto* status =
      qobject_cast<QLineEdit*>(window.Control(segjoin::kStatusFieldId));
  auto* start =
      qobject_cast<QPushButton*>(window.Control(segjoin::kStartButtonId));
  prefix->setText(QString::fromLocal8Bit(argv[2]));
  start_number->setText(QString::fromLocal8Bit(argv[3]));

  const QString completed =
      QString::fromUtf8(segjoin::kCompletedText.data(),
                        qsizetype(segjoin::kCompletedText.size()));
  QElapsedTimer clock;
  double seconds = -1;
  QObject::connect(status, &QLineEdit::textChanged, [&](const QString& text) {
    if (text == completed) seconds = clock.nsecsElapsed() / 1e9;
  });
  QObject::connect(&window, &segjoin::MainWindow::MergeFinished, &application,
                   &QApplication::quit);
  QTimer::singleShot(0, [&] {
    clock.start();
    QTest::mouseClick(start, Qt::LeftButton);
  });
  application.exec();
  if (seconds < 0) {
    std::fprintf(stderr, "the job ended with: %s\n",
                 status->text().toUtf8().constData());
    return 1;
  }
  std::printf("%.4f\n", seconds);
  return 0;
}
