#pragma once
// The system's requests to quit (SIGTERM, SIGINT, SIGHUP on POSIX: kill, Ctrl+C, the
// terminal or session going away) as a Qt signal on the thread that made the object, so
// that the program quits the way the close box does instead of dying with a wave in
// flight. The handler only writes one byte to a self-pipe; a QSocketNotifier reads it.
// Windows: not installed yet (a console control handler would go here); installed()
// says so. One object per process, made on the GUI thread.
#include <QObject>

class QSocketNotifier;

namespace utils {

class QuitSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;  // the default dispositions come back

    // True when the handlers are in place.
    bool installed() const { return m_notifier != nullptr; }

signals:
    // One of the signals arrived (its number); emitted for every arrival.
    void quitRequested(int signalNumber);

private:
    void drain();
    QSocketNotifier* m_notifier = nullptr;
};

}  // namespace utils
