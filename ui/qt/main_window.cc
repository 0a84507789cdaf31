#include "ui/qt/main_window.h"

#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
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
#include <chrono>
#include <condition_variable>
#include <cstdint>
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

// The status field as one merge job on another thread sees it. Each text is
// a request that the GUI thread serves while the job waits, so the field
// shows what the job has reached. A stop ends the wait: the window is
// closing and serves nobody any more.
class JobStatus final : public StatusField,
                        public std::enable_shared_from_this<JobStatus> {
 public:
  JobStatus(MainWindow& window, std::stop_token stop)
      : window_(window), stop_(std::move(stop)) {}

  void SetStatusText(const std::string& text) override {
    // Shared with the request, which the GUI thread may still serve after
    // a stop has ended the wait.
    auto served = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(
        &window_,
        [self = shared_from_this(), served,
         text = QString::fromStdString(text)] {
          if (self->stop_.stop_requested()) return;
          RunOrDieOnOutOfMemory([&] { self->window_.ShowStatus(text); });
          std::lock_guard lock(self->mutex_);
          *served = true;
          self->answered_.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(mutex_);
    answered_.wait(lock, stop_, [&] { return *served; });
  }

  // Job thread, as its last act: lets the window take the next click. The
  // window waits for this thread before it goes, so it is still there.
  void ReportEnded() {
    QMetaObject::invokeMethod(
        &window_, [window = &window_] { window->OnMergeEnded(); },
        Qt::QueuedConnection);
  }

 private:
  MainWindow& window_;
  const std::stop_token stop_;
  std::mutex mutex_;
  std::condition_variable_any answered_;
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
  Place();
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
  announcement_timer_ = new QTimer(this);
  announcement_timer_->setSingleShot(true);
  connect(announcement_timer_, &QTimer::timeout, this,
          &MainWindow::PaceAnnouncement);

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
  // The job must not reach the fields destroyed here, nor outlive the
  // window: it sees the stop at its next step.
  StopMerge();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  // The window goes at once; the job sees the stop at its next step, and
  // the window waits for it only as it is destroyed.
  if (event->isAccepted()) job_stop_.request_stop();
}

void MainWindow::StopMerge() {
  if (!job_thread_.joinable()) return;
  job_stop_.request_stop();
  job_thread_.join();
  running_job_.reset();
}

bool MainWindow::StopMergeWithin(std::chrono::milliseconds limit) {
  if (!job_thread_.joinable()) return true;
  job_stop_.request_stop();
  if (job_thread_ended_.wait_for(limit) != std::future_status::ready)
    return false;
  StopMerge();
  return true;
}

LayoutScale MainWindow::Scale() const {
  LayoutScale scale{std::max(1, QFontInfo(NaturalFont()).pixelSize()),
                    kReferenceFontPixels};
  const QScreen* screen = this->screen() != nullptr
                              ? this->screen()
                              : QGuiApplication::primaryScreen();
  if (screen == nullptr) return scale;
  // The frame is taken to grow with the window, as the Windows frame does
  // with its DPI: a window manager's frame is no larger as a rule.
  const QRect area = screen->availableGeometry();
  for (const LayoutScale fits :
       {LayoutScale{area.width(), kWindowOuterWidth},
        LayoutScale{area.height(), kWindowOuterHeight}}) {
    if (fits.font_size > 0 &&
        int64_t{fits.font_size} * scale.reference_size <
            int64_t{scale.font_size} * fits.reference_size)
      scale = fits;
  }
  return scale;
}

QFont MainWindow::NaturalFont() const {
  // The application's font on the window's screen, not one the window was
  // given to fit the screen.
  return QFont(QApplication::font(this), this);
}

void MainWindow::LayOut() {
  const LayoutScale scale = Scale();
  // A window cut down to fit has its font cut down by as much, so that the
  // captions still fit beside their fields.
  QFont fitted = NaturalFont();
  const int pixels = Scaled(kReferenceFontPixels, scale);
  if (pixels < QFontInfo(fitted).pixelSize()) {
    fitted.setPixelSize(std::max(1, pixels));
    if (font() != fitted) setFont(fitted);
  } else if (testAttribute(Qt::WA_SetFont)) {
    setFont(QFont());  // the application's font again
  }
  setFixedSize(Scaled(kClientWidth, scale), Scaled(kClientHeight, scale));
  for (size_t i = 0; i < kMainWindowControls.size(); ++i) {
    const PixelRect rect = ScaledRect(kMainWindowControls[i], scale);
    controls_[i]->setGeometry(rect.left, rect.top, rect.width, rect.height);
  }
}

void MainWindow::Place() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  // The frame goes where the Windows program puts its 380 × 191 one; the
  // window manager's frame is about as large, so the window sits centred.
  // Its real size is not known before the window is shown.
  const QRect whole = screen->geometry();
  const QRect area = screen->availableGeometry();
  const LayoutScale scale = Scale();
  const int width = Scaled(kWindowOuterWidth, scale);
  const int height = Scaled(kWindowOuterHeight, scale);
  const int left = whole.left() + (whole.width() - width) / 2;
  const int top = whole.top() + (whole.height() - height) / 2;
  move(std::clamp(left, area.left(),
                  std::max(area.left(), area.right() + 1 - width)),
       std::clamp(top, area.top(),
                  std::max(area.top(), area.bottom() + 1 - height)));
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
    // On another screen the window may have to fit a smaller free area.
    connect(window, &QWindow::screenChanged, this, &MainWindow::LayOut);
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
  // The fields and the choice of this moment: a change during the job is
  // for the next one.
  MergeInputs inputs{prefix_field_->text().toStdString(),
                     start_number_field_->text().toStdString()};
  // The first file's name typed whole would join some other part of its
  // recording over the output.
  if (!all_recordings &&
      SeriesOfNumberInPrefix(RealFileSystem(), run_directory_, inputs.prefix)) {
    ShowStatus(QString::fromUtf8(kNumberInPrefixText.data(),
                                 qsizetype(kNumberInPrefixText.size())));
    return;
  }
  const bool clean = clean_join_action_->isChecked();
  job_stop_ = std::stop_source();
  auto status = std::make_shared<JobStatus>(*this, job_stop_.get_token());
  std::promise<void> thread_ended;
  std::future<void> thread_ended_future = thread_ended.get_future();
  try {
    job_thread_ = std::thread(
        [status, inputs = std::move(inputs), run_directory = run_directory_,
         clean, all_recordings, stop = job_stop_.get_token(),
         thread_ended = std::move(thread_ended)]() mutable {
          thread_ended.set_value_at_thread_exit();
          RunOrDieOnOutOfMemory([&] {
            if (all_recordings) {
              AllRecordingsJob job(*status, run_directory, RealFileSystem());
              if (clean) job.UseCleanJoin({}, nullptr);
              job.Run(stop);
              return;
            }
            MergeJob job(std::move(inputs), *status, run_directory,
                         RealFileSystem());
            // What the clean join leaves out is not shown: the status field
            // holds one text.
            if (clean) job.UseCleanJoin({}, nullptr);
            job.Run(stop);
          });
          status->ReportEnded();
        });
  } catch (const std::system_error&) {
    // No thread, no job: the next click tries again.
    ShowStatus(QString::fromUtf8(kJobNotStartedText.data(),
                                 qsizetype(kJobNotStartedText.size())));
    return;
  }
  job_thread_ended_ = std::move(thread_ended_future);
  running_job_ = std::move(status);
  announcements_.StartJob();
  announcement_timer_->stop();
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
  // Posted by the job's thread as its last act: it ends at once.
  if (job_thread_.joinable()) job_thread_.join();
  running_job_.reset();
  announcement_timer_->stop();
  // The job's last text is told as soon as the one before has been heard.
  if (announcements_.EndJob(AnnouncementPace::Clock::now()))
    AnnounceStatus();
  else
    PaceAnnouncement();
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
  // A text too long for the box shows the end that matters: a progress
  // text its segment's number, every other text its verdict.
  status_field_->setCursorPosition(
      StatusShowsItsEnd(text.toStdString()) ? int(text.size()) : 0);
  if (announcements_.TakeText(AnnouncementPace::Clock::now()))
    AnnounceStatus();
  else if (!announcement_timer_->isActive())
    PaceAnnouncement();
}

void MainWindow::PaintLatestStatus() {
  if (!status_field_->updatesEnabled()) status_field_->setUpdatesEnabled(true);
}

void MainWindow::PaceAnnouncement() {
  const auto now = AnnouncementPace::Clock::now();
  if (announcements_.ReachDue(now)) {
    AnnounceStatus();
    return;
  }
  if (const auto due = announcements_.Due()) {
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(*due - now).count();
    announcement_timer_->start(int(std::max<int64_t>(wait, 1)));
  }
}

void MainWindow::AnnounceStatus() {
  // Screen readers hear of the text though the focus is elsewhere: the
  // description's change event carries it.
  const QString text = status_field_->text();
  if (status_field_->accessibleDescription() != text) {
    status_field_->setAccessibleDescription(text);
    return;
  }
  // The same text as the last one told, a second job's 处理完成, say: Qt
  // sends no change of its own.
  QAccessibleEvent event(status_field_, QAccessible::DescriptionChanged);
  QAccessible::updateAccessibility(&event);
}

}  // namespace segjoin
