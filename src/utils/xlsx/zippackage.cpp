#include "utils/xlsx/zippackage.h"

#include "utils/xlsx/compoundfile.h"
#include "utils/xlsx/officecrypto.h"

#include <QBuffer>
#include <QFile>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace utils::xlsx {
namespace {

// Past a few MiB a part must not inflate more than this ratio: real XML compresses well,
// but not a thousandfold.
constexpr qint64 kRatioCheckFrom = 8 * kMiB;
constexpr qint64 kMaxRatio = 200;
constexpr int kMaxEntries = 100000;
constexpr int kChunk = 256 * 1024;

// The file behind the zip reader, read through a window of its own: minizip reads headers
// a few bytes at a time and seeks before most of them (an extra field of 64 KiB takes 16k
// seeks), and QFile drops its buffer at every seek, so a small crafted file could cost a
// system call per byte. Seeks only move the position; reads inside the window are copies.
// The zip is a file, or a decrypted package in memory.
struct ZipSource {
    QString path;
    const QByteArray* memory = nullptr;
};

struct WindowedFile {
    explicit WindowedFile(const ZipSource& source) : file(source.path), inMemory(source.memory)
    {
        if (inMemory)
            buffer.setData(*source.memory);
    }
    QIODevice& io() { return inMemory ? static_cast<QIODevice&>(buffer) : file; }
    QFile file;
    QBuffer buffer;
    bool inMemory = false;
    qint64 size = 0;  // past it a read gives nothing, without asking the system again
    qint64 pos = 0;
    qint64 windowStart = 0;
    QByteArray window;
    bool failed = false;
};

constexpr qint64 kWindow = 64 * 1024;

voidpf ZCALLBACK qfOpen(voidpf, const void* filename, int mode)
{
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ)
        return nullptr;
    auto* f = new WindowedFile(*static_cast<const ZipSource*>(filename));
    if (!f->io().open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        delete f;
        return nullptr;
    }
    f->size = f->io().size();
    return f;
}
uLong ZCALLBACK qfRead(voidpf, voidpf stream, void* buf, uLong size)
{
    auto* f = static_cast<WindowedFile*>(stream);
    char* out = static_cast<char*>(buf);
    qint64 done = 0;
    while (done < qint64(size) && f->pos < f->size) {
        const qint64 at = f->pos - f->windowStart;
        if (at >= 0 && at < f->window.size()) {
            const qint64 n = std::min<qint64>(qint64(size) - done, f->window.size() - at);
            std::memcpy(out + done, f->window.constData() + at, size_t(n));
            done += n;
            f->pos += n;
            continue;
        }
        if (qint64(size) - done >= kWindow) {
            // A large read (inflating an entry) goes straight to the file.
            if (!f->io().seek(f->pos)) {
                f->failed = true;
                break;
            }
            const qint64 n = f->io().read(out + done, qint64(size) - done);
            if (n <= 0) {
                f->failed = n < 0;
                break;
            }
            done += n;
            f->pos += n;
            continue;
        }
        f->window.resize(kWindow);
        f->windowStart = f->pos;
        const qint64 n = f->io().seek(f->pos) ? f->io().read(f->window.data(), kWindow) : -1;
        f->window.resize(std::max<qint64>(n, 0));
        if (n <= 0) {
            f->failed = n < 0;
            break;
        }
    }
    return uLong(done);
}
uLong ZCALLBACK qfWrite(voidpf, voidpf, const void*, uLong) { return 0; }
ZPOS64_T ZCALLBACK qfTell(voidpf, voidpf stream) { return ZPOS64_T(static_cast<WindowedFile*>(stream)->pos); }
long ZCALLBACK qfSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    auto* f = static_cast<WindowedFile*>(stream);
    qint64 base = 0;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR)
        base = f->pos;
    else if (origin == ZLIB_FILEFUNC_SEEK_END)
        base = f->size;
    const qint64 to = base + qint64(offset);
    if (to < 0)
        return -1;
    f->pos = to;
    return 0;
}
int ZCALLBACK qfClose(voidpf, voidpf stream)
{
    delete static_cast<WindowedFile*>(stream);
    return 0;
}
int ZCALLBACK qfError(voidpf, voidpf stream)
{
    const auto* f = static_cast<const WindowedFile*>(stream);
    return f->failed || (f->file.isOpen() && f->file.error() != QFileDevice::NoError) ? 1 : 0;
}

QString encryptedText()
{
    return QStringLiteral("工作簿已加密（设有打开密码），无法读取；请在表格软件中取消密码、另存后再上传");
}

// An encrypted package that may carry no password the operator set: spreadsheets encrypt
// with their built-in default password too (a workbook protected against changes, or
// saved by some programs), and open it without asking. Both look alike from outside.
QString encryptedPackageText()
{
    return QStringLiteral("工作簿已加密，无法读取。若打开时要求输入密码，请在表格软件中取消密码；"
                          "若打开时无需密码（表格软件用内置默认密码加密，如设了修改保护），"
                          "请在表格软件中另存为普通的 .xlsx 工作簿（不设保护）后再上传");
}

QString oleText()
{
    return QStringLiteral("文件是旧版 Excel 工作簿（.xls）或其他 OLE 文档，不是 XLSX 工作簿；请另存为 .xlsx 后再上传");
}

// Decrypting happens in memory, so the package has a cap of its own.
QString tooLargeText()
{
    return QStringLiteral("加密的工作簿超过 %1 MiB，无法解密读取；请在表格软件中另存为不加密的 .xlsx 后再上传")
        .arg(kDecryptedCap / kMiB);
}

QString brokenEncryptedText()
{
    return QStringLiteral("加密的工作簿已损坏，无法解密（文件已截断或损坏）");
}

// A spreadsheet saves an encrypted workbook as an OLE compound file holding the streams
// "EncryptionInfo" and "EncryptedPackage"; an old .xls is an OLE file too, without them.
// One encrypted with the built-in default password is decrypted into *plain (the zip),
// whole in memory and at most kDecryptedCap; any other is refused with the text returned.
QString decryptOle(QFile& f, QByteArray* plain)
{
    if (f.size() > kDecryptedCap + 16 * kMiB)
        return tooLargeText();
    QByteArray info, package;
    {
        CompoundFile cfb;
        const QByteArray bytes = f.readAll();
        if (!cfb.parse(bytes)) {
            // Too broken to read; its name table may still say what it was meant to be.
            static const QByteArray name = QByteArray("E\0n\0c\0r\0y\0p\0t\0e\0d\0P\0a\0c\0k\0a\0g\0e\0", 32);
            return bytes.contains(name) ? brokenEncryptedText() : oleText();
        }
        using Found = CompoundFile::Found;
        const Found packageFound = cfb.stream(u"EncryptedPackage", kDecryptedCap + 4096, &package);
        if (packageFound == Found::Missing)
            return oleText();
        if (packageFound == Found::TooLarge)
            return tooLargeText();
        if (packageFound != Found::Stream || cfb.stream(u"EncryptionInfo", kMiB, &info) != Found::Stream)
            return brokenEncryptedText();
    }
    EncryptionInfo parsed;
    if (!ParseEncryptionInfo(info, &parsed))
        return encryptedPackageText();  // an encryption this reader does not know
    switch (DecryptDefaultPassword(parsed, std::move(package), kDecryptedCap, plain)) {
    case Decryption::Decrypted: return {};
    case Decryption::OwnPassword: return encryptedText();
    case Decryption::TooLarge: return tooLargeText();
    case Decryption::Corrupt: break;
    }
    return brokenEncryptedText();
}

}  // namespace

QString CorruptText() { return QStringLiteral("文件不是有效的 XLSX 工作簿（不是 zip 文件，或文件已截断、损坏）"); }

ZipArchive::~ZipArchive()
{
    if (m_zip)
        unzClose(m_zip);
}

QString ZipArchive::open(const QString& path)
{
    {
        QFile probe(path);
        if (!probe.exists())
            return QStringLiteral("文件不存在：%1").arg(path);
        if (!probe.open(QIODevice::ReadOnly))
            return QStringLiteral("无法打开文件：%1").arg(path);
        if (CompoundFile::HasSignature(probe.peek(8))) {
            const QString err = decryptOle(probe, &m_plain);
            if (!err.isEmpty())
                return err;
            m_decrypted = true;
        }
    }
    const ZipSource source{path, m_decrypted ? &m_plain : nullptr};
    zlib_filefunc64_def io{};
    io.zopen64_file = qfOpen;
    io.zread_file = qfRead;
    io.zwrite_file = qfWrite;
    io.ztell64_file = qfTell;
    io.zseek64_file = qfSeek;
    io.zclose_file = qfClose;
    io.zerror_file = qfError;
    m_zip = unzOpen2_64(&source, &io);
    if (!m_zip)
        return CorruptText();
    // Index the entries once; part names are case-insensitive.
    int rc = unzGoToFirstFile(m_zip);
    while (rc == UNZ_OK) {
        if (m_index.size() >= kMaxEntries)
            return QStringLiteral("工作簿包含的文件过多（超过 %1 个）").arg(kMaxEntries);
        char name[1024];
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(m_zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
            return CorruptText();
        if (info.flag & 1)  // the zip's own (traditional) encryption
            return encryptedText();
        unz64_file_pos pos{};
        if (unzGetFilePos64(m_zip, &pos) != UNZ_OK)
            return CorruptText();
        // Part names are case-insensitive: two entries of one name (exactly or but for
        // case) are read differently by different readers, so which one the operator saw
        // cannot be known.
        const QString key = QString::fromUtf8(name).toLower();
        if (m_index.contains(key))
            return QStringLiteral("工作簿压缩包中有两个同名的部件（%1），不同的软件会读出不同的内容，已拒绝；"
                                  "请在表格软件中打开、另存后再上传")
                .arg(QString::fromUtf8(name).left(120));
        m_index.insert(key, pos);
        rc = unzGoToNextFile(m_zip);
    }
    if (rc != UNZ_END_OF_LIST_OF_FILE)
        return CorruptText();
    return {};
}

QString ZipArchive::openEntry(const QString& name, qint64* declaredSize)
{
    auto it = m_index.find(name.toLower());
    if (it == m_index.end())
        return QStringLiteral("工作簿缺少部件 %1").arg(name);
    unz64_file_pos pos = it.value();
    unz_file_info64 info{};
    if (unzGoToFilePos64(m_zip, &pos) != UNZ_OK
        || unzGetCurrentFileInfo64(m_zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK
        || unzOpenCurrentFile(m_zip) != UNZ_OK)
        return QStringLiteral("工作簿部件 %1 无法读取（文件已截断或损坏）").arg(name);
    *declaredSize = qint64(info.uncompressed_size);
    m_dataStart = qint64(unzGetCurrentFileZStreamPos64(m_zip));
    return {};
}

qint64 ZipArchive::consumed() const
{
    return qint64(unzGetCurrentFileZStreamPos64(m_zip)) - m_dataStart;
}

QString ScanPart(ZipArchive& zip, const QString& name, qint64 cap, XmlHandler& handler,
                 const std::function<void(double)>& progress)
{
    qint64 declared = 0;
    QString err = zip.openEntry(name, &declared);
    if (!err.isEmpty())
        return err;
    // Closes the entry on every early return; the normal end closes it with the CRC check.
    struct Closer {
        ZipArchive& zip;
        bool open = true;
        ~Closer()
        {
            if (open)
                zip.closeEntry();
        }
    } closer{zip};

    const double total = double(std::max<qint64>(declared, 1));
    double lastReported = -1;
    std::vector<char> chunk(kChunk);
    XmlScanner scanner(handler);
    qint64 inflated = 0;
    bool done = false;
    while (true) {
        const int n = zip.read(chunk.data(), kChunk);
        if (n < 0)
            return QStringLiteral("工作簿部件 %1 已损坏，无法解压（文件已截断或损坏）").arg(name);
        inflated += n;
        if (inflated > cap)
            return QStringLiteral("工作簿部件 %1 解压后超过 %2 MiB 的上限").arg(name).arg(cap / kMiB);
        if (inflated > kRatioCheckFrom && inflated > kMaxRatio * std::max<qint64>(zip.consumed(), 1))
            return QStringLiteral("工作簿部件 %1 的压缩比异常（疑似压缩炸弹），已拒绝").arg(name);
        const bool eof = n == 0;
        if (!done) {
            // After the root closes the rest is only drained, so the CRC check covers it.
            const XmlScanner::Status st = scanner.feed(chunk.data(), size_t(n), eof);
            if (st == XmlScanner::Failed) {
                if (scanner.error().isEmpty())
                    return {};
                if (scanner.refusedDtd())
                    return QStringLiteral("工作簿部件 %1 含有 DTD 声明，已拒绝").arg(name);
                return QStringLiteral("工作簿部件 %1 格式错误（%2）").arg(name, scanner.error());
            }
            done = st == XmlScanner::Done;
        }
        if (progress) {
            const double f = std::min(1.0, double(inflated) / total);
            if (f - lastReported >= 0.005) {
                lastReported = f;
                progress(f);
            }
        }
        if (eof)
            break;
    }
    closer.open = false;
    if (zip.closeEntry() == UNZ_CRCERROR)
        return QStringLiteral("工作簿部件 %1 已损坏（CRC 校验失败）").arg(name);
    return {};
}

}  // namespace utils::xlsx
