#pragma once
// The run state and the two widgets that show it: the run button and the run's progress
// bar. The state is one atomic value for the process (the runner owns the run); the widgets
// are the current screen's (see screen.h). Widget updates are safe from any thread: they
// are posted to the GUI thread and applied there in the order they were made, to the
// screen that was current at the call, and dropped if its window is gone by then.
#include <QString>

class QPushButton;
class QProgressBar;
class QWidget;

namespace global {

class Screen;

enum class RunState { Ready, Start, Pause, End };
QString RunStateText(RunState state);  // "ready", "start", "pause", "end"

RunState GetRunState();
void SetRunState(RunState state);

enum class RunButtonMode { Start, Pause, Done };  // "开始"+play, "暂停"+pause, "完成"+stop
QString RunButtonModeText(RunButtonMode mode);

// Creates the run button ("开始", play icon) and the progress bar (hidden) as screen's, with
// the given parent (null: the caller deletes them). Also resets the run state to "ready".
// GUI thread.
void CreateRunWidgets(Screen& screen, QWidget* parent);
// The current screen's run widgets, or null. GUI thread.
QPushButton* RunButton();
QProgressBar* RunProgressBar();

// Sets text and icon together.
void SetRunButton(RunButtonMode mode);
// Sets the state and the button as one step: changes made from several threads (a worker's
// pause, the operator's start) leave state and button from the same, latest change.
void SetRunStateAndButton(RunState state, RunButtonMode mode);
// Sets the button only while the state is still `state` (the runner's "完成" must not
// follow a pause made after the run ended). Returns whether it did.
bool SetRunButtonIfState(RunState state, RunButtonMode mode);
// Sets the bar to value in [0, 1] (shown in whole percent, rounded down).
void SetRunProgress(double value);
void ShowRunProgress();
void HideRunProgress();

// The three effects of a pause: state "pause", button "开始" with the play icon, status
// line "消息：" + message.
void PauseRun(const QString& message);

}  // namespace global
