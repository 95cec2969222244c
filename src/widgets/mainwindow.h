#pragma once
// The main window. It owns its screen (the values and widgets it shares with the runner,
// see global/screen.h) and its rows: top row, file band, command row with the record
// table. While it lives it is the current window, whose rows the free accessors of the
// rows (Row1(), KeyText(), ListTabelRefresh() ...) reach; destroying it takes all of that
// with it, and the next window starts from fresh values. GUI thread only.
#include <QMainWindow>
#include <memory>

namespace global {
class Screen;
}

namespace widgets {

class BatchRunner;
class TopRow;
class FileBand;
class CommandRow;
class RecordTable;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // Creates the record table when it is missing (saying so in a dialog once the window
    // shows), then builds the rows.
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // The window whose screen is current (the one made last that still exists), or null.
    static MainWindow* Current();

    TopRow* topRow() const { return m_top; }
    FileBand* fileBand() const { return m_band; }
    CommandRow* commandRow() const { return m_commands; }
    RecordTable* recordTable() const;

private:
    std::shared_ptr<global::Screen> m_screen;
    BatchRunner* m_runner = nullptr;  // a child, deleted first: it reads the screen
    TopRow* m_top = nullptr;
    FileBand* m_band = nullptr;
    CommandRow* m_commands = nullptr;
};

// Installs the theme and returns a new main window, not yet shown.
MainWindow* BuildMainWindow();

}  // namespace widgets
