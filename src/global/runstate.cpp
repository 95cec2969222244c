#include "global/runstate.h"

#include "global/dialogs.h"
#include "global/function.h"

#include <QApplication>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <atomic>
#include <mutex>

namespace global {
namespace {

std::atomic<RunState> g_state{RunState::Ready};
// A state change and the button change that goes with it are queued under this lock, so
// the GUI applies the buttons in the order the states were set.
std::mutex g_orderMutex;
QPointer<QPushButton> g_button;
QPointer<QProgressBar> g_bar;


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

void CreateRunWidgets(QWidget* parent)
{
    g_state.store(RunState::Ready);
    g_button = new QPushButton(RunButtonModeText(RunButtonMode::Start), parent);
    g_button->setObjectName(QStringLiteral("runButton"));
    g_button->setIcon(iconFor(RunButtonMode::Start));
    g_bar = new QProgressBar(parent);
    g_bar->setObjectName(QStringLiteral("runProgressBar"));
    g_bar->setRange(0, 1000);
    g_bar->setValue(0);
    g_bar->setTextVisible(true);
    g_bar->setFormat(QStringLiteral("%p%"));
    g_bar->hide();
}

QPushButton* RunButton()
{
    return g_button.data();
}

QProgressBar* RunProgressBar()
{
    return g_bar.data();
}

namespace {
void queueButton(RunButtonMode mode)
{
    QueueOnGui([mode] {
        if (!g_button)
            return;
        g_button->setText(RunButtonModeText(mode));
        g_button->setIcon(iconFor(mode));
        g_button->update();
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
    RunOnGui([value] {
        SetBarValue(g_bar.data(), value);
        if (g_bar)
            g_bar->update();
    });
}

void ShowRunProgress()
{
    RunOnGui([] {
        if (g_bar)
            g_bar->show();
    });
}

void HideRunProgress()
{
    RunOnGui([] {
        if (g_bar)
            g_bar->hide();
    });
}

void PauseRun(const QString& message)
{
    SetRunStateAndButton(RunState::Pause, RunButtonMode::Start);
    LabelMsgText(message);
}

}  // namespace global
