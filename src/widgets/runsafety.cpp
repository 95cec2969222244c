#include "widgets/runsafety.h"

#include "global/dialogs.h"
#include "global/function.h"
#include "model/inflight.h"
#include "model/recovery.h"
#include "widgets/batchrunner.h"
#include "widgets/mainwindow.h"
#include "utils/log.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

#include <mutex>
#include <utility>

namespace widgets {

namespace {

QList<qint64> idsOf(const QList<model::Persons>& wave)
{
    QList<qint64> ids;
    ids.reserve(wave.size());
    for (const model::Persons& p : wave)
        ids << p.Id;
    return ids;
}

}  // namespace

QList<qint64> UnsentMarks::list() const
{
    std::lock_guard lock(m_mutex);
    return m_ids;
}

QList<qint64> UnsentMarks::take()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_ids, {});
}

void UnsentMarks::remember(const QList<qint64>& ids)
{
    std::lock_guard lock(m_mutex);
    for (qint64 id : ids)
        if (!m_ids.contains(id))
            m_ids << id;
}

QString WaveMarker::markWave(const QList<model::Persons>& wave)
{
    QList<qint64> missing;
    for (qint64 id : idsOf(wave))
        if (!m_premarked.removeOne(id))
            missing << id;
    const QList<qint64> unsent = m_unsent.take();
    const QString error = model::MarkInFlight(missing, unsent);
    if (!error.isEmpty())
        m_unsent.remember(unsent);
    return error;
}

void WaveMarker::premarkNext(const QList<model::Persons>& wave, qint64 n)
{
    if (wave.size() < n)
        return;  // the last wave: nothing follows it
    const utils::Result<QList<qint64>> next = model::PremarkNext(idsOf(wave), n);
    if (next.ok())
        m_premarked = next.value;
}

void WaveMarker::release(bool storeRefusing)
{
    if (storeRefusing) {
        m_unsent.remember(m_premarked);
    } else if (const QString error = model::UnmarkUnsent(m_premarked); !error.isEmpty()) {
        utils::Log({QStringLiteral("未发送记录的标记未能清除："), error});
        m_unsent.remember(m_premarked);
    }
    m_premarked.clear();
}

std::optional<bool> AskInterrupted(QWidget* parent, qint64 count)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("提示"),
                    QStringLiteral("上次程序中断时，有 %1 条记录的请求已经发出，但结果未能保存。"
                                   "服务商可能已对这些记录计费。\n\n"
                                   "重新发送：再次发送这些记录，服务商可能再次计费。\n"
                                   "保留为处理失败：不再发送，结果记为“处理失败”（结果未知）。")
                        .arg(count),
                    QMessageBox::NoButton, parent);
    box.setObjectName(QStringLiteral("interruptedBox"));
    QPushButton* again = box.addButton(QStringLiteral("重新发送"), QMessageBox::AcceptRole);
    QPushButton* keep = box.addButton(QStringLiteral("保留为处理失败"), QMessageBox::RejectRole);
    // No escape button: Esc and the close box do nothing, the operator has to choose.
    box.setDefaultButton(keep);
    box.exec();
    if (box.clickedButton() == again)
        return true;
    if (box.clickedButton() == keep)
        return false;
    return std::nullopt;  // the event loop was told to quit (a quit signal)
}

utils::Result<qint64> ResolveInterruptedAtStart(QWidget* parent,
                                                const std::function<std::optional<bool>(qint64)>& ask)
{
    const utils::Result<model::MarkedRecords> marked = model::ListMarked();
    if (!marked.ok()) {
        // The runner still refuses to send a marked record (MarkInFlight), so a failure
        // here costs a restart, never a second payment.
        global::ErrorDialog(QStringLiteral("无法读取上次中断时在途的记录：") + marked.error);
        return {0, marked.error};
    }
    const qint64 count = marked.value.inFlight.size();
    if (count == 0)
        return {0, {}};
    utils::Log({QStringLiteral("上次中断时在途的记录："), QString::number(count)});
    const std::optional<bool> again = ask ? ask(count) : AskInterrupted(parent, count);
    if (!again)
        return {count, {}};
    const utils::Result<qint64> resolved = model::ResolveInterrupted(*again);
    if (!resolved.ok()) {
        global::ErrorDialog(QStringLiteral("无法保存对中断记录的处理：") + resolved.error);
        return {count, resolved.error};
    }
    return {count, {}};
}

bool StoreRecoveredAtStart(BatchRunner& runner)
{
    const utils::Result<model::Recovery> file = model::ReadRecoveryFile();
    if (!file.ok()) {
        global::ErrorDialog(QStringLiteral("恢复文件无法读取：") + file.error);
        return false;
    }
    if (file.value.isEmpty())
        return true;
    const utils::Result<qint64> stored = model::StoreRecovered(file.value);
    if (!stored.ok()) {
        runner.holdRecovered(file.value.held);
        runner.unsentMarks().remember(file.value.unsent);
        global::ErrorDialog(QStringLiteral("上次退出时未能保存的 %1 条结果仍无法保存：%2\n"
                                           "这些记录不会再次发送；开始任务时会先保存它们。")
                                .arg(file.value.held.size())
                                .arg(stored.error));
        return false;
    }
    if (const QString error = model::WriteRecoveryFile({}); !error.isEmpty())
        utils::Log({QStringLiteral("恢复文件未能删除："), error});
    return true;
}

QString SecondInstanceText()
{
    return QStringLiteral("另一个正在运行的程序实例正在使用此文件夹中的数据库（upload.db）。\n"
                          "同一文件夹同时只能运行一个实例，本实例将退出，未做任何更改。");
}

std::unique_ptr<utils::InstanceLock> TakeFolderLock()
{
    auto lock = std::make_unique<utils::InstanceLock>(QStringLiteral("./upload.db.lock"));
    switch (lock->state()) {
    case utils::InstanceLock::State::Held:
        break;
    case utils::InstanceLock::State::Busy: {
        utils::Log({QStringLiteral("另一个实例正在使用此文件夹，退出")});
        QMessageBox box(QMessageBox::Critical, QStringLiteral("提示"), SecondInstanceText(), QMessageBox::NoButton);
        box.setObjectName(QStringLiteral("secondInstanceBox"));
        box.addButton(QStringLiteral("确认"), QMessageBox::AcceptRole);
        box.exec();
        return nullptr;
    }
    case utils::InstanceLock::State::Failed:
        utils::Log({QStringLiteral("文件夹锁未能取得："), lock->error()});
        break;
    }
    return lock;
}

void CloseOnQuitSignals(utils::QuitSignals* quitSignals, QWidget* window)
{
    QObject::connect(quitSignals, &utils::QuitSignals::quitRequested, window, [window](int sig) {
        utils::Log({QStringLiteral("退出：收到信号"), QString::number(sig)});
        // The close box's path, without its question about held verdicts (the recovery
        // file keeps them): the window closes and the event loop ends, nested loops (a
        // modal dialog's) included; main then finishes the wave in flight.
        if (auto* main = qobject_cast<MainWindow*>(window))
            main->closeWithoutAsking();
        else
            window->close();
        QCoreApplication::quit();
    });
}

void FinishOnSessionEnd(utils::QuitSignals* quitSignals, std::function<void()> finish)
{
    QObject::connect(quitSignals, &utils::QuitSignals::sessionEnding, quitSignals, [finish = std::move(finish)] {
        if (!QApplication::activeModalWidget())
            finish();
    }, Qt::DirectConnection);
}

QString UndeliveredQuestion(qint64 count)
{
    return QStringLiteral("上次运行中有 %1 条记录因网络故障未送达，未计费（请求没有发出），结果记为“处理失败”。\n"
                          "是否重新发送这些记录？")
        .arg(count);
}

QString UncertainQuestion(qint64 count)
{
    return QStringLiteral("上次运行中有 %1 条记录的请求可能已到达服务商（超时、连接中断或错误应答），"
                          "服务商可能已计费，结果记为“处理失败”。\n"
                          "是否重新发送这些记录？重新发送可能再次计费。")
        .arg(count);
}

namespace {

void applyFailedAnswer(model::Delivery group, bool sendAgain)
{
    const utils::Result<qint64> resolved = model::ResolveFailed(group, sendAgain);
    if (!resolved.ok())
        global::ErrorDialog(QStringLiteral("无法保存对失败记录的处理：") + resolved.error);
    else
        utils::Log({group == model::Delivery::Undelivered ? QStringLiteral("未送达的记录：")
                                                          : QStringLiteral("结果不确定的记录："),
                    sendAgain ? QStringLiteral("重新发送") : QStringLiteral("保留为处理失败"),
                    QString::number(resolved.value)});
}

}  // namespace

void OfferFailedAgain(std::function<void()> next)
{
    const utils::Result<model::MarkedRecords> marked = model::ListMarked();
    if (!marked.ok()) {
        utils::Log({QStringLiteral("失败记录未能读取："), marked.error});
        next();
        return;
    }
    const qint64 uncertain = marked.value.uncertain.size();
    auto askUncertain = [uncertain, next] {
        if (uncertain == 0) {
            next();
            return;
        }
        global::Confirm(QStringLiteral("提示"), UncertainQuestion(uncertain), QStringLiteral("重新发送"),
                        QStringLiteral("保留为处理失败"), [next](bool again) {
                            applyFailedAnswer(model::Delivery::Uncertain, again);
                            next();
                        });
    };
    const qint64 undelivered = marked.value.undelivered.size();
    if (undelivered == 0) {
        askUncertain();
        return;
    }
    global::Confirm(QStringLiteral("提示"), UndeliveredQuestion(undelivered), QStringLiteral("重新发送"),
                    QStringLiteral("不发送"), [askUncertain](bool again) {
                        applyFailedAnswer(model::Delivery::Undelivered, again);
                        askUncertain();
                    });
}

}  // namespace widgets
