// The program's only window: the prefix and start-number fields, the status
// field the merge job reports into, their captions, and the Start button.
#ifndef SEGJOIN_UI_QT_MAIN_WINDOW_H_
#define SEGJOIN_UI_QT_MAIN_WINDOW_H_

#include <QWidget>
#include <array>
#include <chrono>
#include <future>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

#include "ui/layout.h"
#include "ui/status_field.h"

class QAction;
class QLineEdit;
class QPushButton;
class QTimer;

namespace segjoin {

class JobStatus;

class MainWindow : public QWidget {
  Q_OBJECT

 public:
  // Jobs started from this window work on the files in `run_directory`.
  explicit MainWindow(std::string run_directory, QWidget* parent = nullptr);
  // Stops a job still running and waits for it to see the stop: it sets no
  // field and commits no file from then on, and removes its staging files.
  ~MainWindow() override;

  // The control that the layout table lists under `id`.
  QWidget* Control(ControlId id) const;

  // Whether a job started here has not ended yet.
  bool IsMergeRunning() const { return running_job_ != nullptr; }

  // The clean join's item, the first of the context menu: checked while
  // jobs join frame by frame.
  QAction* CleanJoinAction() const { return clean_join_action_; }
  // The item below it: starts a job that joins every recording in the
  // folder, each into a file of its own.
  QAction* JoinAllAction() const { return join_all_action_; }

  // Stops a running job and waits for it at most `limit`: true once no job
  // runs, false if it is still in the file operation under way (a large
  // copy, a flush to a slow card).
  bool StopMergeWithin(std::chrono::milliseconds limit);

 signals:
  // A click on Start, or the join-all item, has started a job.
  void MergeStarted();
  // A job started here has ended, whatever its outcome.
  void MergeFinished();

 protected:
  void changeEvent(QEvent* event) override;
  // Closing the window stops a job still running, without a question.
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  // Right click, Shift+F10 or the Menu key outside the edit fields, which
  // keep their own menus.
  void contextMenuEvent(QContextMenuEvent* event) override;
  // Shift+F10 opens the context menu of the control with the focus, as on
  // Windows: the platform makes a context menu only of the Menu key.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  friend class JobStatus;

  // Starts the job of Start, or with `all_recordings` the one that joins
  // every recording.
  void StartMerge(bool all_recordings = false);
  void StopMerge();
  void OnMergeEnded();
  void ShowStatus(const QString& text);
  void PaintLatestStatus();
  // Tells screen readers the status field's text of this moment.
  void AnnounceStatus();
  // Sets the timer for a held announcement, or tells it if it is due.
  void PaceAnnouncement();
  // The factor the font gives the layout table, unless the window would then
  // not fit the screen's free area: then the largest factor that fits.
  LayoutScale Scale() const;
  // The font the window has from the application, measured on its screen.
  QFont NaturalFont() const;
  // Lays the table out at Scale(), with the font made as much smaller as
  // the window had to be.
  void LayOut();
  // Places the window where the Windows program puts its own, centred on
  // the screen, and keeps it whole on the screen's free area.
  void Place();
  // Takes the window out of the maximised state, whoever put it there.
  void RefuseMaximise();

  const std::string run_directory_;
  // In the order of the layout table.
  std::array<QWidget*, kMainWindowControls.size()> controls_{};
  QLineEdit* start_number_field_ = nullptr;
  QLineEdit* prefix_field_ = nullptr;
  QLineEdit* status_field_ = nullptr;
  QPushButton* start_button_ = nullptr;
  QAction* clean_join_action_ = nullptr;
  QAction* join_all_action_ = nullptr;
  // Runs for one frame after the status field was last painted.
  QTimer* status_paint_timer_ = nullptr;
  // Runs while an announcement is held, until it is due.
  QTimer* announcement_timer_ = nullptr;
  AnnouncementPace announcements_;
  bool watching_window_state_ = false;
  // The running job's status field; null while no job runs.
  std::shared_ptr<JobStatus> running_job_;
  std::stop_source job_stop_;
  // The job's thread, joined once the job has ended or seen the stop; the
  // future is ready once the thread has ended.
  std::thread job_thread_;
  std::future<void> job_thread_ended_;
};

}  // namespace segjoin

#endif  // SEGJOIN_UI_QT_MAIN_WINDOW_H_
