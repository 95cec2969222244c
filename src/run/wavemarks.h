#pragma once
// The runner's marking of its waves in flight (model/inflight.h): a wave's records are
// durably marked before they are sent, so that a cut-off run names exactly the records
// whose request may have left. The runner thread; UnsentMarks any thread.
#include "model/database.h"
#include "model/sentwave.h"
#include "utils/result.h"

#include <QList>
#include <QString>
#include <mutex>
#include <optional>

namespace widgets {

// Records marked in flight by this runner and never sent, whose marks are still to go (the
// store refused to remove them). The next wave's marking drops them; at quit they go to the
// recovery file. One per BatchRunner; any thread.
class UnsentMarks {
public:
    QList<qint64> list() const;
    void remember(const QList<qint64>& ids);
    QList<qint64> take();

private:
    mutable std::mutex m_mutex;
    QList<qint64> m_ids;
};

// The runner's marking of its waves (model/inflight.h, model/sentwave.h), one object per
// run, on the runner's thread. A wave's records must be durably marked before they are
// sent, and only then: a cut-off run names exactly the records whose request may have
// left. To keep commits off the run's path, the records of the next wave are reserved
// while the current wave's requests are out (the runner only waits then); once that wave
// is answered, one synced write of the sent-wave file lets the reserved wave go, and the
// next reservation's commit turns its marks "in flight" in the store. A reserved record
// the file does not name was never sent: start-up drops its mark without a question.
class WaveMarker {
public:
    WaveMarker(UnsentMarks& unsent, model::SentWaveFile& sent)
        : m_unsent(unsent)
        , m_sent(sent)
    {
    }
    // A wave fetched on its own (the first of a run, or when no reservation is at hand):
    // marks it in flight in one commit, and drops this run's marks of records not in it.
    // On an error nothing may be sent.
    utils::Result<void> markWave(const QList<model::Persons>& wave);
    // While wave's requests are out: reserves the records of the next wave (n of them) in
    // one commit, which also turns wave's reservations in flight. A failure only costs the
    // next wave its own commit.
    void reserveNext(const QList<model::Persons>& wave, qint64 n);
    // The next wave as reserveNext read it; nothing when no reservation is at hand.
    std::optional<QList<model::Persons>> takeReserved();
    // The sent-wave file names wave, synced: only then may its requests leave. On an error
    // nothing may be sent (its marks go with release()).
    utils::Result<void> letGo(const QList<model::Persons>& wave);
    // The run leaves: marks of records it never sent go. When the store has just refused
    // a write (storeRefusing), or refuses this one, they are remembered instead (not to
    // wait once more), dropped by the next wave's marking or written to the recovery file
    // at quit (UnsentMarks).
    void release(bool storeRefusing);

private:
    UnsentMarks& m_unsent;
    model::SentWaveFile& m_sent;
    std::optional<QList<model::Persons>> m_reserved;  // read by reserveNext, not taken yet
    QList<qint64> m_pending;  // marked by this run, not let go: never sent
};

}  // namespace widgets
