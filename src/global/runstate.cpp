/*
 * Keeps the run state of the current screen and drives its run button and progress bar. The state
 * is read and written directly on the calling thread, while progress bar changes go through
 * RunOnGui to the GUI thread. Without a current screen, changes are dropped and reads give Ready
 * or null. CreateRunWidgets has to fill in the screen's button and bar first; until then the bar
 * calls change nothing.
 */
#include "global/runstate.h"

#include "global/dialogs.h"
#include "global/guithread.h"

#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <functional>

namespace global {
namespace {

QIcon iconFor(RunButtonMode mode)
{
    QStyle* style = QApplication::style();
    switch (mode) {
    case RunButtonMode::Start:
        return style->standardIcon(QStyle::SP_MediaPlay);
    case RunButtonMode::Pause:
        return style->standardIcon(QStyle::SP_MediaPause);
    case RunButtonMode::Done:
        return style->standardIcon(QStyle::SP_MediaStop);
    }
    return {};
}

// Runs fn with the screen current at the call, on the GUI thread; dropped when that window
// is gone by then.
void onScreen(std::function<void(Screen&)> fn)
{
    // The screen is chosen now but held weakly, so a waiting call neither keeps a closed window
    // alive nor lands on a window that became current later.
    RunOnGui([fn = std::move(fn), weak = std::weak_ptr<Screen>(CurrentScreen())] {
        if (const auto screen = weak.lock())
            fn(*screen);
    });
}

void onRunBar(std::function<void(QProgressBar*)> fn)
{
    onScreen([fn = std::move(fn)](Screen& screen) {
        if (screen.runBar)
            fn(screen.runBar.data());
    });
}

// Runs fn with the current screen at once (the values are safe from any thread).
template <typename Fn>
void onScreenNow(Fn fn)
{
    if (const auto screen = CurrentScreen())
        fn(*screen);
}

}  // namespace

RunState GetRunState()
{
    const auto screen = CurrentScreen();
    return screen ? screen->runState() : RunState::Ready;
}

void SetRunState(RunState state)
{
    onScreenNow([state](Screen& screen) { screen.setRunState(state); });
}

QString RunButtonModeText(RunButtonMode mode)
{
    switch (mode) {
    case RunButtonMode::Start:
        return QStringLiteral("开始");
    case RunButtonMode::Pause:
        return QStringLiteral("暂停");
    case RunButtonMode::Done:
        return QStringLiteral("完成");
    }
    return QString();
}

void CreateRunWidgets(Screen& screen, QWidget* parent)
{
    screen.setRunState(RunState::Ready);
    auto* button = new QPushButton(RunButtonModeText(RunButtonMode::Start), parent);
    button->setObjectName(QStringLiteral("runButton"));
    button->setIcon(iconFor(RunButtonMode::Start));
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(QStringLiteral("runProgressBar"));
    // One step is a tenth of a percent, while %p shows whole percents: a value of 255 moves the
    // bar to 25.5% and reads 25%.
    bar->setRange(0, 1000);
    bar->setValue(0);
    bar->setTextVisible(true);
    bar->setFormat(QStringLiteral("%p%"));
    bar->hide();
    screen.runButton = button;
    screen.runBar = bar;
    screen.shownMode = RunButtonMode::Start;
}

QPushButton* RunButton()
{
    const auto screen = CurrentScreen();
    return screen ? screen->runButton.data() : nullptr;
}

// Touches the widget directly, so it must be called on the GUI thread. Only a smaller stamp is
// refused: after stamp 7, a call with 6 is dropped, while 7 or 8 is applied.
void ShowRunButton(Screen& screen, RunButtonMode mode, quint64 stamp)
{
    // A later change is on the button already: this one is out of date.
    if (stamp < screen.shownStamp)
        return;
    screen.shownStamp = stamp;
    // Recorded before the button check, so shownMode follows the latest change even when there is
    // no button to update.
    screen.shownMode = mode;
    QPushButton* button = screen.runButton.data();
    if (!button)
        return;
    button->setText(RunButtonModeText(mode));
    button->setIcon(iconFor(mode));
    button->update();
}

void SetRunProgress(double value)
{
    onRunBar([value](QProgressBar* bar) {
        SetBarValue(bar, value);
        bar->update();
    });
}

void ShowRunProgress()
{
    onRunBar([](QProgressBar* bar) { bar->show(); });
}

void HideRunProgress()
{
    onRunBar([](QProgressBar* bar) { bar->hide(); });
}

}  // namespace global
