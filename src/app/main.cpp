#include "app/appinfo.h"
#include "global/api.h"
#include "global/preferences.h"
#include "mytheme/theme_zh.h"
#include "utils/log.h"
#include "utils/processguard.h"
#include "widgets/mainwindow.h"

#include <QApplication>
#include <QWidget>
#include <memory>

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

    std::unique_ptr<QWidget> window(widgets::BuildMainWindow());
    window->show();
    const int rc = app.exec();
    // The window is closed; destroying it finishes and stores the wave in flight and joins
    // the run's threads.
    window.reset();
    return rc;
}
