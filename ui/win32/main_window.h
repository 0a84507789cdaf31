// The program's one window on Windows, built from the shared layout table,
// and the status field a merge job reports into while it runs.
#ifndef SEGJOIN_UI_WIN32_MAIN_WINDOW_H_
#define SEGJOIN_UI_WIN32_MAIN_WINDOW_H_

#include <windows.h>

#include <atomic>
#include <string>
#include <utility>

#include "merge/merge_job.h"
#include "ui/layout.h"
#include "ui/status_field.h"

namespace segjoin {

class MainWindow : public StatusField {
 public:
  // Jobs started from this window work on the files in `run_directory`.
  MainWindow(HINSTANCE instance, std::string run_directory)
      : instance_(instance), run_directory_(std::move(run_directory)) {}
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Creates the window and its controls, all hidden. False if any of them
  // could not be made.
  bool Create();

  // Shows the controls, then the window, normal and active.
  void Show();

  // Gives the window its keys (Tab, Shift+Tab, Esc, Enter) before the
  // message is translated; true when the message has been used up.
  bool HandleKeyMessage(const MSG& message);

  // Served on the window's thread; callable from a job's thread. Once the
  // window is closing it never returns: the process is about to end, and
  // the job is abandoned where it stands.
  void SetStatusText(const std::string& text) override;

 private:
  static LRESULT CALLBACK WindowProcedure(HWND window, UINT message,
                                          WPARAM wparam, LPARAM lparam);
  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam);
  bool CreateControl(const ControlLayout& layout);
  // Makes the font for `dpi` and puts every control where the layout table,
  // scaled by that font, puts it.
  void LayOut(int dpi);
  // The window's outer size for the current layout at `dpi`.
  SIZE OuterSize(int dpi) const;
  void ShowStatus(const std::wstring& text);
  // Tells screen readers of the status field's text, as the pace allows:
  // at once, or by the announcement timer.
  void PaceAnnouncement();
  void OnJobEnded();
  void OnActivate(WPARAM wparam);
  void OnStartClicked();
  // Starts the job of Start, or with `all_recordings` the one that joins
  // every recording of the folder, unless one runs.
  void StartJob(bool all_recordings);
  // The clean join's menu item was chosen: the choice flips and is stored.
  void ToggleCleanJoin();
  void MoveFocus(bool backwards);
  static DWORD WINAPI RunJob(void* window);
  std::string FieldText(ControlId id) const;

  const HINSTANCE instance_;
  const std::string run_directory_;
  HWND window_ = nullptr;
  HFONT font_ = nullptr;  // owned; made for the window's DPI
  LayoutScale scale_;
  HWND focus_before_deactivation_ = nullptr;
  bool activated_before_ = false;
  // Set when closing starts, so no job is served from then on.
  bool closing_ = false;
  // One job at a time: two would read and write the same files.
  std::atomic<bool> job_running_{false};
  // The user's choice of join, and the fields and the choice the running
  // job took at its click: a change during a job is for the next one.
  bool clean_join_ = false;
  bool job_clean_join_ = false;
  MergeInputs job_inputs_;
  AnnouncementPace announcements_;
  bool job_all_recordings_ = false;
};

}  // namespace segjoin

#endif  // SEGJOIN_UI_WIN32_MAIN_WINDOW_H_
