#pragma once
// Start-up after the application object exists: theme, main window, table check, rows.
// GUI thread only.
class QWidget;

namespace widgets {

// Installs the theme, builds the main window and its three rows, creates the record table
// when it is missing (saying so in a dialog once the window shows) and returns the window,
// not yet shown.
QWidget* BuildMainWindow();

}  // namespace widgets
