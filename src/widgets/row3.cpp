#include "widgets/row3.h"

#include "global/dialogs.h"
#include "global/function.h"
#include "global/params.h"
#include "global/runstate.h"
#include "global/screen.h"
#include "model/database.h"
#include "utils/log.h"
#include "widgets/exportdata.h"
#include "run/batchrunner.h"
#include "widgets/batchtie.h"
#include "widgets/row1.h"
#include "widgets/rowlist.h"
#include "widgets/runsafety.h"

#include <QApplication>
#include <QPointer>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace widgets {
namespace {

const QString kFinished = QStringLiteral("该任务已完成，请导出并清空数据，进行下一批任务");

// Export and clear see the store as a whole: no wave may still be answering (a paused run
// finishes its wave first), and the paid answers the store refused earlier go in now.
// Returns false (after saying why) when that cannot be had yet.
bool storeSettled(BatchRunner& runner, const QString& busyText, const QString& heldText)
{
    if (global::GetRunState() == global::RunState::Start || runner.active()) {
        global::ErrorDialog(busyText);
        return false;
    }
    if (const utils::Result<void> stored = runner.storeHeldNow(); !stored.ok()) {
        global::ErrorDialog(heldText + QString::number(runner.heldCount()) + QStringLiteral(" 条（") + stored.error
                            + QStringLiteral("）"));
        return false;
    }
    return true;
}

void exportClicked(BatchRunner& runner)
{
    if (!storeSettled(runner, QStringLiteral("请先确任务未开始或已暂停，然后再导出数据"),
                      QStringLiteral("已付费的核验结果尚未存入数据库，请稍后再导出：")))
        return;
    const utils::Result<qint64> waiting = model::UnCompletedCount();
    if (!waiting.ok()) {
        global::ErrorDialog(waiting.error);
        return;
    }
    if (waiting.value <= 0) {
        ExportData();
        return;
    }
    global::PlainConfirm(QStringLiteral("提示"), QStringLiteral("数据未处理完，是否确认导出?"), [](bool yes) {
        if (yes)
            ExportData();
    });
}

}  // namespace

void CommandRow::clearClicked()
{
    global::PlainConfirm(QStringLiteral("提示"), QStringLiteral("确认要情况当前任务数据？"), [self = QPointer<CommandRow>(this)](bool yes) {
        if (!yes || !self)
            return;
        BatchRunner* runner = &self->m_runner;
        // A paused runner still finishing its wave would store verdicts into records that
        // are being deleted, or, once the numbering restarts, into new ones.
        if (!storeSettled(*runner, QStringLiteral("请先确任务未开始或已暂停且数据已导出，然后再清空数据"),
                          QStringLiteral("已付费的核验结果尚未存入数据库，请稍后再清空：")))
            return;
        const utils::Result<qint64> cleared = model::ClearDatabase();
        if (!cleared.ok()) {
            global::PlainErrorDialog(cleared.error);
        } else {
            // Held verdicts belong to the deleted records; ids are given out again from 1.
            runner->dropHeld();
            global::InfoDialog(QStringLiteral("数据库清空成功！"));
            self->m_table->refresh(1, 10);
        }
        global::HideRunProgress();
    });
}

void CommandRow::runClicked()
{
    const global::RunButtonMode mode = m_screen->shownMode;
    utils::Log({QStringLiteral("====="), global::RunButtonModeText(mode)});
    switch (mode) {
    case global::RunButtonMode::Start: {
        // The key entry's text decides; the run itself uses the key stored for the interface.
        if (m_top.keyText().toUtf8().size() != 32) {
            global::InfoDialog(QStringLiteral("请先配置正确的接口请求Key"));
            return;
        }
        const qint64 total = m_screen->recordTotal();
        if (total <= 0) {
            global::InfoDialog(QStringLiteral("当前没有任务要执行"));
            return;
        }
        // Nothing is asked or sent under another interface than the batch's.
        if (!MayStartUnderSelected(m_top))
            return;
        // Transport failures of an earlier run are offered again first: sending them
        // again makes records waiting that the count below would otherwise miss.
        OfferFailedAgain([total, runner = QPointer<BatchRunner>(&m_runner)] {
            if (model::CompletedCount().value == total) {
                global::InfoDialog(kFinished);
                return;
            }
            global::Confirm(QStringLiteral("提示"), QStringLiteral("确定立即开始任务？"), QStringLiteral("确认"),
                            QStringLiteral("取消"), [runner](bool confirmed) {
                                if (confirmed && runner)
                                    runner->start();
                            });
        });
        return;
    }
    case global::RunButtonMode::Pause:
        m_runner.pause(QStringLiteral("当前任务已暂停"));
        return;
    case global::RunButtonMode::Done:
        global::InfoDialog(kFinished);
        return;
    }
}

CommandRow::CommandRow(const std::shared_ptr<global::Screen>& screen, BatchRunner& runner, TopRow& top,
                       QWidget* parent)
    : QWidget(parent)
    , m_screen(screen)
    , m_runner(runner)
    , m_top(top)
{
    setObjectName(QStringLiteral("row3"));
    QStyle* style = QApplication::style();

    auto* label = new QLabel(QStringLiteral("数据列表："), this);
    global::CreateRunWidgets(*screen, this);
    QPushButton* run = screen->runButton;
    QObject::connect(run, &QPushButton::clicked, this, [this] { runClicked(); });
    m_export = new QPushButton(style->standardIcon(QStyle::SP_ArrowDown), QStringLiteral("导出数据"), this);
    m_export->setObjectName(QStringLiteral("exportButton"));
    QObject::connect(m_export, &QPushButton::clicked, this, [this] { exportClicked(m_runner); });
    m_clear = new QPushButton(style->standardIcon(QStyle::SP_DialogResetButton), QStringLiteral("清空数据"), this);
    m_clear->setObjectName(QStringLiteral("clearButton"));
    QObject::connect(m_clear, &QPushButton::clicked, this, [this] { clearClicked(); });

    auto* strip = new QHBoxLayout;
    strip->addWidget(label);
    strip->addStretch(1);
    strip->addWidget(run);
    strip->addWidget(m_export);
    strip->addWidget(m_clear);

    m_table = new RecordTable(screen);

    const qint64 completed = model::CompletedCount().value;
    const qint64 total = screen->recordTotal();
    if (total <= 0) {
        global::HideRunProgress();
    } else {
        global::SetRunProgress(double(completed) / double(total));
        global::ShowRunProgress();
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(strip);
    layout->addWidget(screen->runBar);
    layout->addWidget(m_table, 1);
}

}  // namespace widgets
