#pragma once
// A bounded reader of OLE compound files (MS-CFB), enough to take the streams of an
// encrypted workbook ("EncryptionInfo", "EncryptedPackage") out of a file held in memory.
// Linear in the file's size: every sector chain is walked once with loop detection, every
// count and sector number is checked against the file's size, and each stream is read only
// up to the cap its caller names. Pure over the bytes it is given; one object per file, not
// shared between threads.
#include <QByteArray>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <vector>

namespace utils::xlsx {

class CompoundFile {
public:
    // True when bytes start with the compound file's signature.
    static bool HasSignature(const QByteArray& bytes);

    // Reads the header, the sector table and the directory; false when the file is not a
    // well-formed compound file (its sector table, directory or mini stream broken).
    bool parse(const QByteArray& bytes);

    enum class Found { Stream, Missing, Ambiguous, Broken, TooLarge };
    // The stream of that name (case-insensitive, anywhere in the directory): Ambiguous when
    // two streams carry it, TooLarge past cap bytes, Broken when its chain is.
    Found stream(QStringView name, qint64 cap, QByteArray* out) const;

private:
    struct Entry {
        QString name;
        int type = 0;  // 1 storage, 2 stream, 5 root
        uint32_t start = 0;
        quint64 size = 0;
    };
    // The sectors of the chain from start, in order; false on a loop, a sector outside the
    // file or the table, or a chain longer than maxSectors.
    bool chain(const std::vector<uint32_t>& table, uint32_t start, quint64 maxSectors,
               std::vector<uint32_t>* out) const;
    bool readChain(uint32_t start, quint64 size, bool mini, QByteArray* out) const;

    QByteArray m_bytes;
    int m_shift = 9;
    quint64 m_sectors = 0;  // whole or partial sectors after the header
    quint64 m_cutoff = 4096;
    std::vector<uint32_t> m_fat;
    std::vector<uint32_t> m_miniFat;
    QByteArray m_miniStream;
    std::vector<Entry> m_entries;
};

}  // namespace utils::xlsx
