#include "ui/qt/main_window.h"

#include <sys/resource.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <future>
#include <memory>
#include <new>
#include <string_view>
#include <thread>

#include "merge/merge_job.h"
#include "merge/series_finder.h"
#include "ui/clean_join_choice.h"
#include "ui/failed_allocation.h"
#include "ui/fatal_error.h"
#include "ui/layout.h"
#include "ui/qt/qt_translations.h"
#include "ui/status_field.h"

namespace segjoin {
namespace {

QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

const QString kDefaultPrefix = QStringLiteral("2023-05-20184601");
const QString kOutputName = QStringLiteral("合成音频.mp3");

QString Progress(const QString& segment_name) {
  return FromUtf8(kProgressTextPrefix) + segment_name;
}

// Segment content that differs from segment to segment, so that a wrong or
// missing piece shows in the joined output.
QByteArray SegmentBytes(int seed, int size = 300) {
  QByteArray bytes(size, '\0');
  for (int i = 0; i < size; ++i) bytes[i] = char((seed * 31 + i * 7) % 251);
  return bytes;
}

// An MPEG-1 Layer III frame of 128 kbit/s at 44.1 kHz (`bits` may change
// the rate), 417 bytes at 44.1 kHz, with content of its own.
QByteArray MpegFrame(int seed, uint32_t bits = 0xFFFB9000) {
  QByteArray frame;
  for (int shift = 24; shift >= 0; shift -= 8) frame += char(bits >> shift);
  const int length = (bits & 0x0C00) == 0x0400 ? 384 : 417;
  while (frame.size() < length)
    frame += char((seed * 37 + frame.size() * 11) % 255);
  return frame;
}

// The stored choice as QSettings holds it, for the checks.
QVariant StoredChoice() {
  return QSettings(QStringLiteral("segjoin"), QStringLiteral("segjoin"))
      .value(QStringLiteral("CleanJoin"));
}

QString SettingsFile() {
  return QSettings(QStringLiteral("segjoin"), QStringLiteral("segjoin"))
      .fileName();
}

// The fatal-error path ends the process, so it runs in a child: this test
// program started again with one of these arguments.
constexpr std::string_view kFatalErrorOnGuiThread =
    "--fatal-error-on-gui-thread";
constexpr std::string_view kFatalErrorOnJobThread =
    "--fatal-error-on-job-thread";

// Meets a fatal error on the thread that `mode` names. When the error box
// shows, prints its icon and text and presses OK, as a user would.
int RunFatalErrorChild(int argc, char** argv, std::string_view mode) {
  QApplication application(argc, argv);
  QTimer box_watch;
  QObject::connect(&box_watch, &QTimer::timeout, [] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    std::printf("%d %s\n", int(box->icon()), box->text().toUtf8().constData());
    std::fflush(stdout);
    box->button(QMessageBox::Ok)->click();
  });
  box_watch.start(10);
  QTimer::singleShot(0, [mode] {
    const auto fail = [] { FatalError(OutOfMemoryMessage(123)); };
    if (mode == kFatalErrorOnGuiThread) {
      fail();
    } else {
      // The fatal error ends the process before this thread could be joined.
      static std::thread job;
      job = std::thread(fail);
    }
  });
  return application.exec();  // only if the fatal error failed to end it
}

// A click whose job's thread cannot start, played in a child whose address
// space has no room left for a thread's stack: the child prints the status
// text it then shows.
constexpr std::string_view kThreadCannotStart = "--thread-cannot-start";

// The process's address space in use now, in bytes; 0 if unknown.
rlim_t AddressSpaceInUse() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmSize:"))
      return rlim_t(line.mid(7).trimmed().split(' ').value(0).toULongLong()) *
             1024;
  }
  return 0;
}

int RunThreadCannotStartChild(int argc, char** argv) {
  QApplication application(argc, argv);
  QTemporaryDir directory;
  MainWindow window(directory.path().toStdString());
  window.show();
  auto* start = qobject_cast<QPushButton*>(window.Control(kStartButtonId));
  auto* status = qobject_cast<QLineEdit*>(window.Control(kStatusFieldId));
  // A thread's stack is several MiB: 1 MiB more than is in use leaves no
  // room for one, and room enough for the window. (No thread may have
  // ended before: its stack would be kept for the next.)
  rlimit limit{};
  getrlimit(RLIMIT_AS, &limit);
  const rlimit tight{AddressSpaceInUse() + (1 << 20), limit.rlim_max};
  if (tight.rlim_cur <= (1 << 20) || setrlimit(RLIMIT_AS, &tight) != 0)
    return 2;
  QTest::mouseClick(start, Qt::LeftButton);
  const bool running = window.IsMergeRunning();
  setrlimit(RLIMIT_AS, &limit);
  std::printf("%s %s\n", running ? "running" : "not-running",
              status->text().toUtf8().constData());
  return 0;
}

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  // The window's layout and look.
  void ControlMatchesTheLayoutTable_data();
  void ControlMatchesTheLayoutTable();
  void ControlsAreCreatedInTableOrder();
  void WindowIsFixedCentredAndUntitled();
  void LayoutGrowsWithTheFont_data();
  void LayoutGrowsWithTheFont();
  void WindowTooLargeForTheScreenIsScaledDown();
  void MaximiseIsRefused_data();
  void MaximiseIsRefused();

  // Keyboard, mouse and the fields' editing.
  void StartButtonHasTheFocusAtFirst();
  void TabCyclesThroughTheFields_data();
  void TabCyclesThroughTheFields();
  void StartNumberFieldFiltersTyping_data();
  void StartNumberFieldFiltersTyping();
  void StartNumberFieldFiltersInputMethodText();
  void PasteIntoStartNumberFieldIsNotFiltered();
  void ClickBesideTheTextLineLeavesTheField_data();
  void ClickBesideTheTextLineLeavesTheField();
  void EscapeClosesTheWindow_data();
  void EscapeClosesTheWindow();
  void EnterStartsNothing_data();
  void EnterStartsNothing();

  // What screen readers and other languages get.
  void FieldsAreNamedByTheirCaptions_data();
  void FieldsAreNamedByTheirCaptions();
  void QtTextsFollowTheLocale();

  // Jobs started from the window.
  void ClickOnStartRunsTheJob_data();
  void ClickOnStartRunsTheJob();
  void ClickDuringAJobIsIgnored();
  void PrefixEditedDuringAJobIsForTheNextJob();
  void JobOfADestroyedWindowTouchesNothing();
  void ClosingTheWindowStopsItsJob();
  void ThreadThatCannotStartIsReported();

  // The status field.
  void StatusFieldShowsTheLatestText();
  void StatusFieldShowsTheVerdictAndTheNumber_data();
  void StatusFieldShowsTheVerdictAndTheNumber();

  // The context menu and the clean join.
  void ContextMenuTogglesTheCleanJoin_data();
  void ContextMenuTogglesTheCleanJoin();
  void EditFieldsKeepTheirOwnContextMenu();
  void CleanJoinChoiceSurvivesARestart();
  void JobJoinsAsChosenAtItsClick();
  void RefusedSeriesShowsAShortTextAndWritesNothing_data();
  void RefusedSeriesShowsAShortTextAndWritesNothing();
  void JoinAllJoinsEveryRecordingOfTheFolder();
  void NumberTypedIntoThePrefixIsRefused();
  void ChoiceThatCannotBeStoredStillHolds();

  // The fatal-error path.
  void FatalErrorShowsABoxThenExitsWithMinusOne_data();
  void FatalErrorShowsABoxThenExitsWithMinusOne();
  void AllocationFailedOnACopyThreadKeepsItsSize();

 private:
  QLineEdit* Field(ControlId id) const {
    return qobject_cast<QLineEdit*>(window_->Control(id));
  }
  QPushButton* StartButton() const {
    return qobject_cast<QPushButton*>(window_->Control(kStartButtonId));
  }
  QString PathOf(const QString& name) const {
    return QDir(directory_->path()).filePath(name);
  }
  void WriteFile(const QString& name, const QByteArray& bytes) const {
    QFile file(PathOf(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
  }
  QByteArray ReadFile(const QString& name) const {
    QFile file(PathOf(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  // Every text the status field shows from now on, in order.
  void RecordStatusTexts() {
    connect(Field(kStatusFieldId), &QLineEdit::textChanged, this,
            [this](const QString& text) { status_texts_ << text; });
  }

  // Opens an edit field's own menu, by a right click or by Shift+F10, and
  // closes it again: the texts of its items.
  void ReadFieldMenu(QWidget* field, bool keyboard, QStringList* shown) {
    if (keyboard) {
      field->setFocus();
      QTest::keyClick(field, Qt::Key_F10, Qt::ShiftModifier);
    } else {
      const QPoint at = field->rect().center();
      QContextMenuEvent event(QContextMenuEvent::Mouse, at,
                              field->mapToGlobal(at));
      QApplication::sendEvent(field, &event);
    }
    // The field's own menu stays open once shown.
    QTRY_VERIFY(QApplication::activePopupWidget() != nullptr);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QVERIFY(menu != nullptr);
    for (QAction* action : menu->actions()) *shown << action->text();
    menu->close();
    QTRY_VERIFY(QApplication::activePopupWidget() == nullptr);
  }
  // Opens the context menu on `target` as `how` asks and chooses its item
  // `item` (from 1) with the keyboard; the menu's item texts and checks, as
  // shown.
  QStringList ChooseFromContextMenu(QWidget* target, const QString& how,
                                    int item = 1);
  // Starts a job and waits for its end.
  void RunJob(const QString& start_number) {
    QSignalSpy finished(window_.get(), &MainWindow::MergeFinished);
    Field(kStartNumberFieldId)->setText(start_number);
    QTest::mouseClick(StartButton(), Qt::LeftButton);
    QVERIFY(finished.wait(10000));
  }

  std::unique_ptr<QTemporaryDir> directory_;
  std::unique_ptr<MainWindow> window_;
  QStringList status_texts_;
};

void MainWindowTest::init() {
  // Every test starts with nothing stored: the byte join.
  QFile::remove(SettingsFile());
  QDir().rmdir(SettingsFile());
  directory_ = std::make_unique<QTemporaryDir>();
  QVERIFY(directory_->isValid());
  window_ = std::make_unique<MainWindow>(directory_->path().toStdString());
  status_texts_.clear();
  window_->show();
  window_->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(window_.get()));
}

void MainWindowTest::cleanup() {
  // A job still running would outlive its directory.
  if (window_) QTRY_VERIFY_WITH_TIMEOUT(!window_->IsMergeRunning(), 10000);
  window_.reset();
  directory_.reset();
}

// The window's layout and look.

void MainWindowTest::ControlMatchesTheLayoutTable_data() {
  QTest::addColumn<int>("row");
  for (size_t row = 0; row < kMainWindowControls.size(); ++row) {
    QTest::newRow(QByteArray::number(kMainWindowControls[row].id)) << int(row);
  }
}

void MainWindowTest::ControlMatchesTheLayoutTable() {
  QFETCH(int, row);
  const ControlLayout& layout = kMainWindowControls[size_t(row)];
  QWidget* control = window_->Control(layout.id);
  QVERIFY(control != nullptr);
  QCOMPARE(control->geometry(),
           QRect(layout.left, layout.top, layout.width, layout.height));
  QVERIFY(control->isVisible());
  QCOMPARE(control->font(), QApplication::font());
  QCOMPARE(control->focusPolicy() != Qt::NoFocus, IsTabStop(layout.id));
  const QString text = FromUtf8(layout.text);
  switch (layout.kind) {
    case ControlKind::kLabel: {
      auto* label = qobject_cast<QLabel*>(control);
      QVERIFY(label != nullptr);
      QCOMPARE(label->text(), text);
      QCOMPARE(label->alignment(), Qt::AlignLeft | Qt::AlignVCenter);
      QVERIFY(!label->wordWrap());
      QVERIFY(!label->autoFillBackground());
      break;
    }
    case ControlKind::kEdit:
    case ControlKind::kDigitsEdit: {
      auto* edit = qobject_cast<QLineEdit*>(control);
      QVERIFY(edit != nullptr);
      QCOMPARE(edit->text(), text);
      QCOMPARE(edit->alignment(), Qt::AlignCenter);
      QVERIFY(!edit->isReadOnly());
      QCOMPARE(edit->cursorPosition(), 0);
      QVERIFY(!edit->hasSelectedText());
      break;
    }
    case ControlKind::kPushButton: {
      auto* button = qobject_cast<QPushButton*>(control);
      QVERIFY(button != nullptr);
      QCOMPARE(button->text(), text);
      QVERIFY(!button->autoDefault());
      QVERIFY(!button->isDefault());
      break;
    }
  }
}

void MainWindowTest::ControlsAreCreatedInTableOrder() {
  QList<QWidget*> expected;
  for (const ControlLayout& layout : kMainWindowControls)
    expected << window_->Control(layout.id);
  QCOMPARE(window_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly),
           expected);
}

void MainWindowTest::WindowIsFixedCentredAndUntitled() {
  QCOMPARE(window_->size(), QSize(374, 162));
  QCOMPARE(window_->minimumSize(), window_->size());
  QCOMPARE(window_->maximumSize(), window_->size());
  QVERIFY(window_->windowTitle().isEmpty());
  // Screen readers have a name for it all the same.
  QAccessibleInterface* accessible =
      QAccessible::queryAccessibleInterface(window_.get());
  QVERIFY(accessible != nullptr);
  QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("segjoin"));
  QCOMPARE(accessible->role(), QAccessible::Window);
  // The icon file was found and read, all its sizes.
  QVERIFY(window_->windowIcon().availableSizes().contains(QSize(16, 16)));
  QVERIFY(window_->windowIcon().availableSizes().contains(QSize(256, 256)));
  const Qt::WindowFlags flags = window_->windowFlags();
  QVERIFY(flags & Qt::WindowMinimizeButtonHint);
  QVERIFY(flags & Qt::WindowCloseButtonHint);
  QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));

  // The frame's corner, where Windows puts that of its 380 × 191 window.
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  QCOMPARE(window_->pos(), QPoint(screen.left() + (screen.width() - 380) / 2,
                                  screen.top() + (screen.height() - 191) / 2));
}

void MainWindowTest::LayoutGrowsWithTheFont_data() {
  QTest::addColumn<QFont>("font");
  QTest::addColumn<bool>("while_open");  // or from the window's start
  const QFont normal = QApplication::font();
  QTest::newRow("9 pt, the reference") << normal << false;
  for (int points : {11, 14}) {
    QFont font = normal;
    font.setPointSize(points);
    QTest::newRow(qPrintable(QString("%1 pt").arg(points))) << font << false;
  }
  // The default font at 144 dpi while the window keeps its pixels, as
  // where the desktop's font setting, not Qt's scaling, follows the screen.
  QFont at_144_dpi = normal;
  at_144_dpi.setPixelSize(QFontInfo(normal).pixelSize() * 3 / 2);
  QTest::newRow("9 pt at 144 dpi") << at_144_dpi << false;
  QFont eleven_point = normal;
  eleven_point.setPointSize(11);
  QTest::newRow("11 pt chosen while open") << eleven_point << true;
}

void MainWindowTest::LayoutGrowsWithTheFont() {
  QFETCH(QFont, font);
  QFETCH(bool, while_open);
  const auto restore_font = qScopeGuard(
      [normal = QApplication::font()] { QApplication::setFont(normal); });
  QApplication::setFont(font);
  if (!while_open) {
    window_ = std::make_unique<MainWindow>(directory_->path().toStdString());
    window_->show();
  }
  QTRY_COMPARE(window_->Control(kStartLabelId)->font(), font);
  // The reference is 9 points at 96 dpi: 12 pixels. The font's size in
  // pixels is the one it has on the window's screen.
  const double factor = QFontInfo(window_->font()).pixelSize() / 12.0;
  QCOMPARE(factor > 1,
           QFontInfo(font).pointSize() > 9 || font.pixelSize() > 12);
  const auto near = [factor](int table, int shown) {
    return std::abs(table * factor - shown) <= 1.0;
  };
  QTRY_VERIFY2(near(kClientWidth, window_->width()) &&
                   near(kClientHeight, window_->height()),
               qPrintable(QString("window %1x%2, factor %3")
                              .arg(window_->width())
                              .arg(window_->height())
                              .arg(factor)));
  QCOMPARE(window_->minimumSize(), window_->maximumSize());
  for (const ControlLayout& layout : kMainWindowControls) {
    const QRect shown = window_->Control(layout.id)->geometry();
    QVERIFY2(near(layout.left, shown.left()) && near(layout.top, shown.top()) &&
                 near(layout.width, shown.width()) &&
                 near(layout.height, shown.height()),
             qPrintable(QString("control %1 at %2,%3 %4x%5, factor %6")
                            .arg(layout.id)
                            .arg(shown.left())
                            .arg(shown.top())
                            .arg(shown.width())
                            .arg(shown.height())
                            .arg(factor)));
    QVERIFY(window_->rect().contains(shown));
  }
  // Each caption's text, drawn from its left edge, ends before its field.
  for (const ControlLayout& field : kMainWindowControls) {
    const ControlLayout* layout = CaptionOf(field);
    if (layout == nullptr) continue;
    auto* caption = qobject_cast<QLabel*>(window_->Control(layout->id));
    QCOMPARE(caption->font(), font);
    const QFontMetrics metrics = caption->fontMetrics();
    const int text_width =
        std::max(metrics.horizontalAdvance(caption->text()),
                 metrics.boundingRect(caption->text()).width());
    QVERIFY2(caption->contentsRect().width() >= text_width &&
                 caption->x() + text_width <= window_->Control(field.id)->x(),
             qPrintable(QString("%1 px for %2 px of text")
                            .arg(caption->contentsRect().width())
                            .arg(text_width)));
    QVERIFY(caption->contentsRect().height() >= metrics.height());
  }
}

void MainWindowTest::WindowTooLargeForTheScreenIsScaledDown() {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  const auto restore_font = qScopeGuard(
      [normal = QApplication::font()] { QApplication::setFont(normal); });
  // A font that would make the window wider than the screen: 28 points on
  // a 96 dpi screen of this one's size, or larger.
  QFont font = QApplication::font();
  font.setPixelSize(std::max(37, area.width() * 12 / 380 + 4));
  QApplication::setFont(font);
  window_ = std::make_unique<MainWindow>(directory_->path().toStdString());
  window_->show();
  QVERIFY(QTest::qWaitForWindowExposed(window_.get()));

  // Whole on the screen, the frame included, and as large as fits.
  const QRect frame = window_->frameGeometry();
  QVERIFY2(area.contains(frame), qPrintable(QString("%1,%2 %3x%4 on %5x%6")
                                                .arg(frame.x())
                                                .arg(frame.y())
                                                .arg(frame.width())
                                                .arg(frame.height())
                                                .arg(area.width())
                                                .arg(area.height())));
  QVERIFY(window_->width() >= area.width() * kClientWidth / 380 - 2);
  // The font shrank with it, so that every caption still fits beside its
  // field and every control lies inside the window.
  const int fitted = QFontInfo(window_->font()).pixelSize();
  QVERIFY(fitted < font.pixelSize());
  QVERIFY(std::abs(fitted * kClientWidth / 12.0 - window_->width()) <= 12);
  for (const ControlLayout& layout : kMainWindowControls) {
    QWidget* control = window_->Control(layout.id);
    QVERIFY(window_->rect().contains(control->geometry()));
    if (const ControlLayout* caption = CaptionOf(layout)) {
      auto* label = qobject_cast<QLabel*>(window_->Control(caption->id));
      QVERIFY(label->x() +
                  label->fontMetrics().horizontalAdvance(label->text()) <=
              control->x());
    }
  }
}

void MainWindowTest::MaximiseIsRefused_data() {
  QTest::addColumn<bool>("by_the_window");  // or by the widget
  // The title bar's button and a double click on it ask through the window,
  // as a desktop's shortcut does.
  QTest::newRow("the window's state") << true;
  QTest::newRow("the widget's state") << false;
}

void MainWindowTest::MaximiseIsRefused() {
  QFETCH(bool, by_the_window);
  const QSize size = window_->size();
  if (by_the_window)
    window_->windowHandle()->setWindowStates(Qt::WindowMaximized);
  else
    window_->showMaximized();
  // A refusal shows nothing to wait for; a window that took the request
  // would have grown within this time.
  QTest::qWait(500);
  QVERIFY(!window_->isMaximized());
  QVERIFY(!(window_->windowHandle()->windowStates() & Qt::WindowMaximized));
  QCOMPARE(window_->size(), size);
  QVERIFY(window_->isVisible());
}

// Keyboard, mouse and the fields' editing.

void MainWindowTest::StartButtonHasTheFocusAtFirst() {
  QCOMPARE(QApplication::focusWidget(), StartButton());
}

void MainWindowTest::TabCyclesThroughTheFields_data() {
  QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
  QTest::addColumn<QList<int>>("visited");
  QTest::newRow("Tab") << Qt::KeyboardModifiers(Qt::NoModifier)
                       << QList<int>{kStatusFieldId, kPrefixFieldId,
                                     kStartNumberFieldId, kStartButtonId};
  QTest::newRow("Shift+Tab") << Qt::KeyboardModifiers(Qt::ShiftModifier)
                             << QList<int>{kStartNumberFieldId, kPrefixFieldId,
                                           kStatusFieldId, kStartButtonId};
}

void MainWindowTest::TabCyclesThroughTheFields() {
  QFETCH(Qt::KeyboardModifiers, modifiers);
  QFETCH(QList<int>, visited);
  for (int id : visited) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, modifiers);
    QCOMPARE(QApplication::focusWidget(), window_->Control(ControlId(id)));
  }
}

void MainWindowTest::StartNumberFieldFiltersTyping_data() {
  QTest::addColumn<QString>("typed");
  QTest::addColumn<QList<QKeyCombination>>("then");  // keys pressed after it
  QTest::addColumn<QString>("shown");
  const QList<QKeyCombination> nothing;
  QTest::newRow("letters") << "abcXYZ" << nothing << "";
  QTest::newRow("digits and minus") << "12-" << nothing << "12-";
  QTest::newRow("mixed") << "a1b2-c3" << nothing << "12-3";
  QTest::newRow("other signs and space") << "+., =" << nothing << "";
  QTest::newRow("backspace still edits") << "123\b" << nothing << "12";
  QTest::newRow("Delete still edits")
      << "123" << QList<QKeyCombination>{Qt::Key_Home, Qt::Key_Delete} << "23";
  QTest::newRow("Shift+Delete still cuts")
      << "123"
      << QList<QKeyCombination>{Qt::Key_Home, Qt::ShiftModifier | Qt::Key_Right,
                                Qt::ShiftModifier | Qt::Key_Delete}
      << "23";
}

void MainWindowTest::StartNumberFieldFiltersTyping() {
  QFETCH(QString, typed);
  QFETCH(QList<QKeyCombination>, then);
  QFETCH(QString, shown);
  QLineEdit* field = Field(kStartNumberFieldId);
  field->setFocus();
  QTest::keyClicks(field, typed);
  for (QKeyCombination key : then) {
    // With the text the X11 keyboard gives the key: U+007F for Delete.
    const QString text =
        key.key() == Qt::Key_Delete ? QStringLiteral("\x7f") : QString();
    QTest::sendKeyEvent(QTest::Click, field, key.key(), text,
                        key.keyboardModifiers());
  }
  QCOMPARE(field->text(), shown);
}

void MainWindowTest::StartNumberFieldFiltersInputMethodText() {
  QLineEdit* field = Field(kStartNumberFieldId);
  field->setFocus();
  QInputMethodEvent composed;
  composed.setCommitString(QStringLiteral("1二３-4"));
  QApplication::sendEvent(field, &composed);
  QCOMPARE(field->text(), QStringLiteral("1-4"));
}

void MainWindowTest::PasteIntoStartNumberFieldIsNotFiltered() {
  QLineEdit* field = Field(kStartNumberFieldId);
  field->setFocus();
  QTest::keyClicks(field, "7");
  QApplication::clipboard()->setText(QStringLiteral("abc"));
  QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
  QCOMPARE(field->text(), QStringLiteral("7abc"));
}

void MainWindowTest::ClickBesideTheTextLineLeavesTheField_data() {
  // Where the click falls, relative to the one text line in the middle of
  // the box; each band's edge is tried.
  QTest::addColumn<QString>("where");
  QTest::addColumn<bool>("double_click");
  QTest::addColumn<bool>("takes_effect");
  QTest::newRow("band above") << "above" << false << false;
  QTest::newRow("band below") << "below" << false << false;
  QTest::newRow("top of the text line") << "top" << false << true;
  QTest::newRow("bottom of the text line") << "bottom" << false << true;
  QTest::newRow("double click in the band above") << "above" << true << false;
  QTest::newRow("double click on the text line") << "top" << true << true;
}

void MainWindowTest::ClickBesideTheTextLineLeavesTheField() {
  QFETCH(QString, where);
  QFETCH(bool, double_click);
  QFETCH(bool, takes_effect);
  QLineEdit* field = Field(kPrefixFieldId);
  const int line_height = field->fontMetrics().height();
  const int line_top = (field->height() - line_height) / 2;
  const int y = where == "above"   ? line_top - 1
                : where == "below" ? line_top + line_height
                : where == "top"   ? line_top
                                   : line_top + line_height - 1;
  QVERIFY(y >= 0 && y < field->height());
  // Near the right end of the text, where a click would put the caret.
  const QPoint point(field->width() - 30, y);

  QCOMPARE(QApplication::focusWidget(), StartButton());
  if (double_click)
    QTest::mouseDClick(field, Qt::LeftButton, {}, point);
  else
    QTest::mouseClick(field, Qt::LeftButton, {}, point);
  if (takes_effect) {
    QCOMPARE(QApplication::focusWidget(), field);
    QVERIFY(field->cursorPosition() > 0);
    QCOMPARE(field->hasSelectedText(), double_click);
  } else {
    QCOMPARE(QApplication::focusWidget(), StartButton());
    QCOMPARE(field->cursorPosition(), 0);
    QVERIFY(!field->hasSelectedText());
  }
  QCOMPARE(field->text(), kDefaultPrefix);
}

void MainWindowTest::EscapeClosesTheWindow_data() {
  QTest::addColumn<int>("focused");
  QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
  QTest::addColumn<bool>("closes");
  const Qt::KeyboardModifiers none = Qt::NoModifier;
  QTest::newRow("on Start") << int(kStartButtonId) << none << true;
  QTest::newRow("on status") << int(kStatusFieldId) << none << true;
  QTest::newRow("on prefix") << int(kPrefixFieldId) << none << true;
  QTest::newRow("on start number") << int(kStartNumberFieldId) << none << true;
  QTest::newRow("with Shift")
      << int(kStartButtonId) << Qt::KeyboardModifiers(Qt::ShiftModifier)
      << false;
  QTest::newRow("with Ctrl")
      << int(kPrefixFieldId) << Qt::KeyboardModifiers(Qt::ControlModifier)
      << false;
  QTest::newRow("with Alt") << int(kStartNumberFieldId)
                            << Qt::KeyboardModifiers(Qt::AltModifier) << false;
}

void MainWindowTest::EscapeClosesTheWindow() {
  QFETCH(int, focused);
  QFETCH(Qt::KeyboardModifiers, modifiers);
  QFETCH(bool, closes);
  QWidget* control = window_->Control(ControlId(focused));
  control->setFocus();
  QCOMPARE(QApplication::focusWidget(), control);
  QTest::keyClick(control, Qt::Key_Escape, modifiers);
  QCOMPARE(window_->isVisible(), !closes);
}

void MainWindowTest::EnterStartsNothing_data() {
  QTest::addColumn<int>("focused");
  QTest::addColumn<int>("key");
  QTest::newRow("Return on Start")
      << int(kStartButtonId) << int(Qt::Key_Return);
  QTest::newRow("Enter on Start") << int(kStartButtonId) << int(Qt::Key_Enter);
  QTest::newRow("Return in a field")
      << int(kStartNumberFieldId) << int(Qt::Key_Return);
}

void MainWindowTest::EnterStartsNothing() {
  QFETCH(int, focused);
  QFETCH(int, key);
  WriteFile(kDefaultPrefix + "1.mp3", SegmentBytes(1));
  Field(kStartNumberFieldId)->setText("1");
  QWidget* control = window_->Control(ControlId(focused));
  control->setFocus();
  QTest::keyClick(control, Qt::Key(key));
  // A click starts the job at once, so none has been started here.
  QVERIFY(!window_->IsMergeRunning());
  QVERIFY(window_->isVisible());
  QCOMPARE(Field(kStatusFieldId)->text(), QString());
}

// What screen readers and other languages get.

void MainWindowTest::FieldsAreNamedByTheirCaptions_data() {
  QTest::addColumn<int>("field");
  QTest::addColumn<QString>("name");
  QTest::newRow("prefix") << int(kPrefixFieldId) << "固定前缀";
  QTest::newRow("start number") << int(kStartNumberFieldId) << "序号起始";
  QTest::newRow("status") << int(kStatusFieldId) << "处理结果";
}

void MainWindowTest::FieldsAreNamedByTheirCaptions() {
  QFETCH(int, field);
  QFETCH(QString, name);
  QAccessibleInterface* accessible =
      QAccessible::queryAccessibleInterface(window_->Control(ControlId(field)));
  QVERIFY(accessible != nullptr);
  QCOMPARE(accessible->text(QAccessible::Name), name);
}

void MainWindowTest::QtTextsFollowTheLocale() {
  // Qt's own menu of an edit field, in Chinese where the user reads it.
  QVERIFY(InstallQtTranslations(QLocale(QLocale::Chinese, QLocale::China)));
  const auto remove_translations = qScopeGuard([] {
    for (QTranslator* translator :
         QCoreApplication::instance()->findChildren<QTranslator*>()) {
      QCoreApplication::removeTranslator(translator);
      delete translator;
    }
  });
  QStringList shown;
  ReadFieldMenu(Field(kPrefixFieldId), false, &shown);
  if (QTest::currentTestFailed()) return;
  QVERIFY2(shown.join(" ").contains(QStringLiteral("复制")),
           qPrintable(shown.join(", ")));
}

// Jobs started from the window.

void MainWindowTest::ClickOnStartRunsTheJob_data() {
  QTest::addColumn<QString>("start_number");
  QTest::addColumn<QList<int>>("present");  // segment numbers on disk
  QTest::addColumn<QList<int>>("joined");
  QTest::addColumn<QString>("ending");
  const QString completed = FromUtf8(kCompletedText);
  QTest::newRow("series from 1")
      << "1" << QList<int>{1, 2, 3} << QList<int>{1, 2, 3} << completed;
  QTest::newRow("series from a negative number")
      << "-1" << QList<int>{-1, 0, 1} << QList<int>{-1, 0, 1} << completed;
  QTest::newRow("gap ends the series")
      << "2" << QList<int>{2, 3, 5} << QList<int>{2, 3} << completed;
  QTest::newRow("nothing at the start number")
      << "4" << QList<int>{1, 2, 3} << QList<int>{} << FromUtf8(kNoSegmentText);
}

void MainWindowTest::ClickOnStartRunsTheJob() {
  QFETCH(QString, start_number);
  QFETCH(QList<int>, present);
  QFETCH(QList<int>, joined);
  QFETCH(QString, ending);
  for (int number : present)
    WriteFile(kDefaultPrefix + QString::number(number) + ".mp3",
              SegmentBytes(number));
  QSignalSpy finished(window_.get(), &MainWindow::MergeFinished);
  RecordStatusTexts();

  QTest::keyClicks(Field(kStartNumberFieldId), start_number);
  QTest::mouseClick(StartButton(), Qt::LeftButton);
  QVERIFY(finished.wait(10000));

  QStringList expected_texts;
  QByteArray expected_output;
  for (int number : joined) {
    expected_texts << Progress(kDefaultPrefix + QString::number(number) +
                               ".mp3");
    expected_output += SegmentBytes(number);
  }
  expected_texts << ending;
  QCOMPARE(status_texts_, expected_texts);
  QCOMPARE(Field(kStatusFieldId)->text(), ending);
  QCOMPARE(QFile::exists(PathOf(kOutputName)), !joined.isEmpty());
  QCOMPARE(ReadFile(kOutputName), expected_output);
}

void MainWindowTest::ClickDuringAJobIsIgnored() {
  WriteFile("s1.mp3", SegmentBytes(1));
  WriteFile("s2.mp3", SegmentBytes(2));
  Field(kPrefixFieldId)->setText("s");
  Field(kStartNumberFieldId)->setText("1");
  QSignalSpy started(window_.get(), &MainWindow::MergeStarted);
  QSignalSpy finished(window_.get(), &MainWindow::MergeFinished);
  RecordStatusTexts();

  // The job cannot get past its first status text before this thread
  // serves it, so the second click always falls within the job.
  QTest::mouseClick(StartButton(), Qt::LeftButton);
  QVERIFY(window_->IsMergeRunning());
  QTest::mouseClick(StartButton(), Qt::LeftButton);
  QVERIFY(finished.wait(10000));
  QCOMPARE(started.count(), 1);
  QCOMPARE(finished.count(), 1);
  const QStringList one_job{Progress("s1.mp3"), Progress("s2.mp3"),
                            FromUtf8(kCompletedText)};
  QCOMPARE(status_texts_, one_job);
  QCOMPARE(ReadFile(kOutputName), SegmentBytes(1) + SegmentBytes(2));

  // Once the job has ended, the next click starts another.
  QTest::mouseClick(StartButton(), Qt::LeftButton);
  QVERIFY(finished.wait(10000));
  QCOMPARE(started.count(), 2);
  QCOMPARE(status_texts_, one_job + one_job);
}

void MainWindowTest::PrefixEditedDuringAJobIsForTheNextJob() {
  WriteFile("a1.mp3", SegmentBytes(1));
  WriteFile("a2.mp3", SegmentBytes(2));
  WriteFile("b2.mp3", SegmentBytes(12));
  WriteFile("b3.mp3", SegmentBytes(13));
  Field(kPrefixFieldId)->setText("a");
  Field(kStartNumberFieldId)->setText("1");
  // The user edits the prefix as soon as the first segment is reported.
  connect(Field(kStatusFieldId), &QLineEdit::textChanged, this,
          [this](const QString& text) {
            if (text == Progress("a1.mp3")) Field(kPrefixFieldId)->setText("b");
          });
  QSignalSpy finished(window_.get(), &MainWindow::MergeFinished);
  RecordStatusTexts();

  QTest::mouseClick(StartButton(), Qt::LeftButton);
  QVERIFY(finished.wait(10000));
  // The job joins what the fields said at the click, and says so.
  QCOMPARE(status_texts_, QStringList({Progress("a1.mp3"), Progress("a2.mp3"),
                                       FromUtf8(kCompletedText)}));
  QCOMPARE(ReadFile(kOutputName), SegmentBytes(1) + SegmentBytes(2));
}

void MainWindowTest::JobOfADestroyedWindowTouchesNothing() {
  // Two series: the one the fields name, and one that empty field texts
  // would name. A job that went on with either would write an output.
  WriteFile(kDefaultPrefix + "1.mp3", SegmentBytes(1));
  WriteFile("0.mp3", SegmentBytes(2));
  WriteFile("1.mp3", SegmentBytes(3));
  const QStringList before =
      QDir(directory_->path())
          .entryList(QDir::Files | QDir::Hidden | QDir::System);
  Field(kStartNumberFieldId)->setText("1");

  QTest::mouseClick(StartButton(), Qt::LeftButton);
  QVERIFY(window_->IsMergeRunning());
  // Before this thread could serve the job's first text; the window waits
  // for its job as it goes.
  window_.reset();
  QCOMPARE(QDir(directory_->path())
               .entryList(QDir::Files | QDir::Hidden | QDir::System),
           before);
}

void MainWindowTest::ClosingTheWindowStopsItsJob() {
  // A series long enough to keep the job busy well past the close.
  for (int number = 1; number <= 2000; ++number)
    WriteFile("s" + QString::number(number) + ".mp3", SegmentBytes(number));
  WriteFile(kOutputName, "earlier output");
  Field(kPrefixFieldId)->setText("s");
  Field(kStartNumberFieldId)->setText("1");
  QSignalSpy finished(window_.get(), &MainWindow::MergeFinished);
  RecordStatusTexts();
  connect(Field(kStatusFieldId), &QLineEdit::textChanged, this,
          [this](const QString& text) {
            if (text == Progress("s10.mp3")) window_->close();
          });

  QTest::mouseClick(StartButton(), Qt::LeftButton);
  QVERIFY(finished.wait(10000));
  QVERIFY(!window_->isVisible());
  // No text after the one that was up as the window closed, and no file:
  // the earlier output stays, no staging file is left.
  QCOMPARE(status_texts_.size(), 10);
  QCOMPARE(ReadFile(kOutputName), QByteArray("earlier output"));
  QCOMPARE(QDir(directory_->path())
               .entryList(QDir::Files | QDir::Hidden | QDir::System)
               .size(),
           2001);
}

void MainWindowTest::ThreadThatCannotStartIsReported() {
#if defined(__SANITIZE_ADDRESS__)
  QSKIP("the sanitizer keeps more address space than any limit leaves");
#endif
  QProcess child;
  child.start(QCoreApplication::applicationFilePath(),
              {FromUtf8(kThreadCannotStart)});
  QVERIFY(child.waitForFinished(20000));
  QCOMPARE(child.exitCode(), 0);
  // No job runs, and the field says why, so that the user tries again.
  QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()),
           "not-running " + FromUtf8(kJobNotStartedText) + "\n");
}

// The status field.

void MainWindowTest::StatusFieldShowsTheLatestText() {
  // Many texts in quick succession: whichever of them are painted, the
  // field ends up painted with the last.
  for (int number = 1; number <= 200; ++number)
    WriteFile("s" + QString::number(number) + ".mp3", SegmentBytes(number));
  Field(kPrefixFieldId)->setText("s");
  Field(kStartNumberFieldId)->setText("1");
  QLineEdit* status = Field(kStatusFieldId);
  QString painted;
  struct PaintWatch : QObject {
    QString* painted;
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() == QEvent::Paint)
        *painted = qobject_cast<QLineEdit*>(watched)->text();
      return false;
    }
  } paint_watch;
  paint_watch.painted = &painted;
  status->installEventFilter(&paint_watch);
  QSignalSpy finished(window_.get(), &MainWindow::MergeFinished);
  RecordStatusTexts();

  QTest::mouseClick(StartButton(), Qt::LeftButton);
  QVERIFY(finished.wait(10000));
  QCOMPARE(status_texts_.size(), 201);  // each text was set, in turn
  QCOMPARE(status->text(), FromUtf8(kCompletedText));
  QTRY_COMPARE(painted, FromUtf8(kCompletedText));
  QVERIFY(status->updatesEnabled());
}

void MainWindowTest::StatusFieldShowsTheVerdictAndTheNumber_data() {
  // The default font at 9 to 14 points on screens of 96, 144 and 192 dpi,
  // as pixels; the window follows the font's size, as on those screens.
  QTest::addColumn<int>("pixels");
  for (const auto& [points, dpi] : {std::pair{9, 96},
                                    {11, 96},
                                    {14, 96},
                                    {9, 144},
                                    {14, 144},
                                    {9, 192},
                                    {14, 192}}) {
    QTest::newRow(qPrintable(QString("%1 pt at %2 dpi").arg(points).arg(dpi)))
        << (points * dpi + 36) / 72;
  }
}

void MainWindowTest::StatusFieldShowsTheVerdictAndTheNumber() {
  QFETCH(int, pixels);
  const auto restore_font = qScopeGuard(
      [normal = QApplication::font()] { QApplication::setFont(normal); });
  QFont font = QApplication::font();
  font.setPixelSize(pixels);
  QApplication::setFont(font);
  window_ = std::make_unique<MainWindow>(directory_->path().toStdString());
  window_->show();
  QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
  // A prefix long enough that no text about a segment fits the field: a
  // series the clean join refuses at its second segment, 48 kHz after
  // 44.1 kHz.
  const QString prefix = QStringLiteral("录音-2023-05-20-18-46-01-") +
                         QString(36, QChar('x')) + QStringLiteral("-第");
  WriteFile(prefix + "1.mp3", MpegFrame(1) + MpegFrame(2));
  WriteFile(prefix + "2.mp3",
            MpegFrame(3, 0xFFFB9400) + MpegFrame(4, 0xFFFB9400));
  window_->CleanJoinAction()->trigger();
  Field(kPrefixFieldId)->setText(prefix);
  Field(kStartNumberFieldId)->setText("1");
  QLineEdit* status = Field(kStatusFieldId);
  // What a person sees, looked at once the window has shown each text and
  // before the next: the job waits for this thread between its texts. The
  // first and the last character in view are those nearest the edges of
  // the field's text area.
  QStringList seen;
  connect(status, &QLineEdit::textChanged, this, [&](const QString& text) {
    QTimer::singleShot(0, this, [&, text] {
      status->grab();  // the line edit scrolls its text as it paints
      const QRect area = status->contentsRect();
      const int middle = area.center().y();
      seen << QString("%1: %2 to %3 of %4")
                  .arg(text.left(6))
                  .arg(status->cursorPositionAt({area.left() + 3, middle}))
                  .arg(status->cursorPositionAt({area.right() - 3, middle}))
                  .arg(text.size());
    });
  });
  QSignalSpy finished(window_.get(), &MainWindow::MergeFinished);
  QTest::mouseClick(StartButton(), Qt::LeftButton);
  QVERIFY(finished.wait(10000));
  const QString progress = Progress(prefix + "1.mp3");
  const QString refused = FromUtf8(kRefusedTextPrefix) + prefix + "2.mp3";
  QCOMPARE(status->text(), refused);
  QVERIFY(status->fontMetrics().horizontalAdvance(progress) > status->width());
  // The progress text keeps its end in view, where the number is; the
  // refusal its start, where it says what went wrong.
  QTRY_COMPARE(seen.size(), 2);
  QVERIFY2(seen[0].startsWith(progress.left(6) + ": ") &&
               seen[0].endsWith(QString(" to %1 of %1").arg(progress.size())),
           qPrintable(seen[0]));
  QVERIFY2(seen[1].startsWith(refused.left(6) + ": 0 to ") &&
               !seen[1].endsWith(QString(" to %1 of %1").arg(refused.size())),
           qPrintable(seen[1]));
}

// The context menu and the clean join.

QStringList MainWindowTest::ChooseFromContextMenu(QWidget* target,
                                                  const QString& how,
                                                  int item) {
  QStringList shown;
  QTimer::singleShot(0, [&shown, item] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr) return;
    for (QAction* action : menu->actions())
      shown << action->text() + (action->isChecked() ? " [x]" : " [ ]");
    for (int down = 0; down < item; ++down) QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Return);
  });
  if (how == "Shift+F10") {
    target->setFocus();
    QTest::keyClick(target, Qt::Key_F10, Qt::ShiftModifier);
  } else {
    // The platform turns a right click, and the Menu key, into this event
    // for the widget under the mouse or with the focus.
    const QPoint at = target->rect().center();
    QContextMenuEvent event(how == "right click" ? QContextMenuEvent::Mouse
                                                 : QContextMenuEvent::Keyboard,
                            at, target->mapToGlobal(at));
    QApplication::sendEvent(target, &event);
  }
  return shown;
}

void MainWindowTest::ContextMenuTogglesTheCleanJoin_data() {
  QTest::addColumn<QString>("how");
  QTest::addColumn<int>("target");
  QTest::newRow("right click on a caption")
      << "right click" << int(kStatusLabelId);
  QTest::newRow("right click on Start") << "right click" << int(kStartButtonId);
  QTest::newRow("Shift+F10 on Start") << "Shift+F10" << int(kStartButtonId);
  QTest::newRow("Menu key on Start") << "Menu key" << int(kStartButtonId);
}

void MainWindowTest::ContextMenuTogglesTheCleanJoin() {
  QFETCH(QString, how);
  QFETCH(int, target);
  QWidget* widget = window_->Control(ControlId(target));
  const QString item = FromUtf8(kCleanJoinItemText);
  const QString all = FromUtf8(kJoinAllItemText) + " [ ]";
  QCOMPARE(ChooseFromContextMenu(widget, how),
           (QStringList{item + " [ ]", all}));
  QVERIFY(window_->CleanJoinAction()->isChecked());
  QCOMPARE(StoredChoice(), QVariant(1));
  QCOMPARE(ChooseFromContextMenu(widget, how),
           (QStringList{item + " [x]", all}));
  QVERIFY(!window_->CleanJoinAction()->isChecked());
  QCOMPARE(StoredChoice(), QVariant(0));
}

void MainWindowTest::EditFieldsKeepTheirOwnContextMenu() {
  for (ControlId id : {kPrefixFieldId, kStartNumberFieldId, kStatusFieldId}) {
    for (bool keyboard : {false, true}) {
      QStringList shown;
      ReadFieldMenu(Field(id), keyboard, &shown);
      if (QTest::currentTestFailed()) return;
      QVERIFY2(shown.size() > 1, qPrintable(shown.join(", ")));
      QVERIFY(!shown.contains(FromUtf8(kCleanJoinItemText)));
    }
  }
}

void MainWindowTest::CleanJoinChoiceSurvivesARestart() {
  // Nothing is stored until the user changes the choice.
  QVERIFY(!window_->CleanJoinAction()->isChecked());
  QVERIFY(!QFile::exists(SettingsFile()));
  window_->CleanJoinAction()->trigger();
  window_ = std::make_unique<MainWindow>(directory_->path().toStdString());
  QVERIFY(window_->CleanJoinAction()->isChecked());
  window_->CleanJoinAction()->trigger();
  window_ = std::make_unique<MainWindow>(directory_->path().toStdString());
  QVERIFY(!window_->CleanJoinAction()->isChecked());
  QCOMPARE(StoredChoice(), QVariant(0));
}

void MainWindowTest::JobJoinsAsChosenAtItsClick() {
  QByteArray audio;
  QByteArray joined;
  for (int number = 1; number <= 3; ++number) {
    const QByteArray frames =
        MpegFrame(number * 10) + MpegFrame(number * 10 + 1);
    // The last one cut off mid-frame: left out with no word in the window.
    const QByteArray segment =
        number == 3 ? frames + MpegFrame(99).left(100) : frames;
    WriteFile(kDefaultPrefix + QString::number(number) + ".mp3", segment);
    audio += frames;
    joined += segment;
  }
  RecordStatusTexts();
  window_->CleanJoinAction()->trigger();
  QSignalSpy finished(window_.get(), &MainWindow::MergeFinished);
  Field(kStartNumberFieldId)->setText("1");
  QTest::mouseClick(StartButton(), Qt::LeftButton);
  // Changed before the job has even read a field: the job keeps its own.
  window_->CleanJoinAction()->trigger();
  QVERIFY(finished.wait(10000));

  QStringList expected_texts;
  for (int number = 1; number <= 3; ++number)
    expected_texts << Progress(kDefaultPrefix + QString::number(number) +
                               ".mp3");
  expected_texts << FromUtf8(kCompletedText);
  QCOMPARE(status_texts_, expected_texts);
  // One info frame of the stream's size, then every frame as it was.
  const QByteArray clean = ReadFile(kOutputName);
  QCOMPARE(clean.size(), 417 + audio.size());
  QCOMPARE(clean.mid(36, 4), QByteArray("Info"));
  QVERIFY(clean.mid(417) == audio);
  QCOMPARE(QDir(directory_->path()).entryList(QDir::Files).size(), 4);

  // The next job takes the choice as it now stands: byte for byte.
  RunJob("1");
  QVERIFY(ReadFile(kOutputName) == joined);
}

void MainWindowTest::JoinAllJoinsEveryRecordingOfTheFolder() {
  // Two recordings of one day; an earlier single join's output.
  QByteArray morning, noon;
  for (int number = 1; number <= 12; ++number) {
    const QByteArray bytes = MpegFrame(number);
    WriteFile("2024-03-01081502" + QString::number(number) + ".mp3", bytes);
    morning += bytes;
  }
  for (int number = 1; number <= 3; ++number) {
    const QByteArray bytes = MpegFrame(50 + number);
    WriteFile("2024-03-01120004" + QString::number(number) + ".MP3", bytes);
    noon += bytes;
  }
  WriteFile(kOutputName, "earlier output");
  RecordStatusTexts();
  QSignalSpy finished(window_.get(), &MainWindow::MergeFinished);

  ChooseFromContextMenu(StartButton(), "right click", 2);
  QVERIFY(finished.wait(10000));

  QVERIFY(ReadFile("2024-03-01081502_合成音频.mp3") == morning);
  QVERIFY(ReadFile("2024-03-01120004_合成音频.mp3") == noon);
  QCOMPARE(ReadFile(kOutputName), QByteArray("earlier output"));
  QVERIFY(status_texts_.contains(Progress("2024-03-011200043.MP3")));
  QCOMPARE(status_texts_.last(), FromUtf8(kCompletedText));
}

void MainWindowTest::NumberTypedIntoThePrefixIsRefused() {
  for (int number : {1, 2, 10, 11, 12})
    WriteFile(kDefaultPrefix + QString::number(number) + ".mp3",
              MpegFrame(number));
  WriteFile(kOutputName, "earlier output");
  Field(kPrefixFieldId)->setText(kDefaultPrefix + "1");
  Field(kStartNumberFieldId)->setText("1");

  QTest::mouseClick(StartButton(), Qt::LeftButton);

  QVERIFY(!window_->IsMergeRunning());
  QLineEdit* status = Field(kStatusFieldId);
  QCOMPARE(status->text(), FromUtf8(kNumberInPrefixText));
  QVERIFY(status->fontMetrics().horizontalAdvance(status->text()) <=
          status->width());
  QCOMPARE(ReadFile(kOutputName), QByteArray("earlier output"));
  QCOMPARE(QDir(directory_->path()).entryList(QDir::Files).size(), 6);
}

void MainWindowTest::RefusedSeriesShowsAShortTextAndWritesNothing_data() {
  QTest::addColumn<QByteArray>("second");
  QTest::newRow("48 kHz after 44.1 kHz: no one stream")
      << MpegFrame(3, 0xFFFB9400) + MpegFrame(4, 0xFFFB9400);
  // Left out, it would shorten the recording with no sign in the window.
  QTest::newRow("no frame at all: zeros from a card error")
      << QByteArray(400000, '\0');
}

void MainWindowTest::RefusedSeriesShowsAShortTextAndWritesNothing() {
  QFETCH(QByteArray, second);
  WriteFile(kDefaultPrefix + "1.mp3", MpegFrame(1) + MpegFrame(2));
  WriteFile(kDefaultPrefix + "2.mp3", second);
  WriteFile(kDefaultPrefix + "3.mp3", MpegFrame(5) + MpegFrame(6));
  WriteFile(kOutputName, "earlier output");
  window_->CleanJoinAction()->trigger();
  RunJob("1");
  const QString text = FromUtf8(kRefusedTextPrefix) + kDefaultPrefix + "2.mp3";
  QCOMPARE(Field(kStatusFieldId)->text(), text);
  QCOMPARE(ReadFile(kOutputName), QByteArray("earlier output"));
  QCOMPARE(QDir(directory_->path()).entryList(QDir::Files).size(), 4);
}

void MainWindowTest::ChoiceThatCannotBeStoredStillHolds() {
  // A folder where the settings file should be: nothing can be read or
  // written there.
  QVERIFY(QDir().mkpath(SettingsFile()));
  window_ = std::make_unique<MainWindow>(directory_->path().toStdString());
  QVERIFY(!window_->CleanJoinAction()->isChecked());
  QVERIFY(!StoreCleanJoinChoice(true));
  window_->CleanJoinAction()->trigger();
  QVERIFY(window_->CleanJoinAction()->isChecked());
  QVERIFY(!LoadCleanJoinChoice());

  WriteFile(kDefaultPrefix + "1.mp3", MpegFrame(1) + MpegFrame(2));
  RunJob("1");
  QCOMPARE(ReadFile(kOutputName).mid(36, 4), QByteArray("Info"));

  // A stored value that is no number is the byte join.
  QVERIFY(QDir().rmdir(SettingsFile()));
  QFile file(SettingsFile());
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write("[General]\nCleanJoin=yes\n");
  file.close();
  QVERIFY(!LoadCleanJoinChoice());
}

// The fatal-error path.

void MainWindowTest::FatalErrorShowsABoxThenExitsWithMinusOne_data() {
  QTest::addColumn<QString>("mode");
  QTest::newRow("on the GUI thread") << FromUtf8(kFatalErrorOnGuiThread);
  QTest::newRow("on a job's thread") << FromUtf8(kFatalErrorOnJobThread);
}

void MainWindowTest::FatalErrorShowsABoxThenExitsWithMinusOne() {
  QFETCH(QString, mode);
  QProcess child;
  child.start(QCoreApplication::applicationFilePath(), {mode});
  QVERIFY(child.waitForFinished(10000));
  QCOMPARE(child.exitStatus(), QProcess::NormalExit);
  QCOMPARE(child.exitCode(), 255);  // -1 as the shell sees it
  const QString box_seen = QString::number(int(QMessageBox::Critical)) + " " +
                           FromUtf8(OutOfMemoryMessage(123)) + "\n";
  QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()), box_seen);
}

// The job copies into the output on a thread of its own; an allocation
// that fails there reaches the job's thread through the future, where the
// out-of-memory box must still name its size, not 0.
void MainWindowTest::AllocationFailedOnACopyThreadKeepsItsSize() {
#if defined(__SANITIZE_ADDRESS__)
  QSKIP("the sanitizer's allocator reports failed allocations itself");
#endif
  constexpr size_t kTooMuch = SIZE_MAX / 4;
  auto copy = std::async(std::launch::async,
                         [] { return std::make_unique<char[]>(kTooMuch); });
  bool failed = false;
  try {
    copy.get();
  } catch (const std::bad_alloc&) {
    failed = true;
  }
  QVERIFY(failed);
  QCOMPARE(FailedAllocationSize(), kTooMuch);
}

}  // namespace segjoin

int main(int argc, char** argv) {
  for (std::string_view mode :
       {segjoin::kFatalErrorOnGuiThread, segjoin::kFatalErrorOnJobThread}) {
    if (argc == 2 && argv[1] == mode)
      return segjoin::RunFatalErrorChild(argc, argv, mode);
  }
  if (argc == 2 && argv[1] == segjoin::kThreadCannotStart)
    return segjoin::RunThreadCannotStartChild(argc, argv);
  // The choice the tests store goes to a folder of their own, never to the
  // user's.
  QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
  QApplication application(argc, argv);
  segjoin::MainWindowTest test;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&test, argc, argv);
}
#include "main_window_test.moc"
