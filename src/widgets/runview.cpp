/*
 * Turns the runner's signals into what the operator sees. The constructor uses direct connections,
 * so a slot runs on the thread that emitted the signal; it copies the values it needs into a
 * closure and gives that to react, which runs it at once or posts it to the mailbox. Widgets are
 * therefore touched only inside the closures. Page changes leave as refreshRequested for the
 * list's owner to carry out.
 */
#include "widgets/runview.h"

#include "global/dialogs.h"
#include "global/function.h"
#include "global/runstate.h"
#include "global/screen.h"
#include "widgets/runsafety.h"

#include <QPointer>
#include <QProgressBar>
#include <QThread>

namespace widgets {

RunView::RunView(BatchRunner& runner, global::Screen& screen, QObject* parent)
    : QObject(parent)
    , m_runner(runner)
    , m_screen(screen)
{
    setObjectName(QStringLiteral("runView"));
    // The reactions run on the GUI thread (this object's): at once for an event made there,
    // in order through the mailbox for one made by a runner or worker thread. The values go
    // with the posted call, not with Qt's queued arguments, so that the thread sanitizer
    // sees the hand-off.
    const auto direct = Qt::DirectConnection;
    connect(&m_runner, &BatchRunner::buttonChanged, this, [this](global::RunButtonMode mode, quint64 stamp) {
        react([this, mode, stamp] { global::ShowRunButton(m_screen, mode, stamp); });
    }, direct);
    connect(&m_runner, &BatchRunner::waveDone, this, [this](const WaveReport& wave) {
        // The share is worked out before the hand-off, so the closure carries one number and does
        // not depend on the report living on. The bar is looked up when the closure runs, because
        // it may be gone by then.
        react([this, share = wave.progress()] {
            if (QProgressBar* bar = m_screen.runBar.data()) {
                global::SetBarValue(bar, share);
                bar->update();
            }
        });
    }, direct);
    connect(&m_runner, &BatchRunner::firstPageDone, this, [this](qint64 pageSize) {
        react([this, pageSize] { emit refreshRequested(1, pageSize); });
    }, direct);
    connect(&m_runner, &BatchRunner::paused, this, [this](const QString& message) {
        react([message] { global::LabelMsgText(message); });
    }, direct);
    connect(&m_runner, &BatchRunner::queueFailed, this, [this](const QString& error) {
        react([error] {
            global::LabelMsgText(QStringLiteral("当前任务已暂停"));
            global::ErrorDialog(QStringLiteral("任务查询异常：") + error);
        });
    }, direct);
    connect(&m_runner, &BatchRunner::verdictStoreFailed, this, [this](int, const QString& error) {
        react([error] {
            const QString text = QStringLiteral("结果保存失败，任务已暂停：") + error;
            global::LabelMsgText(text);
            global::ErrorDialog(text);
        });
    }, direct);
    connect(&m_runner, &BatchRunner::ended, this, [this] {
        react([this] {
            emit refreshRequested(1, m_screen.pageSize());
            global::InfoDialog(QStringLiteral("任务执行结束，请及时导出数据"));
        });
    }, direct);
    connect(&m_runner, &BatchRunner::pausedOnOffer, this, [this] {
        react([this] {
            emit refreshRequested(1, m_screen.pageSize());
            global::LabelMsgText(QStringLiteral("有记录未送达或结果不确定，任务已暂停"));
            // The callback runs after both questions are answered or had nothing to ask, possibly
            // long after this reaction; the QPointer covers a runner deleted while a box was open.
            // An unanswered box leaves endIfDone uncalled.
            OfferFailedAgain([runner = QPointer<BatchRunner>(&m_runner)] {
                if (runner)
                    runner->endIfDone();
            });
        });
    }, direct);
    connect(&m_runner, &BatchRunner::stoppedPaused, this, [this] { react([this] { emit refreshRequested(1, m_screen.pageSize()); }); },
            direct);
    connect(&m_runner, &BatchRunner::refused, this, [this](const QString& refusal) {
        react([refusal] { global::ErrorDialog(refusal); });
    }, direct);
}

void RunView::react(std::function<void()> fn)
{
    // Order holds among posted reactions. One made on the GUI thread runs immediately and can
    // overtake those still waiting in the mailbox.
    if (QThread::currentThread() == thread())
        fn();
    else
        m_mailbox.post(std::move(fn));
}

}  // namespace widgets
