#pragma once
// The system's requests to quit (SIGTERM, SIGINT, SIGHUP on POSIX: kill, Ctrl+C, the
// terminal or session going away) as a Qt signal on the thread that made the object, so
// that the program quits the way the close box does instead of dying with a wave in
// flight. The handler only writes one byte to a self-pipe; a QSocketNotifier reads it.
// Windows: the session ending (log off, shut down: WM_ENDSESSION to the program's
// windows) instead. Windows may end the process as soon as that message is answered, so
// sessionEnding() is emitted first, inside the message, and its slots store what must be
// kept before they return. One object per process, made on the GUI thread.
#include <QObject>

#include <memory>

class QSocketNotifier;

namespace utils {

class QuitSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;  // the default dispositions come back

    // True when the handlers are in place.
    bool installed() const;

    // What quitRequested carries when the Windows session ends.
    static constexpr int kSessionEnd = -1;

signals:
    // One of the signals arrived (its number; kSessionEnd on Windows); emitted for every
    // arrival.
    void quitRequested(int signalNumber);
    // Windows only: the session ends now, right after quitRequested(kSessionEnd). A slot
    // that must finish before the process may be ended is connected directly.
    void sessionEnding();

private:
    void drain();
    QSocketNotifier* m_notifier = nullptr;
    struct SessionFilter;
    std::unique_ptr<SessionFilter> m_sessionFilter;  // Windows: the message filter
};

}  // namespace utils
