#pragma once
// The run state and the two widgets that show it: the run button and the run's progress
// bar. The state lives in a window's screen (see screen.h); a window's BatchRunner makes
// its changes, and shows them with ShowRunButton on the GUI thread. The state's accessors,
// RunButton and the bar's setters act on the current screen, for code that has no runner at
// hand (the rows, the import). The accessors and the bar's setters are safe from any
// thread: a bar update made off the GUI thread is posted there, aimed at the screen current
// at the call and dropped if its window is gone by then.
#include "global/screen.h"

#include <QString>

class QPushButton;
class QProgressBar;
class QWidget;

namespace global {

// The current screen's state ("ready" while there is none).
RunState GetRunState();
void SetRunState(RunState state);

QString RunButtonModeText(RunButtonMode mode);

// Creates the run button ("开始", play icon) and the progress bar (hidden) as screen's, with
// the given parent (null: the caller deletes them). Also resets the run state to "ready".
// GUI thread.
void CreateRunWidgets(Screen& screen, QWidget* parent);
// The current screen's run button, or null. GUI thread.
QPushButton* RunButton();

// Shows mode on screen's run button unless a change with a later stamp is shown already.
// GUI thread.
void ShowRunButton(Screen& screen, RunButtonMode mode, quint64 stamp);

// Sets the bar to value in [0, 1] (shown in whole percent, rounded down).
void SetRunProgress(double value);
void ShowRunProgress();
void HideRunProgress();

}  // namespace global
