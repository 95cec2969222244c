#pragma once
// The main window, the composition root of a session: it builds the values its parts share
// (its screen, see global/screen.h), the batch runner, and the rows, handing each what it
// needs in its constructor: top row, file band, command row with the record table. While
// it lives its screen is the current one (the facade functions reach it); destroying it
// stops the runner first, then takes the rest with it, and the next window starts from
// fresh values. GUI thread only.
#include <QMainWindow>
#include <memory>

namespace global {
class Screen;
}
namespace utils {
class QuitSignals;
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

    // The session's runner (main stores the recovery file's verdicts through it).
    BatchRunner& runner() const { return *m_runner; }
    // Its top row (main asks there which interface an older batch belongs to).
    TopRow& topRow() const { return *m_top; }

    // A quit signal closes the window without asking (see CloseOnQuitSignals).
    void closeWithoutAsking();

protected:
    // The close box while verdicts are held (the store refused them): asks first, "等待重试"
    // tries to store them again, "退出" closes (the recovery file keeps them).
    void closeEvent(QCloseEvent* event) override;

private:
    // True to close: nothing is held, it was stored on a retry, or the operator chose "退出".
    bool settleHeldBeforeQuit();

    bool m_askBeforeQuit = true;
    std::shared_ptr<global::Screen> m_screen;
    BatchRunner* m_runner = nullptr;  // a child, deleted first: it reads the screen
    TopRow* m_top = nullptr;
    FileBand* m_band = nullptr;
    CommandRow* m_commands = nullptr;
};

// Installs the theme and returns a new main window, not yet shown.
MainWindow* BuildMainWindow();

// quitSignals (SIGTERM, SIGINT, SIGHUP) close window the way its close box does, without
// its question about held verdicts: the wave in flight is finished and stored, and the
// program exits 0. An open question is ended unanswered.
void CloseOnQuitSignals(utils::QuitSignals* quitSignals, MainWindow* window);

}  // namespace widgets
