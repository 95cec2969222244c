#include "app/appinfo.h"
#include "global/api.h"
#include "global/preferences.h"
#include "mytheme/theme_zh.h"
#include "utils/log.h"
#include "utils/processguard.h"
#include "widgets/mainwindow.h"
#include "widgets/queuerun.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[])
{
    // First of all: memory will hold AppKeys and personal data.
    if (const QString error = utils::DisableCoreDumps(); !error.isEmpty())
        utils::Log({QStringLiteral("core dumps not disabled:"), error});

    // Start-up tables and metadata come before the application object.
    global::InitCatalogue();
    QApplication::setApplicationName(QString::fromLatin1(appinfo::kProductName));
    QApplication::setApplicationVersion(QStringLiteral("%1 (build %2)").arg(QString::fromLatin1(appinfo::kVersion)).arg(appinfo::kBuildNumber));

    QApplication app(argc, argv);
    app.setWindowIcon(mytheme::AppIcon());
    global::PreferenceStore::Open(QString::fromLatin1(appinfo::kAppId));

    QWidget* window = widgets::BuildMainWindow();
    window->show();
    const int rc = app.exec();
    // The window is closed: the wave in flight is finished and stored, no thread is left.
    widgets::StopRunner();
    return rc;
}
