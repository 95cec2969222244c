#include "model/sentwave.h"

#include "model/storeerror.h"
#include "utils/privatefile.h"

#include <sqlite3.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <cstring>
#include <string>
#include <vector>

namespace model {

const char* const kSentWavePath = "./upload.db.sent";

namespace {

constexpr qint64 kSlotSize = 512;
constexpr char kMagic[8] = {'I', 'D', 'V', 'S', 'E', 'N', 'T', '1'};
constexpr qint64 kHeaderSize = 8 + 8 + 4;                  // magic, sequence, count
constexpr qint64 kSumOffset = kSlotSize - 8;                // the check sum closes the slot
static_assert(kHeaderSize + 8 * kSentWaveMaxIds <= kSumOffset);

QByteArray checkSum(const char* slot)
{
    return QCryptographicHash::hash(QByteArrayView(slot, kSumOffset), QCryptographicHash::Sha256).left(8);
}

// One slot's reading; false when it does not read whole.
bool decodeSlot(const char* slot, quint64* sequence, QList<qint64>* ids)
{
    if (std::memcmp(slot, kMagic, sizeof kMagic) != 0 || checkSum(slot) != QByteArrayView(slot + kSumOffset, 8))
        return false;
    const quint32 count = qFromLittleEndian<quint32>(slot + 16);
    if (count > quint32(kSentWaveMaxIds))
        return false;
    *sequence = qFromLittleEndian<quint64>(slot + 8);
    ids->clear();
    for (quint32 i = 0; i < count; ++i)
        *ids << qFromLittleEndian<qint64>(slot + kHeaderSize + 8 * i);
    return true;
}

// The layer's words are the database's; the file's name says which file it was.
QString storeError(int rc)
{
    return QStringLiteral("发送记录文件（upload.db.sent）：") + StoreErrorText(rc, QString::fromUtf8(sqlite3_errstr(rc)));
}

}  // namespace

qint64 SentWaveSlotOffset(quint64 sequence)
{
    return qint64((sequence + 1) % 2) * kSlotSize;  // the first at 0, then in turn
}

QByteArray EncodeSentWaveSlot(quint64 sequence, const QList<qint64>& ids)
{
    QByteArray slot(kSlotSize, '\0');
    char* out = slot.data();
    std::memcpy(out, kMagic, sizeof kMagic);
    qToLittleEndian<quint64>(sequence, out + 8);
    const qsizetype count = std::min<qsizetype>(ids.size(), kSentWaveMaxIds);
    qToLittleEndian<quint32>(quint32(count), out + 16);
    for (qsizetype i = 0; i < count; ++i)
        qToLittleEndian<qint64>(ids.at(i), out + kHeaderSize + 8 * i);
    const QByteArray sum = checkSum(out);
    std::memcpy(out + kSumOffset, sum.constData(), 8);
    return slot;
}

SentWave DecodeSentWave(const QByteArray& bytes)
{
    const QByteArray content = bytes.left(2 * kSlotSize);
    SentWave wave;
    bool anything = false;
    for (qint64 at = 0; at + kSlotSize <= content.size(); at += kSlotSize) {
        const char* slot = content.constData() + at;
        quint64 sequence = 0;
        QList<qint64> ids;
        if (decodeSlot(slot, &sequence, &ids)) {
            if (wave.state != SentWave::State::Read || sequence > wave.sequence) {
                wave.state = SentWave::State::Read;
                wave.sequence = sequence;
                wave.ids = ids;
            }
        } else if (std::any_of(slot, slot + kSlotSize, [](char c) { return c != 0; })) {
            anything = true;
        }
    }
    // Bytes past the slots, or a slot cut short, are something too.
    if (content.size() % kSlotSize != 0
        && std::any_of(content.cbegin() + (content.size() / kSlotSize) * kSlotSize, content.cend(),
                       [](char c) { return c != 0; }))
        anything = true;
    if (wave.state != SentWave::State::Read && anything)
        wave.state = SentWave::State::Damaged;
    return wave;
}

utils::Result<SentWave> ReadSentWave()
{
    QFile file(QString::fromLatin1(kSentWavePath));
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        SentWave damaged;
        damaged.state = SentWave::State::Damaged;
        return {damaged, file.errorString()};
    }
    return {DecodeSentWave(file.read(2 * kSlotSize)), {}};
}

// The file as SQLite's default file layer holds it open.
struct SentWaveFile::Os {
    sqlite3_vfs* vfs = nullptr;
    std::string path;            // the layer keeps a pointer to it while the file is open
    std::vector<char> storage;   // the layer's file object
    sqlite3_file* file() { return reinterpret_cast<sqlite3_file*>(storage.data()); }
    bool open = false;
    ~Os()
    {
        if (open)
            file()->pMethods->xClose(file());
    }
};

SentWaveFile::SentWaveFile(std::unique_ptr<Os> os)
    : m_os(std::move(os))
{
}

SentWaveFile::~SentWaveFile() = default;

utils::Result<std::unique_ptr<SentWaveFile>> SentWaveFile::Open()
{
    const QString path = QString::fromLatin1(kSentWavePath);
    // Owner-only like the database; the layer would create it with the umask's mode.
    if (const utils::Result<bool> made = utils::CreateOwnerOnlyFile(path); !made.ok())
        return {nullptr, made.error};
    auto os = std::make_unique<Os>();
    os->vfs = sqlite3_vfs_find(nullptr);
    if (!os->vfs)
        return {nullptr, storeError(SQLITE_ERROR)};
    // The absolute path as it stands, not through the layer's own resolution, which follows
    // symbolic links: the layer opens files without following one, so a link put in the
    // file's place refuses the run instead of leading the writes elsewhere.
    os->path = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()).toStdString();
    if (os->path.size() > size_t(os->vfs->mxPathname))
        return {nullptr, storeError(SQLITE_CANTOPEN)};
    os->storage.assign(size_t(os->vfs->szOsFile), '\0');
    // A file the layer treats as a journal of its own: it syncs the folder with the file's
    // first sync, so that the new file's name is as durable as what is written into it.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_SUPER_JOURNAL;
    int outFlags = 0;
    if (const int rc = os->vfs->xOpen(os->vfs, os->path.c_str(), os->file(), flags, &outFlags); rc != SQLITE_OK) {
        if (os->file()->pMethods)  // a failed open may still need its close
            os->file()->pMethods->xClose(os->file());
        return {nullptr, storeError(rc)};
    }
    os->open = true;

    sqlite3_int64 size = 0;
    if (const int rc = os->file()->pMethods->xFileSize(os->file(), &size); rc != SQLITE_OK)
        return {nullptr, storeError(rc)};
    QByteArray content(qsizetype(std::min<sqlite3_int64>(size, 2 * kSlotSize)), '\0');
    if (!content.isEmpty()) {
        const int rc = os->file()->pMethods->xRead(os->file(), content.data(), int(content.size()), 0);
        if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ)
            return {nullptr, storeError(rc)};
    }
    const SentWave wave = DecodeSentWave(content);
    std::unique_ptr<SentWaveFile> opened(new SentWaveFile(std::move(os)));
    opened->m_sequence = wave.sequence;
    opened->m_last = wave.ids;
    opened->m_unreadable = wave.state == SentWave::State::Damaged;
    return {std::move(opened), {}};
}

utils::Result<void> SentWaveFile::letGo(const QList<qint64>& ids)
{
    if (ids.size() > kSentWaveMaxIds)
        return {QStringLiteral("too many records for one wave: %1").arg(ids.size())};
    const quint64 sequence = m_sequence + 1;
    const QByteArray slot = EncodeSentWaveSlot(sequence, ids);
    sqlite3_file* f = m_os->file();
    if (const int rc = f->pMethods->xWrite(f, slot.constData(), int(slot.size()), SentWaveSlotOffset(sequence));
        rc != SQLITE_OK)
        return {storeError(rc)};
    if (const int rc = f->pMethods->xSync(f, SQLITE_SYNC_NORMAL); rc != SQLITE_OK)
        return {storeError(rc)};
    m_sequence = sequence;
    m_last = ids;
    m_unreadable = false;
    return {};
}

}  // namespace model
