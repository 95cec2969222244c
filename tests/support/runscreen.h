#pragma once
// A screen without the main window, for tests that drive the runner or the run widgets
// directly: fresh values and (in a widget application) a status line and the run button
// and bar, current while the object lives.
#include "global/statusline.h"

#include <QProgressBar>
#include <QPushButton>
#include <memory>

namespace global {
class Screen;
}

namespace testsupport {

class RunScreen {
public:
    enum Kind { WithWidgets, ValuesOnly };  // ValuesOnly: no widgets (a core application)
    // Makes itself current; with widgets, the run state starts "ready".
    explicit RunScreen(Kind kind = WithWidgets);
    ~RunScreen();  // no longer current; its widgets are deleted
    RunScreen(const RunScreen&) = delete;
    RunScreen& operator=(const RunScreen&) = delete;

    global::Screen& screen() const { return *m_screen; }
    global::StatusLine* status() const { return m_status.get(); }

private:
    std::shared_ptr<global::Screen> m_screen;
    std::unique_ptr<global::StatusLine> m_status;
    std::unique_ptr<QPushButton> m_button;
    std::unique_ptr<QProgressBar> m_bar;
};

}  // namespace testsupport
