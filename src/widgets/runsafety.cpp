#include "widgets/runsafety.h"

#include "global/dialogs.h"
#include "global/function.h"
#include "model/inflight.h"
#include "model/recovery.h"
#include "run/batchrunner.h"
#include "utils/log.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>

#include <mutex>
#include <utility>

namespace widgets {

std::optional<bool> AskInterrupted(QWidget* parent, qint64 count)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("提示"),
                    QStringLiteral("上次程序中断时，有 %1 条记录的请求可能已经发出，但结果未能保存。"
                                   "服务商可能已对这些记录计费。\n\n"
                                   "重新发送：再次发送这些记录，服务商可能再次计费。\n"
                                   "保留为处理失败：不再发送，结果记为“处理失败”（结果未知）。")
                        .arg(count),
                    QMessageBox::NoButton, parent);
    box.setObjectName(QStringLiteral("interruptedBox"));
    // No escape button: Esc and the close box do nothing, the operator has to choose.
    const auto [again, keep] = global::AddAnswerButtons(box, QStringLiteral("重新发送"), QStringLiteral("保留为处理失败"));
    box.setDefaultButton(keep);
    box.exec();
    if (box.clickedButton() == again)
        return true;
    if (box.clickedButton() == keep)
        return false;
    return std::nullopt;  // a quit signal ended the box (DismissOpenBoxes)
}

utils::Result<qint64> ResolveInterruptedAtStart(QWidget* parent,
                                                const std::function<std::optional<bool>(qint64)>& ask)
{
    // Records reserved for a wave that never left go back to waiting without a word; those
    // of the wave the sent-wave file names are in flight. A failure here costs no second
    // payment: the runner's first marking turns that wave's reservations in flight before
    // it checks, and every reservation when the file cannot be read.
    if (const utils::Result<model::SettledReservations> settled = model::SettleReservedAtStart(); !settled.ok()) {
        utils::Log({QStringLiteral("未发送记录的标记未能清除："), settled.error});
    } else {
        if (settled.value.dropped > 0)
            utils::Log({QStringLiteral("上次中断时未发出的记录，恢复为待处理："), QString::number(settled.value.dropped)});
        if (settled.value.turned > 0)
            utils::Log({QStringLiteral("上次中断时已放行的记录："), QString::number(settled.value.turned)});
    }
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
    // Set when the file could not be read whole: it is moved aside first (never removed
    // unread), then what still parses is stored like the rest.
    QString damage;
    if (!file.ok()) {
        const utils::Result<QString> aside = model::SetRecoveryFileAside();
        if (!aside.ok()) {
            global::ErrorDialog(QStringLiteral("恢复文件无法读取：%1\n也无法移到一旁（%2），它保留在原处，下次启动时再读。")
                                    .arg(file.error, aside.error));
            return false;
        }
        damage = DamagedRecoveryText(file.error, QDir::toNativeSeparators(aside.value), file.value.held.size());
    }
    if (file.value.isEmpty()) {
        if (!damage.isEmpty())
            global::ErrorDialog(damage);
        return true;
    }
    const utils::Result<qint64> stored = model::StoreRecovered(file.value);
    if (!stored.ok()) {
        runner.holdRecovered(file.value.held);
        runner.unsentMarks().remember(file.value.unsent);
        global::ErrorDialog((damage.isEmpty() ? QString() : damage + QStringLiteral("\n\n"))
                            + QStringLiteral("上次退出时未能保存的 %1 条结果仍无法保存：%2\n"
                                             "这些记录不会再次发送；开始任务时会先保存它们。")
                                  .arg(file.value.held.size())
                                  .arg(stored.error));
        return false;
    }
    if (!damage.isEmpty())
        global::ErrorDialog(damage);
    else if (const utils::Result<void> removed = model::WriteRecoveryFile({}); !removed.ok())
        utils::Log({QStringLiteral("恢复文件未能删除："), removed.error});
    return true;
}

QString DamagedRecoveryText(const QString& error, const QString& movedTo, qint64 readable)
{
    return QStringLiteral("恢复文件（upload.db.recovery）已损坏，无法完整读取：%1\n"
                          "其中仍能读出的 %2 条结果已保存，这些记录不会再次发送；"
                          "读不出结果的记录会作为中断时在途的记录询问。\n"
                          "原文件已移至：%3（仅本用户可读），请保留以便核对。")
        .arg(error)
        .arg(readable)
        .arg(movedTo);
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

QString groupName(model::Delivery group)
{
    return group == model::Delivery::Undelivered ? QStringLiteral("未送达的记录：")
                                                 : QStringLiteral("结果不确定的记录：");
}

void applyFailedAnswer(model::Delivery group, bool sendAgain)
{
    const utils::Result<qint64> resolved = model::ResolveFailed(group, sendAgain);
    if (!resolved.ok())
        global::ErrorDialog(QStringLiteral("无法保存对失败记录的处理：") + resolved.error);
    else
        utils::Log({groupName(group), sendAgain ? QStringLiteral("重新发送") : QStringLiteral("保留为处理失败"),
                    QString::number(resolved.value)});
}

// Asks about the count records of one group (none: goes on at once); an answer is saved
// and then goes on. A box ended without a button press (a quit signal) decides nothing and
// starts nothing: the records keep their marks and are offered again at the next "开始".
void askAboutGroup(model::Delivery group, qint64 count, const QString& question, const QString& keepText,
                   std::function<void()> then)
{
    if (count == 0) {
        then();
        return;
    }
    global::AskOnly(QStringLiteral("提示"), question, QStringLiteral("重新发送"), keepText,
                    [group, then](std::optional<bool> again) {
                        if (!again) {
                            utils::Log({groupName(group), QStringLiteral("未回答")});
                            return;
                        }
                        applyFailedAnswer(group, *again);
                        then();
                    });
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
        askAboutGroup(model::Delivery::Uncertain, uncertain, UncertainQuestion(uncertain),
                      QStringLiteral("保留为处理失败"), next);
    };
    const qint64 undelivered = marked.value.undelivered.size();
    askAboutGroup(model::Delivery::Undelivered, undelivered, UndeliveredQuestion(undelivered), QStringLiteral("不发送"),
                  askUncertain);
}

}  // namespace widgets
