#include "app/appinfo.h"
#include "global/api.h"
#include "global/preferences.h"
#include "mytheme/theme_zh.h"
#include "utils/log.h"
#include "utils/processguard.h"
#include "utils/quitsignals.h"
#include "widgets/folderlock.h"
#include "widgets/batchtie.h"
#include "widgets/mainwindow.h"
#include "widgets/runsafety.h"

#include <QApplication>
#include <QWidget>
#include <memory>

int main(int argc, char* argv[])
{
    // First of all: memory will hold AppKeys and personal data.
    if (const utils::Result<void> guarded = utils::DisableCoreDumps(); !guarded.ok())
        utils::Log({QStringLiteral("core dumps not disabled:"), guarded.error});

#ifdef Q_OS_WIN
    // Qt keeps PCRE2's JIT stack in a thread_local, which mingw-w64 frees before it runs
    // its destructor: each worker thread that matched a pattern would crash at its end.
    qputenv("QT_ENABLE_REGEXP_JIT", "0");
#endif
    // Start-up tables and metadata come before the application object.
    global::InitCatalogue();
    QApplication::setApplicationName(QString::fromLatin1(appinfo::kProductName));
    QApplication::setApplicationVersion(QStringLiteral("%1 (build %2)").arg(QString::fromLatin1(appinfo::kVersion)).arg(appinfo::kBuildNumber));

    QApplication app(argc, argv);
    app.setWindowIcon(mytheme::AppIcon());
    mytheme::InstallTheme();  // the refusal below is in Chinese too
    // One program per folder and per database file: a second one would send the same
    // records again. Held until main returns, after the last write.
    const std::unique_ptr<widgets::FolderLock> folderLock = widgets::TakeFolderLock();
    if (!folderLock)
        return 1;
    // Joined when main returns, after the window: saves asked for at the close still land.
    const global::CredentialStoreThread credentialStore;
    // AppKeys load in the background: the window shows them once the store answers.
    global::PreferenceStore::Open(QString::fromLatin1(appinfo::kAppId));

    utils::QuitSignals quitSignals;
    std::unique_ptr<widgets::MainWindow> window(widgets::BuildMainWindow());
    widgets::CloseOnQuitSignals(&quitSignals, window.get());
    widgets::FinishOnSessionEnd(&quitSignals, [&window] { window.reset(); });
    window->show();
    // Verdicts held at the last quit are stored first; then the records a cut-off run left
    // in flight are decided on, before a run can start.
    if (widgets::StoreRecoveredAtStart(window->runner()))
        widgets::ResolveInterruptedAtStart(window.get());
    // Records imported before their interface was recorded: which one they belong to.
    widgets::AskBatchInterfaceAtStart(window->topRow());
    // A quit signal during those questions has already closed the window.
    const int rc = window && window->isVisible() ? app.exec() : 0;
    // The window is closed; destroying it finishes and stores the wave in flight, joins
    // the run's threads and writes what the store still refuses to the recovery file. The
    // folder lock goes last, once an export or import still running is written.
    window.reset();
    return rc;
}
