/*
 * Turns a termination signal, or on Windows the end of the session, into quitRequested. On POSIX
 * the handler puts the signal number as one byte into a socket pair; the event loop then wakes
 * drain(), which emits once per byte, outside signal context. On Windows a native event filter
 * emits directly while the message is being handled. The socket pair is process-wide, so a second
 * object made while the first is installed stays inactive.
 */
#include "utils/quitsignals.h"

#include "utils/log.h"

#include <QSocketNotifier>

#ifdef Q_OS_WIN
#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace utils {

#ifdef Q_OS_WIN

// Sees every message of the program's windows before Qt does. WM_ENDSESSION comes once
// for each top-level window (Qt's hidden ones too); only the first one counts.
struct QuitSignals::SessionFilter : QAbstractNativeEventFilter {
    QuitSignals* owner = nullptr;
    bool ended = false;

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override
    {
        if (type != "windows_generic_MSG")
            return false;
        const MSG* msg = static_cast<const MSG*>(message);
        // wParam is FALSE when the session end was called off; the filter then stays armed for a
        // later one.
        if (msg->message != WM_ENDSESSION || msg->wParam == FALSE || ended)
            return false;
        ended = true;
        Log({QStringLiteral("退出：会话结束")});
        emit owner->quitRequested(kSessionEnd);
        emit owner->sessionEnding();
        *result = 0;
        return true;
    }
};

QuitSignals::QuitSignals(QObject* parent)
    : QObject(parent)
{
    if (!QCoreApplication::instance()) {
        Log({QStringLiteral("quit signals not handled")});
        return;
    }
    m_sessionFilter = std::make_unique<SessionFilter>();
    m_sessionFilter->owner = this;
    QCoreApplication::instance()->installNativeEventFilter(m_sessionFilter.get());
}

QuitSignals::~QuitSignals()
{
    if (m_sessionFilter && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(m_sessionFilter.get());
}

bool QuitSignals::installed() const { return m_sessionFilter != nullptr; }

void QuitSignals::drain() {}

#else

// Empty but complete, because unique_ptr needs the full type to destroy m_sessionFilter.
struct QuitSignals::SessionFilter {};

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
int g_pipe[2] = {-1, -1};  // [0] read by the notifier, [1] written by the handler

extern "C" void onQuitSignal(int sig)
{
    // write() may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    // Non-blocking: with the pipe full, the requests already queued say enough.
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

QuitSignals::QuitSignals(QObject* parent)
    : QObject(parent)
{
    if (g_pipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, g_pipe) != 0) {
        Log({QStringLiteral("quit signals not handled")});
        return;
    }
    // Non-blocking mode also lets the read loop in drain() end once the pair is empty.
    for (int fd : g_pipe) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::drain);
    struct sigaction sa {};
    sa.sa_handler = onQuitSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    // Handlers go in last, when the descriptors they write to are ready.
    for (int sig : kSignals)
        ::sigaction(sig, &sa, nullptr);
}

bool QuitSignals::installed() const { return m_notifier != nullptr; }

QuitSignals::~QuitSignals()
{
    if (!m_notifier)
        return;
    // The handlers go first, then the notifier, and only then the descriptors both depend on.
    for (int sig : kSignals)
        ::signal(sig, SIG_DFL);
    delete m_notifier;
    m_notifier = nullptr;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void QuitSignals::drain()
{
    unsigned char bytes[16];
    ssize_t n;
    // With SIGTERM and then SIGINT waiting, one read returns bytes 15 and 2, emitted in that
    // order.
    while ((n = ::read(g_pipe[0], bytes, sizeof bytes)) > 0)
        for (ssize_t i = 0; i < n; ++i)
            emit quitRequested(int(bytes[i]));
}

#endif

}  // namespace utils
