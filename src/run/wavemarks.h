#pragma once
// The runner's marking of its waves in flight (model/inflight.h): a wave's records are
// durably marked before they are sent, so that a cut-off run names exactly the records
// whose request may have left. Runner and worker threads.
#include "model/database.h"
#include "utils/result.h"

#include <QList>
#include <QString>
#include <mutex>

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

// The runner's marking of its waves in flight (model/inflight.h), one object per run, on
// the runner's thread except sendNext/sent (the worker storing a wave's last verdict). A
// wave's records must be durably marked before they are sent, and only then: a cut-off run
// names exactly the records whose request may have left. To keep that commit off the
// run's critical path, the records of the next wave are reserved while the current wave's
// requests are out (the runner only waits then), and the transaction that stores the
// wave's last verdict turns the reservation into "in flight" just before the next wave
// goes. A reserved record was never sent: start-up drops the mark without a question.
class WaveMarker {
public:
    explicit WaveMarker(UnsentMarks& unsent)
        : m_unsent(unsent)
    {
    }
    // Before a wave's workers start: marks in flight what the last verdict did not, and
    // drops the marks of records that went in flight for it but are not in wave. Commits
    // only when there is such a difference. On an error nothing may be sent.
    utils::Result<void> markWave(const QList<model::Persons>& wave);
    // While the wave's requests are out: reserves the records of the next wave (n of
    // them). A failure only costs the next wave its own commit.
    void reserveNext(const QList<model::Persons>& wave, qint64 n);
    // The worker about to store the wave's last verdict, when the run goes on: the
    // reserved records, to turn in flight in that verdict's transaction (empty when none
    // are reserved yet; waits while a reservation is being written). sent(ok) then says
    // whether that transaction committed.
    QList<qint64> sendNext();
    void sent(bool ok);
    // The run leaves: marks of records it never sent go. When the store has just refused
    // a write (storeRefusing), or refuses this one, they are remembered instead (not to
    // wait once more), dropped by the next wave's marking or written to the recovery file
    // at quit (UnsentMarks).
    void release(bool storeRefusing);

private:
    UnsentMarks& m_unsent;
    std::mutex m_mutex;          // reserveNext against sendNext
    QList<qint64> m_reserved;    // under m_mutex
    bool m_handedOut = false;    // under m_mutex: sendNext gave them to a verdict
    bool m_inFlight = false;     // under m_mutex: that verdict's transaction committed
};

}  // namespace widgets
