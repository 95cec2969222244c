#pragma once
// The command strip (run, export, clear), the run's progress bar and the record table.
// GUI thread only.
class QWidget;
class QPushButton;

namespace widgets {

QWidget* Row3();

QPushButton* ExportButton();
QPushButton* ClearButton();

// The run button handler (tests press the button instead).
void RunButtonClicked();

}  // namespace widgets
