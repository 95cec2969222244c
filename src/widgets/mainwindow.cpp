#include "widgets/mainwindow.h"

#include "global/function.h"
#include "model/database.h"
#include "mytheme/theme_zh.h"
#include "widgets/row1.h"
#include "widgets/row2.h"
#include "widgets/row3.h"

#include <QApplication>
#include <QMainWindow>
#include <QVBoxLayout>
#include <QWidget>

namespace widgets {

QWidget* BuildMainWindow()
{
    mytheme::InstallTheme();

    // A QMainWindow, so that assistive technology announces it as a window (a plain
    // top-level widget shows there as a mere "filler").
    auto* window = new QMainWindow;
    window->setObjectName(QStringLiteral("mainWindow"));
    window->setWindowTitle(QStringLiteral("身份证、手机号、银行卡批量核验工具"));
    window->setWindowIcon(mytheme::AppIcon());
    window->resize(1200, 820);
    global::SetMainWindow(window);

    const utils::Result<bool> table = model::CheckTable();
    if (!table.ok() || !table.value) {
        // A table that cannot be read or made is an error the operator must see; the plain
        // notice would read as success. Posted so that it appears over the window once the
        // window shows.
        const QString error = table.ok() ? model::InitDatabase() : table.error;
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

    // Row1 creates the status line the table's first load may write to; Row3 reads the
    // record total that building the table sets.
    auto* central = new QWidget(window);
    window->setCentralWidget(central);
    QWidget* top = new QWidget(central);
    auto* topLayout = new QVBoxLayout(top);
    topLayout->setContentsMargins(0, 0, 0, 0);
    topLayout->addWidget(Row1());
    topLayout->addWidget(Row2());
    QWidget* third = Row3();

    auto* layout = new QVBoxLayout(central);
    layout->addWidget(top, 0);
    layout->addWidget(third, 1);
    return window;
}

}  // namespace widgets
