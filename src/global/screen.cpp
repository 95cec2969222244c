/*
 * Keeps one process-wide pointer to the current screen and implements the screen accessors that
 * need a lock. Titles and pattern are copied in and out under one mutex, the run state and its
 * stamp change under a second, and the registration has a third; no function here takes two of
 * them.
 */
#include "global/screen.h"

namespace global {
namespace {

// Registration only; the screen itself belongs to its window.
std::mutex g_currentMutex;
std::shared_ptr<Screen> g_current;

}  // namespace

QStringList Screen::tableColumns() const
{
    std::lock_guard lock(m_mutex);
    return m_columns;
}

void Screen::setTableColumns(const QStringList& columns)
{
    std::lock_guard lock(m_mutex);
    m_columns = columns;
}

QString Screen::codeExp() const
{
    std::lock_guard lock(m_mutex);
    return m_codeExp;
}

void Screen::setCodeExp(const QString& pattern)
{
    std::lock_guard lock(m_mutex);
    m_codeExp = pattern;
}

quint64 Screen::setRunState(RunState state)
{
    std::lock_guard lock(m_stampMutex);
    m_runState.store(state);
    // Counting up before returning makes the first stamp 1, which leaves 0 free as stampIfState's
    // refusal.
    return ++m_stamp;
}

quint64 Screen::stampIfState(RunState expected)
{
    std::lock_guard lock(m_stampMutex);
    // Tested under the lock setRunState writes under, so no state change slips between test and
    // stamp; a refusal uses up no number.
    return m_runState.load() == expected ? ++m_stamp : 0;
}

quint64 Screen::takeStamp()
{
    std::lock_guard lock(m_stampMutex);
    return ++m_stamp;
}

void MakeScreenCurrent(const std::shared_ptr<Screen>& screen)
{
    std::lock_guard lock(g_currentMutex);
    g_current = screen;
}

void ReleaseScreen(const Screen* screen)
{
    std::shared_ptr<Screen> released;  // freed outside the lock
    std::lock_guard lock(g_currentMutex);
    if (g_current.get() == screen)
        released = std::move(g_current);
}

std::shared_ptr<Screen> CurrentScreen()
{
    std::lock_guard lock(g_currentMutex);
    return g_current;
}

QString RunStateText(RunState state)
{
    switch (state) {
    case RunState::Ready:
        return QStringLiteral("ready");
    case RunState::Start:
        return QStringLiteral("start");
    case RunState::Pause:
        return QStringLiteral("pause");
    case RunState::End:
        return QStringLiteral("end");
    }
    return QString();
}

}  // namespace global
