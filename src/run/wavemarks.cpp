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
    const QList<qint64> ids = idsOf(wave);
    // Marked by this run for a wave that is not sent after all: they go before anything is.
    QList<qint64> drop;
    for (qint64 id : std::as_const(m_pending))
        if (!ids.contains(id))
            drop << id;
    m_reserved.reset();
    const QList<qint64> unsent = m_unsent.take();
    if (const utils::Result<void> marked = model::MarkInFlight(ids, unsent, drop, m_sent.last(), m_sent.unreadable());
        !marked.ok()) {
        m_unsent.remember(unsent);  // still to go; m_pending stays as it was
        return marked;
    }
    m_pending = ids;
    return {};
}

void WaveMarker::reserveNext(const QList<model::Persons>& wave, qint64 n)
{
    if (wave.size() < n)
        return;  // the last wave: nothing follows it
    // The store logs a failure; the next wave is then fetched and marked on its own.
    const utils::Result<QList<model::Persons>> next = model::ReserveNext(idsOf(wave), n, m_sent.last());
    if (!next.ok())
        return;
    m_reserved = next.value;
    m_pending = idsOf(next.value);
}

std::optional<QList<model::Persons>> WaveMarker::takeReserved()
{
    return std::exchange(m_reserved, std::nullopt);
}

utils::Result<void> WaveMarker::letGo(const QList<model::Persons>& wave)
{
    if (const utils::Result<void> written = m_sent.letGo(idsOf(wave)); !written.ok()) {
        utils::Log({QStringLiteral("未能记下将发出的记录："), written.error});
        return written;
    }
    m_pending.clear();
    return {};
}

void WaveMarker::release(bool storeRefusing)
{
    const QList<qint64> marks = std::exchange(m_pending, {});
    m_reserved.reset();
    if (storeRefusing) {
        m_unsent.remember(marks);
    } else if (const utils::Result<void> unmarked = model::UnmarkUnsent(marks); !unmarked.ok()) {
        utils::Log({QStringLiteral("未发送记录的标记未能清除："), unmarked.error});
        m_unsent.remember(marks);
    }
}

}  // namespace widgets
