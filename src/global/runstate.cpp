#include "global/runstate.h"

#include "global/dialogs.h"
#include "global/function.h"
#include "global/screen.h"

#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <atomic>
#include <functional>
#include <mutex>

namespace global {
namespace {

// The runner owns the run, not the screen: the state is one for the process.
std::atomic<RunState> g_state{RunState::Ready};
// A state change and the button change that goes with it are queued under this lock, so
// the GUI applies the buttons in the order the states were set.
std::mutex g_orderMutex;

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

}  // namespace

QString RunStateText(RunState state)
{
    switch (state) {
    case RunState::Ready:
        return QStringLiteral("ready");
    case RunState::Start:
        return QStringLiteral("start");
    case RunState::Pause:
        return QStringLiteral("pause");
    case RunState::End:
        return QStringLiteral("end");
    }
    return QString();
}

RunState GetRunState()
{
    return g_state.load();
}

void SetRunState(RunState state)
{
    std::lock_guard lock(g_orderMutex);
    g_state.store(state);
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
    g_state.store(RunState::Ready);
    auto* button = new QPushButton(RunButtonModeText(RunButtonMode::Start), parent);
    button->setObjectName(QStringLiteral("runButton"));
    button->setIcon(iconFor(RunButtonMode::Start));
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(QStringLiteral("runProgressBar"));
    bar->setRange(0, 1000);
    bar->setValue(0);
    bar->setTextVisible(true);
    bar->setFormat(QStringLiteral("%p%"));
    bar->hide();
    screen.runButton = button;
    screen.runBar = bar;
}

QPushButton* RunButton()
{
    const auto screen = CurrentScreen();
    return screen ? screen->runButton.data() : nullptr;
}

QProgressBar* RunProgressBar()
{
    const auto screen = CurrentScreen();
    return screen ? screen->runBar.data() : nullptr;
}

namespace {

// Runs fn with the bar of the screen current at the call, on the GUI thread, in order;
// dropped when that window is gone by then.
void onRunBar(std::function<void(QProgressBar*)> fn)
{
    RunOnGui([fn = std::move(fn), weak = std::weak_ptr<Screen>(CurrentScreen())] {
        const auto screen = weak.lock();
        if (screen && screen->runBar)
            fn(screen->runBar.data());
    });
}

void queueButton(RunButtonMode mode)
{
    QueueOnGui([mode, weak = std::weak_ptr<Screen>(CurrentScreen())] {
        const auto screen = weak.lock();
        QPushButton* button = screen ? screen->runButton.data() : nullptr;
        if (!button)
            return;
        button->setText(RunButtonModeText(mode));
        button->setIcon(iconFor(mode));
        button->update();
    });
}

}  // namespace

void SetRunButton(RunButtonMode mode)
{
    {
        std::lock_guard lock(g_orderMutex);
        queueButton(mode);
    }
    FlushGui();
}

void SetRunStateAndButton(RunState state, RunButtonMode mode)
{
    {
        std::lock_guard lock(g_orderMutex);
        g_state.store(state);
        queueButton(mode);
    }
    FlushGui();
}

bool SetRunButtonIfState(RunState state, RunButtonMode mode)
{
    bool set = false;
    {
        std::lock_guard lock(g_orderMutex);
        set = g_state.load() == state;
        if (set)
            queueButton(mode);
    }
    FlushGui();
    return set;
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

void PauseRun(const QString& message)
{
    SetRunStateAndButton(RunState::Pause, RunButtonMode::Start);
    LabelMsgText(message);
}

}  // namespace global
