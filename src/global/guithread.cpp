#include "global/guithread.h"

#include "utils/guimailbox.h"

#include <QCoreApplication>
#include <QThread>

namespace global {
namespace {

// Made once; made on the GUI thread (PrepareGuiThread at start-up), it is never touched by a
// thread that did not see it built. Lives as long as the process: posts may come late.
utils::GuiMailbox* guiMailbox()
{
    static utils::GuiMailbox* const mailbox = [] {
        auto* m = new utils::GuiMailbox;
        m->moveToThread(QCoreApplication::instance()->thread());
        return m;
    }();
    return mailbox;
}

}  // namespace

void RunOnGui(std::function<void()> fn)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || !fn)
        return;
    if (QThread::currentThread() == app->thread()) {
        fn();
        return;
    }
    guiMailbox()->post(std::move(fn));
}

void PrepareGuiThread()
{
    guiMailbox();
}

}  // namespace global
