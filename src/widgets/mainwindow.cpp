#include "widgets/mainwindow.h"

#include "global/dialogs.h"
#include "global/function.h"
#include "global/screen.h"
#include "model/database.h"
#include "mytheme/theme_zh.h"
#include "utils/log.h"
#include "utils/quitsignals.h"
#include "run/batchrunner.h"
#include "widgets/row1.h"
#include "widgets/row2.h"
#include "widgets/row3.h"
#include "widgets/rowlist.h"
#include "widgets/runview.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace widgets {

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
    , m_screen(std::make_shared<global::Screen>())
{
    // Current from the start: the rows' handlers run while they are built and write to it.
    m_screen->window = this;
    global::MakeScreenCurrent(m_screen);

    // A QMainWindow, so that assistive technology announces it as a window (a plain
    // top-level widget shows there as a mere "filler").
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("身份证、手机号、银行卡批量核验工具"));
    setWindowIcon(mytheme::AppIcon());
    resize(1200, 820);

    const utils::Result<bool> table = model::CheckTable();
    if (!table.ok() || !table.value) {
        // A table that cannot be read or made is an error the operator must see; the plain
        // notice would read as success. Posted so that it appears over the window once the
        // window shows.
        const QString error = table.ok() ? model::InitDatabase().error : table.error;
        QMetaObject::invokeMethod(
            qApp,
            [error] {
                if (error.isEmpty())
                    global::InfoDialog(QStringLiteral("数据库初始化结束"));
                else
                    global::ErrorDialog(QStringLiteral("数据库初始化失败：") + error);
            },
            Qt::QueuedConnection);
    }

    // The run's threads belong to the runner, which this window owns.
    m_runner = new BatchRunner(*m_screen, this);
    // What the window shows of the run; a child like the runner, deleted after it.
    auto* runView = new RunView(*m_runner, *m_screen, this);

    // The top row makes the status line the table's first load may write to; the command
    // row reads the record total that building the table sets.
    auto* central = new QWidget(this);
    setCentralWidget(central);
    QWidget* top = new QWidget(central);
    auto* topLayout = new QVBoxLayout(top);
    topLayout->setContentsMargins(0, 0, 0, 0);
    m_top = new TopRow(*m_screen);
    topLayout->addWidget(m_top);
    m_band = new FileBand(*m_screen);
    topLayout->addWidget(m_band);
    m_commands = new CommandRow(m_screen, *m_runner, *m_top);

    auto* layout = new QVBoxLayout(central);
    layout->addWidget(top, 0);
    layout->addWidget(m_commands, 1);

    RecordTable* records = m_commands->recordTable();
    connect(m_top, &TopRow::interfaceSwitched, records, &RecordTable::showInterface);
    connect(runView, &RunView::refreshRequested, records, &RecordTable::refreshHere);
    connect(m_band, &FileBand::recordsImported, records, [records, screen = m_screen.get()] {
        records->setCurrentPageSilently(1);
        records->refresh(1, screen->pageSize());
    });
}

MainWindow::~MainWindow()
{
    // The wave in flight is finished and stored, and the run's threads joined, while the
    // window is still whole.
    delete m_runner;
    m_runner = nullptr;
    // Posted updates and runner threads find no screen from here on; the rows go while the
    // window is still whole.
    global::ReleaseScreen(m_screen.get());
    m_screen->window = nullptr;
    delete takeCentralWidget();
}

void MainWindow::closeWithoutAsking()
{
    m_askBeforeQuit = false;
    close();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (m_askBeforeQuit && !settleHeldBeforeQuit()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
    if (event->isAccepted())
        m_screen->windowClosed = true;
}

bool MainWindow::settleHeldBeforeQuit()
{
    // A runner still answering stores its wave when it stops; only verdicts the store
    // already refused are asked about.
    if (m_runner->active())
        return true;
    for (;;) {
        const int held = m_runner->heldCount();
        if (held == 0)
            return true;
        QMessageBox box(QMessageBox::Warning, QStringLiteral("结果未保存"),
                        QStringLiteral("有 %1 条已付费的核验结果尚未存入数据库。\n\n"
                                       "等待重试：再次尝试保存这些结果。\n"
                                       "退出：将结果写入恢复文件，下次启动时先保存，这些记录不会再次发送。")
                            .arg(held),
                        QMessageBox::NoButton, this);
        box.setObjectName(QStringLiteral("heldAtQuitBox"));
        // Only a button answers: Esc and the close box leave the window open, the
        // verdicts held.
        const auto [retry, quit] = global::AddAnswerButtons(box, QStringLiteral("等待重试"), QStringLiteral("退出"));
        box.setDefaultButton(retry);
        box.exec();
        if (!m_askBeforeQuit || box.clickedButton() == quit)
            return true;  // "退出", or a quit signal meanwhile (the recovery file keeps them)
        if (box.clickedButton() != retry)
            return false;
        if (m_runner->storeHeldNow().ok())
            return true;
    }
}

MainWindow* BuildMainWindow()
{
    mytheme::InstallTheme();
    return new MainWindow;
}

void CloseOnQuitSignals(utils::QuitSignals* quitSignals, MainWindow* window)
{
    QObject::connect(quitSignals, &utils::QuitSignals::quitRequested, window, [window](int sig) {
        utils::Log({QStringLiteral("退出：收到信号"), QString::number(sig)});
        // An open question stays unanswered (it comes again at the next start or "开始");
        // one shown before the event loop runs (the start-up question) returns to main,
        // which then ends.
        global::DismissOpenBoxes();
        // The close box's path, without its question about held verdicts (the recovery
        // file keeps them): the window closes and the event loop ends, nested loops (a
        // modal dialog's) included; main then finishes the wave in flight.
        window->closeWithoutAsking();
        QCoreApplication::quit();
    });
}

}  // namespace widgets
