#include "ui/qt/main_window.h"

#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFontInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "merge/all_recordings_job.h"
#include "merge/disk_file_system.h"
#include "merge/merge_job.h"
#include "merge/series_finder.h"
#include "ui/clean_join_choice.h"
#include "ui/fatal_error.h"

namespace segjoin {

// Windows draws a fixed frame 3 pixels wide on each side (SM_CXFIXEDFRAME)
// and, in the Windows 10 style at 96 dpi, a title bar 23 pixels high
// (SM_CYCAPTION), so a window of 380 × 191 outside is 374 × 162 inside. The
// window manager draws the frame here, so the window asks for that inside
// size: it holds every control with the same margins, the Start button
// ending at x 360 and the status field at y 157.
static_assert(kClientWidth == kWindowOuterWidth - 2 * 3);
static_assert(kClientHeight == kWindowOuterHeight - 23 - 2 * 3);

// The reference font's size in pixels: Qt's own default, 9 points, at
// 96 DPI. The window measures its font the same way, by its pixel size.
constexpr int kReferenceFontPixels = 12;

// The window's fields as one merge job on another thread sees them. Each call
// is a request that the GUI thread serves while the job waits, so the job
// reads what the field shows at that very moment. Once the window is gone
// the job is abandoned where it stands: it never touches a field again.
class JobFields final : public FieldOperations {
 public:
  explicit JobFields(MainWindow& window) : window_(&window) {}

  std::string ReadStartNumberText() override {
    return Request([](MainWindow& window) {
      return window.start_number_field_->text().toStdString();
    });
  }

  std::string ReadPrefixText() override {
    return Request([](MainWindow& window) {
      return window.prefix_field_->text().toStdString();
    });
  }

  void SetStatusText(const std::string& text) override {
    Request([&text](MainWindow& window) {
      window.ShowStatus(QString::fromStdString(text));
      return std::string();
    });
  }

  // Job thread, as its last act: lets the window take the next click.
  void ReportEnded() {
    std::lock_guard lock(mutex_);
    if (window_ == nullptr) return;
    QMetaObject::invokeMethod(
        window_, [window = window_] { window->OnMergeEnded(); },
        Qt::QueuedConnection);
  }

  // GUI thread, as the window is destroyed.
  void WindowGone() {
    std::lock_guard lock(mutex_);
    window_ = nullptr;
    answered_.notify_all();
  }

 private:
  // Runs `serve` on the GUI thread and waits for its answer. The request is
  // posted while the lock keeps the window alive; should the window be
  // destroyed before serving it, Qt drops the request with the window's
  // other posted events and WindowGone() wakes the job.
  std::string Request(const std::function<std::string(MainWindow&)>& serve) {
    std::unique_lock lock(mutex_);
    if (window_ == nullptr) WaitForProcessEnd(lock);
    bool served = false;
    std::string answer;
    QMetaObject::invokeMethod(
        window_,
        [this, &serve, &served, &answer] {
          // window_ changes on this thread only, so it can be read unlocked.
          if (window_ == nullptr) return;
          std::string result;
          RunOrDieOnOutOfMemory([&] { result = serve(*window_); });
          std::lock_guard lock(mutex_);
          answer = std::move(result);
          served = true;
          answered_.notify_all();
        },
        Qt::QueuedConnection);
    answered_.wait(lock, [&] { return served || window_ == nullptr; });
    if (!served) WaitForProcessEnd(lock);
    return answer;
  }

  // The job's thread stays here, touching nothing, until the process ends.
  [[noreturn]] void WaitForProcessEnd(std::unique_lock<std::mutex>& lock) {
    for (;;) answered_.wait(lock);
  }

  std::mutex mutex_;
  std::condition_variable answered_;
  MainWindow* window_;  // null once the window is gone
};

namespace {

// An edit box whose one text line sits in the middle of its 40-pixel box. The
// bands above and below the line belong to the box's frame, as they do on
// Windows: a click there neither moves the caret nor takes the focus.
class EditBox : public QLineEdit {
 public:
  explicit EditBox(QWidget* parent) : QLineEdit(parent) {
    // Qt would give the focus on any press inside the box, before the box
    // sees it; the box takes it itself when the press is on the text line.
    setFocusPolicy(Qt::TabFocus);
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    pressed_in_band_ = !OnTextLine(event->position());
    if (pressed_in_band_) {
      event->ignore();
      return;
    }
    setFocus(Qt::MouseFocusReason);
    QLineEdit::mousePressEvent(event);
  }

  // A drag that began in a band selects nothing.
  void mouseMoveEvent(QMouseEvent* event) override {
    if (pressed_in_band_) {
      event->ignore();
      return;
    }
    QLineEdit::mouseMoveEvent(event);
  }

  void mouseReleaseEvent(QMouseEvent* event) override {
    if (std::exchange(pressed_in_band_, false)) {
      event->ignore();
      return;
    }
    QLineEdit::mouseReleaseEvent(event);
  }

  void mouseDoubleClickEvent(QMouseEvent* event) override {
    if (!OnTextLine(event->position())) {
      pressed_in_band_ = true;  // until the button is released
      event->ignore();
      return;
    }
    setFocus(Qt::MouseFocusReason);
    QLineEdit::mouseDoubleClickEvent(event);
  }

 private:
  // The line is as high as the font's lines, centred in the box.
  bool OnTextLine(QPointF position) const {
    const int line_height = fontMetrics().height();
    const int line_top = (height() - line_height) / 2;
    return position.y() >= line_top && position.y() < line_top + line_height;
  }

  bool pressed_in_band_ = false;
};

// Discards typed characters that a start number cannot hold. Only typing is
// filtered: a paste or a drop inserts its text as it is, so a number copied
// from elsewhere can be corrected in place.
class StartNumberField final : public EditBox {
 public:
  using EditBox::EditBox;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    // Ctrl and Ctrl+Shift combinations are commands (Ctrl+V among them) that
    // the line edit never inserts as text.
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    const bool is_command =
        modifiers == Qt::ControlModifier ||
        modifiers == (Qt::ControlModifier | Qt::ShiftModifier);
    const QString typed = event->text();
    const QString kept =
        is_command || IsEditingKey(typed) ? typed : KeepAccepted(typed);
    if (kept == typed) {
      QLineEdit::keyPressEvent(event);
      return;
    }
    if (!kept.isEmpty()) insert(kept);
    event->accept();
  }

  // Text composed with an input method is typed text too.
  void inputMethodEvent(QInputMethodEvent* event) override {
    const QString kept = KeepAccepted(event->commitString());
    if (kept == event->commitString()) {
      QLineEdit::inputMethodEvent(event);
      return;
    }
    QInputMethodEvent filtered(event->preeditString(), event->attributes());
    filtered.setCommitString(kept, event->replacementStart(),
                             event->replacementLength());
    QLineEdit::inputMethodEvent(&filtered);
  }

 private:
  // Keys such as Backspace and Delete edit rather than type. Qt hands them
  // over with a control character as their text (U+007F for Delete), where
  // Windows sends Delete no character at all.
  static bool IsEditingKey(const QString& typed) {
    return !typed.isEmpty() && std::ranges::all_of(typed, [](QChar character) {
      return character.unicode() < 32 || character.unicode() == 127;
    });
  }

  static QString KeepAccepted(const QString& typed) {
    QString kept;
    for (char32_t character : typed.toUcs4()) {
      if (AcceptedInStartNumberField(character))
        kept += QString::fromUcs4(&character, 1);
    }
    return kept;
  }
};

QWidget* CreateControl(const ControlLayout& layout, QWidget* window) {
  const QString text =
      QString::fromUtf8(layout.text.data(), qsizetype(layout.text.size()));
  QWidget* control = nullptr;
  switch (layout.kind) {
    case ControlKind::kLabel: {
      // A caption drawn straight onto the window, on one line.
      auto* label = new QLabel(text, window);
      label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
      control = label;
      break;
    }
    case ControlKind::kEdit:
    case ControlKind::kDigitsEdit: {
      QLineEdit* edit = layout.kind == ControlKind::kDigitsEdit
                            ? new StartNumberField(window)
                            : new EditBox(window);
      edit->setText(text);
      edit->setAlignment(Qt::AlignCenter);
      edit->setCursorPosition(0);
      control = edit;
      break;
    }
    case ControlKind::kPushButton: {
      auto* button = new QPushButton(text, window);
      // Enter means nothing in this window, so no button is its default.
      button->setAutoDefault(false);
      control = button;
      break;
    }
  }
  if (!IsTabStop(layout.id)) control->setFocusPolicy(Qt::NoFocus);
  return control;
}

// The window as screen readers see it: a window (a frame to AT-SPI) rather
// than a bare widget, named by its accessible name though untitled.
QAccessibleInterface* WindowAccessible(const QString& class_name,
                                       QObject* object) {
  if (class_name != QLatin1String(MainWindow::staticMetaObject.className()))
    return nullptr;
  return new QAccessibleWidget(static_cast<QWidget*>(object),
                               QAccessible::Window);
}

// How long one frame of the window's screen lasts.
int FrameMilliseconds(const QWidget& window) {
  const QScreen* screen = window.screen();
  const qreal rate = screen != nullptr ? screen->refreshRate() : 0;
  return rate >= 1 ? std::max(1, int(1000 / rate)) : 16;
}

}  // namespace

MainWindow::MainWindow(std::string run_directory, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      run_directory_(std::move(run_directory)) {
  setWindowTitle(QString());
  // Screen readers name the window though its title stays empty.
  [[maybe_unused]] static const bool window_accessible_installed =
      (QAccessible::installFactory(&WindowAccessible), true);
  setAccessibleName(QStringLiteral("segjoin"));
  setWindowIcon(QIcon(QStringLiteral(":/segjoin.ico")));

  for (size_t i = 0; i < kMainWindowControls.size(); ++i)
    controls_[i] = CreateControl(kMainWindowControls[i], this);
  LayOut();
  // The frame goes where the Windows program puts its 380 × 191 one; the
  // window manager's frame is about as large, so the window sits centred.
  // Its real size is not known before the window is shown.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->geometry();
    const LayoutScale scale = Scale();
    move(area.left() + (area.width() - Scaled(kWindowOuterWidth, scale)) / 2,
         area.top() + (area.height() - Scaled(kWindowOuterHeight, scale)) / 2);
  }
  start_number_field_ = qobject_cast<QLineEdit*>(Control(kStartNumberFieldId));
  prefix_field_ = qobject_cast<QLineEdit*>(Control(kPrefixFieldId));
  status_field_ = qobject_cast<QLineEdit*>(Control(kStatusFieldId));
  start_button_ = qobject_cast<QPushButton*>(Control(kStartButtonId));

  for (size_t i = 1; i < kTabOrder.size(); ++i)
    setTabOrder(Control(kTabOrder[i - 1]), Control(kTabOrder[i]));
  // Each field's caption names it, also to screen readers.
  for (const ControlLayout& layout : kMainWindowControls) {
    if (layout.kind != ControlKind::kEdit &&
        layout.kind != ControlKind::kDigitsEdit)
      continue;
    if (const ControlLayout* caption = CaptionOf(layout))
      qobject_cast<QLabel*>(Control(caption->id))->setBuddy(Control(layout.id));
  }
  start_button_->setFocus();

  status_paint_timer_ = new QTimer(this);
  status_paint_timer_->setSingleShot(true);
  status_paint_timer_->setInterval(FrameMilliseconds(*this));
  connect(status_paint_timer_, &QTimer::timeout, this,
          &MainWindow::PaintLatestStatus);

  clean_join_action_ =
      new QAction(QString::fromUtf8(kCleanJoinItemText.data(),
                                    qsizetype(kCleanJoinItemText.size())),
                  this);
  clean_join_action_->setCheckable(true);
  clean_join_action_->setChecked(LoadCleanJoinChoice());
  // Where it cannot be stored, the choice holds until the program ends.
  connect(clean_join_action_, &QAction::toggled, this, [](bool clean) {
    RunOrDieOnOutOfMemory([clean] { StoreCleanJoinChoice(clean); });
  });

  join_all_action_ =
      new QAction(QString::fromUtf8(kJoinAllItemText.data(),
                                    qsizetype(kJoinAllItemText.size())),
                  this);
  connect(join_all_action_, &QAction::triggered, this,
          [this] { RunOrDieOnOutOfMemory([this] { StartMerge(true); }); });

  connect(new QShortcut(QKeySequence(Qt::Key_Escape), this),
          &QShortcut::activated, this, &QWidget::close);
  connect(start_button_, &QPushButton::clicked, this,
          [this] { RunOrDieOnOutOfMemory([this] { StartMerge(); }); });
}

MainWindow::~MainWindow() {
  // A job still running must not reach the fields destroyed here.
  if (running_job_) running_job_->WindowGone();
}

LayoutScale MainWindow::Scale() const {
  return {std::max(1, QFontInfo(font()).pixelSize()), kReferenceFontPixels};
}

void MainWindow::LayOut() {
  const LayoutScale scale = Scale();
  setFixedSize(Scaled(kClientWidth, scale), Scaled(kClientHeight, scale));
  for (size_t i = 0; i < kMainWindowControls.size(); ++i) {
    const PixelRect rect = ScaledRect(kMainWindowControls[i], scale);
    controls_[i]->setGeometry(rect.left, rect.top, rect.width, rect.height);
  }
}

void MainWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange) RefuseMaximise();
  // The application's font, the style's or the desktop's has changed: the
  // window grows or shrinks with it.
  if (event->type() == QEvent::FontChange ||
      event->type() == QEvent::ApplicationFontChange)
    LayOut();
}

void MainWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Qt's own title bar on Wayland asks the window itself, past the widget.
  if (QWindow* window = windowHandle(); window && !watching_window_state_) {
    connect(window, &QWindow::windowStateChanged, this,
            &MainWindow::RefuseMaximise);
    watching_window_state_ = true;
  }
}

void MainWindow::RefuseMaximise() {
  // The window has one size, whatever asks to maximise it.
  QWindow* window = windowHandle();
  const bool maximised =
      (windowState() & Qt::WindowMaximized) ||
      (window != nullptr && (window->windowStates() & Qt::WindowMaximized));
  if (!maximised) return;
  setWindowState(windowState() & ~Qt::WindowMaximized);
  if (window != nullptr)
    window->setWindowStates(window->windowStates() & ~Qt::WindowMaximized);
  // A Wayland compositor has been asked already and answers with the size
  // of the screen, which the window would have to take at once: the
  // compositor ends the connection, and the program, when it does not. The
  // window's surface is made anew instead, as it was, before the answer
  // comes; the one asked about is gone by then.
  if (QGuiApplication::platformName() == QLatin1String("wayland") &&
      isVisible())
    QMetaObject::invokeMethod(
        this,
        [this] {
          hide();
          show();
        },
        Qt::QueuedConnection);
}

QWidget* MainWindow::Control(ControlId id) const {
  for (size_t i = 0; i < kMainWindowControls.size(); ++i)
    if (kMainWindowControls[i].id == id) return controls_[i];
  return nullptr;
}

void MainWindow::StartMerge(bool all_recordings) {
  // Two jobs at once would write the same files, so a click while one runs
  // does nothing.
  if (running_job_) return;
  // The first file's name typed whole would join some other part of its
  // recording over the output.
  if (!all_recordings &&
      SeriesOfNumberInPrefix(RealFileSystem(), run_directory_,
                             prefix_field_->text().toStdString())) {
    ShowStatus(QString::fromUtf8(kNumberInPrefixText.data(),
                                 qsizetype(kNumberInPrefixText.size())));
    return;
  }
  auto fields = std::make_shared<JobFields>(*this);
  // The choice of this moment: a change during the job is for the next one.
  const bool clean = clean_join_action_->isChecked();
  try {
    std::thread([fields, run_directory = run_directory_, clean,
                 all_recordings] {
      RunOrDieOnOutOfMemory([&] {
        if (all_recordings) {
          AllRecordingsJob job(*fields, run_directory, RealFileSystem());
          if (clean) job.UseCleanJoin({}, nullptr);
          job.Run();
          return;
        }
        MergeJob job(*fields, run_directory, RealFileSystem());
        // What the clean join leaves out is not shown: the status field
        // holds one text.
        if (clean) job.UseCleanJoin({}, nullptr);
        job.Run();
      });
      fields->ReportEnded();
    }).detach();
  } catch (const std::system_error&) {
    return;  // no thread, no job: the next click tries again
  }
  running_job_ = std::move(fields);
  emit MergeStarted();
}

void MainWindow::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  menu.addAction(clean_join_action_);
  // A job running already would write beside this one.
  join_all_action_->setEnabled(!running_job_);
  menu.addAction(join_all_action_);
  menu.exec(event->globalPos());
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() != Qt::Key_F10 || event->modifiers() != Qt::ShiftModifier) {
    QWidget::keyPressEvent(event);
    return;
  }
  // An edit field shows its own menu; any other control leaves the event to
  // the window, which shows the clean join's.
  QWidget* focus = focusWidget() != nullptr ? focusWidget() : this;
  const QPoint at = focus->rect().center();
  QContextMenuEvent menu_event(QContextMenuEvent::Keyboard, at,
                               focus->mapToGlobal(at), event->modifiers());
  QApplication::sendEvent(focus, &menu_event);
}

void MainWindow::OnMergeEnded() {
  running_job_.reset();
  emit MergeFinished();
}

void MainWindow::ShowStatus(const QString& text) {
  // A job reports a text for every segment, thousands a second. The field
  // takes each one at once, so that it reads back what was set, but it is
  // painted at most once a frame: once painted, it paints again only when the
  // frame is over, then with the latest text.
  if (status_paint_timer_->isActive())
    status_field_->setUpdatesEnabled(false);
  else
    status_paint_timer_->start();
  status_field_->setText(text);
  // The end of the text matters most, the segment number in a progress
  // text: the box scrolls to show it.
  status_field_->setCursorPosition(int(text.size()));
  // Screen readers hear of each text though the focus is elsewhere.
  status_field_->setAccessibleDescription(text);
}

void MainWindow::PaintLatestStatus() {
  if (!status_field_->updatesEnabled()) status_field_->setUpdatesEnabled(true);
}

}  // namespace segjoin
