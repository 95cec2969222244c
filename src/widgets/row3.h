#pragma once
// The command strip (run, export, clear), the run's progress bar and the record table.
// GUI thread only.
#include <QWidget>
#include <memory>

class QPushButton;

namespace global {
class Screen;
}

namespace widgets {

class BatchRunner;
class RecordTable;

class CommandRow : public QWidget {
    Q_OBJECT
public:
    // Makes the run button and bar as screen's (the run state starts "ready"), builds the
    // table, then shows the progress of the records it found. The run button and the clear
    // button act on runner.
    CommandRow(const std::shared_ptr<global::Screen>& screen, BatchRunner& runner, QWidget* parent = nullptr);

    QPushButton* exportButton() const { return m_export; }
    QPushButton* clearButton() const { return m_clear; }
    RecordTable* recordTable() const { return m_table; }

private:
    void runClicked();
    void clearClicked();

    BatchRunner& m_runner;
    QPushButton* m_export = nullptr;
    QPushButton* m_clear = nullptr;
    RecordTable* m_table = nullptr;
};

// The current window's command row and its buttons, or null. GUI thread.
CommandRow* Row3();
QPushButton* ExportButton();
QPushButton* ClearButton();

}  // namespace widgets
