#pragma once
// What the window shows of a run: the run button, the bar, the status line, the page the
// table shows and every dialog of the run, following the runner's signals. The runner's
// threads emit them; each reaction runs on the GUI thread, at once for an event made
// there, in the order the events were made for one made by a runner or worker thread
// (through a mailbox drained by the event loop, never inside a caller). It must outlive
// the runner's threads: the window deletes the runner first. GUI thread.
#include "utils/guimailbox.h"
#include "run/batchrunner.h"

#include <QObject>
#include <functional>

namespace global {
class Screen;
}

namespace widgets {

class RunView : public QObject {
    Q_OBJECT
public:
    RunView(BatchRunner& runner, global::Screen& screen, QObject* parent = nullptr);

signals:
    // The list should show page `page` at `size`.
    void refreshRequested(qint64 page, qint64 size);

private:
    void react(std::function<void()> fn);

    BatchRunner& m_runner;
    global::Screen& m_screen;
    utils::GuiMailbox m_mailbox;  // the reactions posted by the run's threads
};

}  // namespace widgets
