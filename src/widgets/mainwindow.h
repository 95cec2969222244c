#pragma once
// Start-up after the application object exists: theme, main window, table check, rows.
// GUI thread only.
class QWidget;

namespace widgets {

// Runs start-up steps 3 to 8 and returns the main window (not yet shown).
QWidget* BuildMainWindow();

}  // namespace widgets
