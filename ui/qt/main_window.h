// The program's only window: the prefix and start-number fields, the status
// field the merge job reports into, their captions, and the Start button.
#ifndef SEGJOIN_UI_QT_MAIN_WINDOW_H_
#define SEGJOIN_UI_QT_MAIN_WINDOW_H_

#include <QWidget>
#include <array>
#include <memory>
#include <string>

#include "ui/layout.h"

class QAction;
class QLineEdit;
class QPushButton;
class QTimer;

namespace segjoin {

class JobFields;

class MainWindow : public QWidget {
  Q_OBJECT

 public:
  // Jobs started from this window work on the files in `run_directory`.
  explicit MainWindow(std::string run_directory, QWidget* parent = nullptr);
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

 signals:
  // A click on Start, or the join-all item, has started a job.
  void MergeStarted();
  // A job started here has ended, whatever its outcome.
  void MergeFinished();

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  // Right click, Shift+F10 or the Menu key outside the edit fields, which
  // keep their own menus.
  void contextMenuEvent(QContextMenuEvent* event) override;
  // Shift+F10 opens the context menu of the control with the focus, as on
  // Windows: the platform makes a context menu only of the Menu key.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  friend class JobFields;

  // Starts the job of Start, or with `all_recordings` the one that joins
  // every recording.
  void StartMerge(bool all_recordings = false);
  void OnMergeEnded();
  void ShowStatus(const QString& text);
  void PaintLatestStatus();
  // The factor the window's font gives the layout table, and the table laid
  // out at it.
  LayoutScale Scale() const;
  void LayOut();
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
  bool watching_window_state_ = false;
  // The running job's view of the fields; null while no job runs.
  std::shared_ptr<JobFields> running_job_;
};

}  // namespace segjoin

#endif  // SEGJOIN_UI_QT_MAIN_WINDOW_H_
