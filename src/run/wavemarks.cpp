#include "run/wavemarks.h"

#include "model/inflight.h"
#include "utils/log.h"

#include <mutex>
#include <utility>

namespace widgets {
namespace {

QList<qint64> idsOf(const QList<model::Persons>& wave)
{
    QList<qint64> ids;
    ids.reserve(wave.size());
    for (const model::Persons& p : wave)
        ids << p.Id;
    return ids;
}

}  // namespace

QList<qint64> UnsentMarks::list() const
{
    std::lock_guard lock(m_mutex);
    return m_ids;
}

QList<qint64> UnsentMarks::take()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_ids, {});
}

void UnsentMarks::remember(const QList<qint64>& ids)
{
    std::lock_guard lock(m_mutex);
    for (qint64 id : ids)
        if (!m_ids.contains(id))
            m_ids << id;
}

utils::Result<void> WaveMarker::markWave(const QList<model::Persons>& wave)
{
    QList<qint64> reserved;
    bool inFlight = false;
    {
        std::lock_guard lock(m_mutex);
        reserved = std::exchange(m_reserved, {});
        inFlight = m_inFlight;
        m_handedOut = m_inFlight = false;
    }
    const QList<qint64> ids = idsOf(wave);
    QList<qint64> missing;
    for (qint64 id : ids)
        if (!inFlight || !reserved.contains(id))
            missing << id;
    // Marked for this wave, but the fetch did not bring them (the store changed meanwhile):
    // they are not sent, so their marks go before anything is.
    QList<qint64> drop;
    for (qint64 id : std::as_const(reserved))
        if (!ids.contains(id))
            drop << id;
    const QList<qint64> unsent = m_unsent.take();
    const QString error = model::MarkInFlight(missing, unsent, drop);
    if (!error.isEmpty()) {
        // Nothing is sent: the reservations (some turned in flight) are still to go.
        m_unsent.remember(unsent);
        m_unsent.remember(reserved);
    }
    return {error};
}

void WaveMarker::reserveNext(const QList<model::Persons>& wave, qint64 n)
{
    if (wave.size() < n)
        return;  // the last wave: nothing follows it
    std::lock_guard lock(m_mutex);
    if (m_handedOut)
        return;  // the last verdict came first; the next wave's marking commits itself
    const utils::Result<QList<qint64>> next = model::ReserveNext(idsOf(wave), n);
    if (next.ok())
        m_reserved = next.value;
}

QList<qint64> WaveMarker::sendNext()
{
    std::lock_guard lock(m_mutex);
    m_handedOut = true;
    return m_reserved;
}

void WaveMarker::sent(bool ok)
{
    std::lock_guard lock(m_mutex);
    m_inFlight = ok;
}

void WaveMarker::release(bool storeRefusing)
{
    QList<qint64> marks;
    {
        std::lock_guard lock(m_mutex);
        marks = std::exchange(m_reserved, {});
        m_handedOut = m_inFlight = false;
    }
    if (storeRefusing) {
        m_unsent.remember(marks);
    } else if (const QString error = model::UnmarkUnsent(marks); !error.isEmpty()) {
        utils::Log({QStringLiteral("未发送记录的标记未能清除："), error});
        m_unsent.remember(marks);
    }
}

}  // namespace widgets
