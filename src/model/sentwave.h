#pragma once
// The wave of requests last let go, in a small file of its own beside the database,
// "./upload.db.sent": the ids of its records, synced to the disk just before the requests
// leave. It lets the next wave go without a commit of the database: that wave's records
// are reserved in the store beforehand (inflight.h), and this file's one synced write says
// that they left. A later marking commit turns them "in flight" in the store; until one
// has, the file is not written again. At start-up, a reservation the file names counts as
// in flight, every other one as never sent.
//
// The file holds record numbers only, never personal data. It goes through SQLite's own
// file layer, so it is created, written and synced as the database is on each platform.
// Two slots of 512 bytes, written in turn, each with a sequence number and a check sum: a
// write torn by a power cut leaves the other slot, the wave before, readable.
// One writer at a time (the runner's thread); reading is safe from any thread.
#include "utils/result.h"

#include <QByteArray>
#include <QList>
#include <memory>

namespace model {

extern const char* const kSentWavePath;  // "./upload.db.sent"

// The most records one write can name (the most a wave ever takes is 20).
constexpr int kSentWaveMaxIds = 60;

// What a copy of the file says.
struct SentWave {
    enum class State {
        None,     // no file, or nothing written into it yet
        Read,     // ids: the wave last let go
        Damaged,  // something is there, but no slot reads whole
    };
    State state = State::None;
    quint64 sequence = 0;  // of the slot read
    QList<qint64> ids;
};

// The 512 bytes of the slot that names ids as the sequence-th wave let go; it is written
// at SentWaveSlotOffset(sequence). At most kSentWaveMaxIds ids.
QByteArray EncodeSentWaveSlot(quint64 sequence, const QList<qint64>& ids);
qint64 SentWaveSlotOffset(quint64 sequence);
// Reads the file's bytes (any length; only the first 1,024 are looked at).
SentWave DecodeSentWave(const QByteArray& content);

// Reads the file at kSentWavePath; a missing file gives None. error set when it exists
// but cannot be read (value then Damaged).
utils::Result<SentWave> ReadSentWave();

// The open file, for the runner's waves.
class SentWaveFile {
public:
    // Opens kSentWavePath, created owner-only when missing, and reads what it holds.
    // Fails with the store's wording of the error.
    static utils::Result<std::unique_ptr<SentWaveFile>> Open();
    ~SentWaveFile();
    SentWaveFile(const SentWaveFile&) = delete;
    SentWaveFile& operator=(const SentWaveFile&) = delete;

    // The ids of the wave last let go, as the file names them (empty: none, or damaged).
    const QList<qint64>& last() const { return m_last; }
    // The file held something no slot read whole, and nothing was let go since: which wave
    // left last cannot be known.
    bool unreadable() const { return m_unreadable; }
    // Writes ids as the wave now leaving and syncs it; only then may its requests go.
    // Fails with the error (the file still names the wave before).
    utils::Result<void> letGo(const QList<qint64>& ids);

private:
    struct Os;
    explicit SentWaveFile(std::unique_ptr<Os> os);
    std::unique_ptr<Os> m_os;
    quint64 m_sequence = 0;
    QList<qint64> m_last;
    bool m_unreadable = false;
};

}  // namespace model
