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
class TopRow;

class CommandRow : public QWidget {
    Q_OBJECT
public:
    // Makes the run button and bar as screen's (the run state starts "ready"), builds the
    // table, then shows the progress of the records it found. The run button and the clear
    // button act on runner; a start needs the key text of top.
    CommandRow(const std::shared_ptr<global::Screen>& screen, BatchRunner& runner, TopRow& top,
               QWidget* parent = nullptr);

    QPushButton* exportButton() const { return m_export; }
    QPushButton* clearButton() const { return m_clear; }
    RecordTable* recordTable() const { return m_table; }

private:
    void runClicked();
    void clearClicked();

    std::shared_ptr<global::Screen> m_screen;
    BatchRunner& m_runner;
    TopRow& m_top;
    QPushButton* m_export = nullptr;
    QPushButton* m_clear = nullptr;
    RecordTable* m_table = nullptr;
};

}  // namespace widgets
