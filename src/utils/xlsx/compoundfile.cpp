/*
 * Pulls named streams out of a compound file held in memory. parse() must succeed first: it copies
 * the bytes, then builds the sector table, the directory and finally the mini stream with its own
 * table, each step reading through the ones before. stream() then looks a name up in the directory
 * and picks the regular or the mini table by size. Both rest on chain(), which turns a start
 * sector into a checked list, and readChain(), which copies the bytes those sectors hold.
 */
#include "utils/xlsx/compoundfile.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace utils::xlsx {
namespace {

constexpr uint32_t kMaxRegular = 0xFFFFFFFA;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr int kEntrySize = 128;
constexpr int kMiniShift = 6;
constexpr int kHeaderDifat = 109;

// The fields are little-endian and may sit at unaligned addresses, hence memcpy rather than a
// cast. No bounds are checked here; the caller must know the bytes exist.
uint32_t u32(const char* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return qFromLittleEndian(v);
}
uint16_t u16(const char* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return qFromLittleEndian(v);
}
quint64 u64(const char* p)
{
    quint64 v;
    std::memcpy(&v, p, 8);
    return qFromLittleEndian(v);
}

}  // namespace

bool CompoundFile::HasSignature(const QByteArray& bytes)
{
    return bytes.startsWith(QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
}

// An end-of-chain start gives an empty list and true, so callers that need data must compare the
// length themselves.
bool CompoundFile::chain(const std::vector<uint32_t>& table, uint32_t start, quint64 maxSectors,
                         std::vector<uint32_t>* out) const
{
    out->clear();
    std::vector<bool> seen(table.size(), false);
    for (uint32_t s = start; s != kEndOfChain;) {
        // The range test comes before seen[s], which it keeps in bounds. The length test runs
        // before the push, so a chain of exactly maxSectors still passes.
        if (s > kMaxRegular || s >= table.size() || seen[s] || out->size() >= maxSectors)
            return false;
        seen[s] = true;
        out->push_back(s);
        s = table[s];
    }
    return true;
}

bool CompoundFile::readChain(uint32_t start, quint64 size, bool mini, QByteArray* out) const
{
    const int shift = mini ? kMiniShift : m_shift;
    const quint64 unit = quint64(1) << shift;
    // Rounded up: 100 bytes in 64-byte mini sectors need 2, and the second copy below takes the
    // remaining 36.
    const quint64 needed = (size + unit - 1) / unit;
    std::vector<uint32_t> sectors;
    // A chain may run past the size it holds (spreadsheets leave no slack, but other
    // writers do); it must not fall short of it.
    const quint64 limit = mini ? quint64(m_miniStream.size()) / unit : m_sectors;
    // The length is settled before reserve(), so a large size with a short chain fails without
    // allocating for it.
    if (!chain(mini ? m_miniFat : m_fat, start, limit, &sectors) || sectors.size() < needed)
        return false;
    out->clear();
    out->reserve(qsizetype(size));
    for (quint64 k = 0; k < needed; ++k) {
        const quint64 n = std::min(unit, size - k * unit);
        if (mini) {
            // Mini sectors count from the start of the mini stream, with no header to skip.
            const quint64 at = quint64(sectors[k]) << shift;
            if (at + n > quint64(m_miniStream.size()))
                return false;
            out->append(m_miniStream.constData() + at, qsizetype(n));
        } else {
            if (sectors[k] >= m_sectors)
                return false;
            // Sector s starts after the header, which takes one sector; a short last
            // sector reads as zeros past the file's end.
            const quint64 at = (quint64(sectors[k]) + 1) << shift;
            const quint64 have = at < quint64(m_bytes.size()) ? std::min(n, quint64(m_bytes.size()) - at) : 0;
            out->append(m_bytes.constData() + at, qsizetype(have));
            out->append(QByteArray(qsizetype(n - have), '\0'));
        }
    }
    return true;
}

// On false the members keep whatever was read so far, so stream() means something only after true.
bool CompoundFile::parse(const QByteArray& bytes)
{
    m_bytes = bytes;
    m_fat.clear();
    m_miniFat.clear();
    m_miniStream.clear();
    m_entries.clear();
    if (bytes.size() < 512 || !HasSignature(bytes))
        return false;
    const char* h = bytes.constData();
    const uint16_t major = u16(h + 26);
    m_shift = u16(h + 30);
    if (u16(h + 28) != 0xFFFE || u16(h + 32) != kMiniShift || !((major == 3 && m_shift == 9) || (major == 4 && m_shift == 12)))
        return false;
    const quint64 sectorSize = quint64(1) << m_shift;
    // A version 4 header fills 4096 bytes, so the 512-byte test above is not enough; without this
    // one the subtraction below would wrap.
    if (quint64(bytes.size()) < sectorSize)
        return false;
    // A partial last sector counts: 1300 bytes with 512-byte sectors leave 788 after the header,
    // giving 2.
    m_sectors = (quint64(bytes.size()) - sectorSize + sectorSize - 1) / sectorSize;
    m_cutoff = u32(h + 56);
    const quint64 declaredFat = u32(h + 44);
    const quint64 perSector = sectorSize / 4;
    if (declaredFat > m_sectors)
        return false;
    // Entries past the file's last sector name nothing: only the table sectors that cover
    // the file are read, so the table never outgrows the file.
    const quint64 fatSectors = std::min(declaredFat, (m_sectors + perSector - 1) / perSector);

    // The sector table's own sectors: 109 in the header, the rest in the DIFAT chain.
    std::vector<uint32_t> fatIds;
    for (quint64 k = 0; k < std::min<quint64>(fatSectors, kHeaderDifat); ++k)
        fatIds.push_back(u32(h + 76 + 4 * k));
    uint32_t difat = u32(h + 68);
    const quint64 difatCount = u32(h + 72);
    if (difatCount > m_sectors)
        return false;
    // The visited count also ends a DIFAT chain that loops.
    for (quint64 visited = 0; fatIds.size() < fatSectors; ++visited) {
        if (difat > kMaxRegular || difat >= m_sectors || visited >= difatCount)
            return false;
        const quint64 at = (quint64(difat) + 1) << m_shift;
        if (at + sectorSize > quint64(bytes.size()))
            return false;
        // The last four bytes of a DIFAT sector link to the next one, so 512 bytes carry 127
        // sector numbers, not 128.
        for (quint64 k = 0; k + 1 < perSector && fatIds.size() < fatSectors; ++k)
            fatIds.push_back(u32(h + at + 4 * k));
        difat = u32(h + at + sectorSize - 4);
    }
    m_fat.reserve(fatIds.size() * perSector);
    for (uint32_t id : fatIds) {
        const quint64 at = (quint64(id) + 1) << m_shift;
        // Unlike data sectors, a table sector must lie wholly inside the file; zeros filled in
        // here would read as links to sector 0.
        if (id > kMaxRegular || at + sectorSize > quint64(bytes.size()))
            return false;
        for (quint64 k = 0; k < perSector; ++k)
            m_fat.push_back(u32(h + at + 4 * k));
    }

    // The directory, 128 bytes an entry.
    QByteArray dir;
    std::vector<uint32_t> dirSectors;
    // The directory's size is taken from its chain, so the chain is walked once to count sectors
    // and again to copy them.
    if (!chain(m_fat, u32(h + 48), m_sectors, &dirSectors)
        || !readChain(u32(h + 48), quint64(dirSectors.size()) << m_shift, false, &dir))
        return false;
    for (qsizetype at = 0; at + kEntrySize <= dir.size(); at += kEntrySize) {
        const char* e = dir.constData() + at;
        Entry entry;
        entry.type = uchar(e[66]);
        if (entry.type != 1 && entry.type != 2 && entry.type != 5)
            continue;
        const int nameBytes = std::min<int>(u16(e + 64), 64);
        // The stored length is in bytes and includes the terminating null: 30 bytes make 14
        // characters.
        const int chars = std::max(0, nameBytes / 2 - 1);
        for (int k = 0; k < chars; ++k)
            entry.name += QChar(u16(e + 2 * k));
        entry.start = u32(e + 116);
        // Version 3 files keep only the low 32 bits of a size; the rest may be anything.
        entry.size = major == 3 ? quint64(u32(e + 120)) : u64(e + 120);
        m_entries.push_back(entry);
    }
    // Entries of other types were skipped above, so this tests the first one kept.
    if (m_entries.empty() || m_entries.front().type != 5)
        return false;

    // The mini stream (held in the root's chain) and its table, for the small streams.
    const Entry& root = m_entries.front();
    if (root.size > 0) {
        // Bounding the size first also keeps the rounding in readChain() from wrapping on a huge
        // 64-bit value.
        if (root.size > quint64(bytes.size()) || !readChain(root.start, root.size, false, &m_miniStream))
            return false;
        const quint64 miniFatSectors = u32(h + 64);
        std::vector<uint32_t> sectors;
        QByteArray table;
        if (miniFatSectors > m_sectors || !chain(m_fat, u32(h + 60), miniFatSectors, &sectors)
            || !readChain(u32(h + 60), quint64(sectors.size()) << m_shift, false, &table))
            return false;
        m_miniFat.reserve(size_t(table.size() / 4));
        for (qsizetype at = 0; at + 4 <= table.size(); at += 4)
            m_miniFat.push_back(u32(table.constData() + at));
    }
    return true;
}

CompoundFile::Found CompoundFile::stream(QStringView name, qint64 cap, QByteArray* out) const
{
    const Entry* found = nullptr;
    for (const Entry& e : m_entries) {
        if (e.type != 2 || QStringView(e.name).compare(name, Qt::CaseInsensitive) != 0)
            continue;
        // The scan goes on after a match so that a second stream of the same name is noticed.
        if (found)
            return Found::Ambiguous;
        found = &e;
    }
    if (!found)
        return Found::Missing;
    if (found->size > quint64(cap))
        return Found::TooLarge;
    // An empty stream needs no sectors, so its start is not looked at; chain() could reject it.
    if (found->size == 0) {
        out->clear();
        return Found::Stream;
    }
    // Streams below the cutoff live in the mini stream; one of exactly the cutoff size uses
    // regular sectors.
    const bool mini = found->size < m_cutoff;
    return readChain(found->start, found->size, mini, out) ? Found::Stream : Found::Broken;
}

}  // namespace utils::xlsx
