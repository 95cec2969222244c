/*
 * Turns the events of a batch run into what the user sees: progress, run state, dialogs and a
 * reloaded list, with log lines beside them. It reaches the window through global functions and
 * ListTabelRefresh and keeps no widget pointers.
 */
#include "widgets/runreporter.h"

#include "global/function.h"
#include "global/params.h"
#include "utils/log.h"
#include "widgets/rowlist.h"

#include <QStringList>

namespace widgets {

// 30 of 120 records give 0.25; an empty total gives 0.0 instead of a division by zero.
double WaveReport::progress() const
{
    return total > 0 ? double(completed) / double(total) : 0.0;
}

RunReporter::~RunReporter() = default;

void RunReporter::waveDone(const WaveReport& wave)
{
    const double share = wave.progress();
    global::SetRunProgress(share);
    utils::Log({QStringLiteral("--执行任务："), QString::number(wave.concurrency), QString::number(wave.size),
                QString::number(wave.completed), QString::number(wave.total), QString::number(share),
                QString::number(wave.pageSize), QString::number(wave.completed),
                wave.firstPage ? QStringLiteral("true") : QStringLiteral("false")});
}

void RunReporter::allFetched()
{
    // Only the state changes here; ended() deals with the button, the list and the message.
    global::SetRunState(global::RunState::End);
}

void RunReporter::firstPageDone(qint64 pageSize)
{
    ListTabelRefresh(1, pageSize);
}

void RunReporter::paused(const QString& message)
{
    global::PauseRun(message);
}

// The pause carries a general message, and the error text itself appears only in the dialog.
void RunReporter::queueFailed(const QString& error)
{
    global::PauseRun(QStringLiteral("当前任务已暂停"));
    global::ErrorDialog(QStringLiteral("任务查询异常：") + error);
}

void RunReporter::verdictStoreFailed(int held, const QString& error)
{
    const QString text = QStringLiteral("结果保存失败，任务已暂停：") + error;
    // The store logged the write's error; this line counts what waits in memory.
    utils::Log({QStringLiteral("结果保存失败，暂存："), QString::number(held)});
    global::PauseRun(text);
    global::ErrorDialog(text);
}

void RunReporter::left(global::RunState state)
{
    utils::Log({QStringLiteral("任务暂停或结束："), global::RunStateText(state)});
}

void RunReporter::ended()
{
    // The change to Done is tied to the End state that allFetched sets.
    global::SetRunButtonIfState(global::RunState::End, global::RunButtonMode::Done);
    ListTabelRefresh(1, global::PageSize());
    global::InfoDialog(QStringLiteral("任务执行结束，请及时导出数据"));
}

// Unlike ended(), this leaves the run button alone and opens no dialog.
void RunReporter::stoppedPaused()
{
    ListTabelRefresh(1, global::PageSize());
}

std::shared_ptr<RunReporter> WindowReporter()
{
    // Holds no state: one instance serves every run and every thread.
    static const std::shared_ptr<RunReporter> reporter = std::make_shared<RunReporter>();
    return reporter;
}

}  // namespace widgets
