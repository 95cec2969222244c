#pragma once
// Zip access for the workbook reader: the archive over QFile (non-ASCII paths work on every
// platform), its entry index, caps on what each part may inflate to, and the streaming of
// one part through the XML scanner. Recognises files that are no zip at all but an
// encrypted workbook or an old binary one, and reads a workbook encrypted with the
// spreadsheet's built-in default password (decrypted in memory). One archive per reading call; not shared
// between threads.
#include "utils/xlsx/xmlscanner.h"

#include <QHash>
#include <QString>
#include <QtGlobal>

#include <functional>

#include <minizip/unzip.h>

namespace utils::xlsx {

constexpr qint64 kMiB = 1024 * 1024;
// Caps on the inflated size of each part.
constexpr qint64 kSheetCap = 1024 * kMiB;
constexpr qint64 kSharedStringsCap = 256 * kMiB;
constexpr qint64 kSmallPartCap = 64 * kMiB;
// A workbook encrypted with the default password is decrypted whole in memory, up to this.
constexpr qint64 kDecryptedCap = 256 * kMiB;

QString CorruptText();

class ZipArchive {
public:
    ZipArchive() = default;
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // Opens and indexes the archive; the error text names what the file is instead when
    // it is not a usable zip (missing, encrypted with a password of its own, an old binary
    // workbook, corrupt).
    QString open(const QString& path);
    bool contains(const QString& name) const { return m_index.contains(name.toLower()); }

    // Makes name the current entry and opens it for inflating.
    QString openEntry(const QString& name, qint64* declaredSize);
    int read(char* buf, int n) { return unzReadCurrentFile(m_zip, buf, unsigned(n)); }
    // Compressed bytes taken from the current entry so far (read-ahead included).
    qint64 consumed() const;
    int closeEntry() { return unzCloseCurrentFile(m_zip); }

private:
    unzFile m_zip = nullptr;
    QByteArray m_plain;  // the decrypted package, when the file was encrypted
    bool m_decrypted = false;
    qint64 m_dataStart = 0;
    QHash<QString, unz64_file_pos> m_index;
};

// Streams the part through a fresh XML scanner, piece by piece, never inflating it whole;
// each piece counts against cap and against a sane inflation ratio, progress gets [0, 1]
// by inflated bytes, and a fully read part is CRC-checked. Returns the error text, or ""
// also when the handler stopped the scan (the handler then holds its own reason).
QString ScanPart(ZipArchive& zip, const QString& name, qint64 cap, XmlHandler& handler,
                 const std::function<void(double)>& progress = {});

}  // namespace utils::xlsx
