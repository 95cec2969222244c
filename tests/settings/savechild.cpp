// A process that saves an AppKey and ends at once, as the program does when its window is
// closed right after a save: the credential store's answer has not come yet when main
// returns. Usage: settings_savechild <application id> <settings folder> <AppKey>
#include "global/api.h"
#include "global/function.h"
#include "global/preferences.h"
#include "global/settings.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: settings_savechild <application id> <settings folder> <AppKey>\n");
        return 2;
    }
    global::InitCatalogue();
    const global::CredentialStoreThread credentialStore;
    global::PreferenceStore::Open(args.at(1), args.at(2));
    global::SetPreferenceStr(global::kDefaultApi, QStringLiteral("key"), args.at(3));
    // No event loop and no wait: the credential store's end, as main's, must let the save land.
    return 0;
}
