#include "utils/workbookreader.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QXmlStreamReader>

#include <minizip/unzip.h>

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace utils {
namespace {

// The format's own limits.
constexpr int kMaxColumns = 16384;
constexpr int kMaxRows = 1048576;
// Padded cell slots kept for one sheet: a tiny file can otherwise ask for a million rows
// each reaching column XFD.
constexpr qint64 kMaxCellSlots = 16 * 1024 * 1024;

// Caps on the inflated size of each part, and on the inflation ratio once a part is past
// a few MiB: real XML compresses well, but not a thousandfold.
constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kSheetCap = 1024 * kMiB;
constexpr qint64 kSharedStringsCap = 256 * kMiB;
constexpr qint64 kSmallPartCap = 64 * kMiB;
constexpr qint64 kRatioCheckFrom = 8 * kMiB;
constexpr qint64 kMaxRatio = 200;
constexpr int kMaxEntries = 100000;
constexpr int kChunk = 256 * 1024;

// ---- zip access over QFile (so that non-ASCII paths work on every platform) -------------

voidpf ZCALLBACK qfOpen(voidpf, const void* filename, int mode)
{
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ)
        return nullptr;
    auto* f = new QFile(*static_cast<const QString*>(filename));
    if (!f->open(QIODevice::ReadOnly)) {
        delete f;
        return nullptr;
    }
    return f;
}
uLong ZCALLBACK qfRead(voidpf, voidpf stream, void* buf, uLong size)
{
    const qint64 n = static_cast<QFile*>(stream)->read(static_cast<char*>(buf), qint64(size));
    return n < 0 ? 0 : uLong(n);
}
uLong ZCALLBACK qfWrite(voidpf, voidpf, const void*, uLong) { return 0; }
ZPOS64_T ZCALLBACK qfTell(voidpf, voidpf stream) { return ZPOS64_T(static_cast<QFile*>(stream)->pos()); }
long ZCALLBACK qfSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    auto* f = static_cast<QFile*>(stream);
    qint64 base = 0;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR)
        base = f->pos();
    else if (origin == ZLIB_FILEFUNC_SEEK_END)
        base = f->size();
    return f->seek(base + qint64(offset)) ? 0 : -1;
}
int ZCALLBACK qfClose(voidpf, voidpf stream)
{
    delete static_cast<QFile*>(stream);
    return 0;
}
int ZCALLBACK qfError(voidpf, voidpf stream)
{
    return static_cast<QFile*>(stream)->error() == QFileDevice::NoError ? 0 : 1;
}

QString corruptText() { return QStringLiteral("文件不是有效的 XLSX 工作簿（不是 zip 文件，或文件已截断、损坏）"); }

class ZipArchive {
public:
    ~ZipArchive()
    {
        if (m_zip)
            unzClose(m_zip);
    }

    QString open(const QString& path)
    {
        QFile probe(path);
        if (!probe.exists())
            return QStringLiteral("文件不存在：%1").arg(path);
        if (!probe.open(QIODevice::ReadOnly))
            return QStringLiteral("无法打开文件：%1").arg(path);
        probe.close();
        zlib_filefunc64_def io{};
        io.zopen64_file = qfOpen;
        io.zread_file = qfRead;
        io.zwrite_file = qfWrite;
        io.ztell64_file = qfTell;
        io.zseek64_file = qfSeek;
        io.zclose_file = qfClose;
        io.zerror_file = qfError;
        m_zip = unzOpen2_64(&path, &io);
        if (!m_zip)
            return corruptText();
        // Index the entries once; part names are case-insensitive.
        int rc = unzGoToFirstFile(m_zip);
        while (rc == UNZ_OK) {
            if (m_index.size() >= kMaxEntries)
                return QStringLiteral("工作簿包含的文件过多");
            char name[1024];
            unz_file_info64 info{};
            if (unzGetCurrentFileInfo64(m_zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
                return corruptText();
            unz64_file_pos pos{};
            if (unzGetFilePos64(m_zip, &pos) != UNZ_OK)
                return corruptText();
            m_index.insert(QString::fromUtf8(name).toLower(), pos);
            rc = unzGoToNextFile(m_zip);
        }
        if (rc != UNZ_END_OF_LIST_OF_FILE)
            return corruptText();
        return {};
    }

    bool contains(const QString& name) const { return m_index.contains(name.toLower()); }

    // Makes name the current entry and opens it for inflating.
    QString openEntry(const QString& name, qint64* declaredSize)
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
    int read(char* buf, int n) { return unzReadCurrentFile(m_zip, buf, unsigned(n)); }
    // Compressed bytes taken from the current entry so far (read-ahead included).
    qint64 consumed() const { return qint64(unzGetCurrentFileZStreamPos64(m_zip)) - m_dataStart; }
    int closeEntry() { return unzCloseCurrentFile(m_zip); }

private:
    unzFile m_zip = nullptr;
    qint64 m_dataStart = 0;
    QHash<QString, unz64_file_pos> m_index;
};

// One part of the package, open for reading: each piece read counts against the part's
// caps (inflated size, inflation ratio), progress is reported by inflated bytes, and the
// part is closed on every path; Finish() closes it with the CRC check.
class PartStream {
public:
    PartStream(ZipArchive& zip, const QString& name, qint64 cap,
               const std::function<void(double)>& progress)
        : m_zip(zip), m_name(name), m_cap(cap), m_progress(progress), m_chunk(kChunk)
    {
    }
    ~PartStream()
    {
        if (m_open)
            m_zip.closeEntry();
    }
    PartStream(const PartStream&) = delete;
    PartStream& operator=(const PartStream&) = delete;

    QString Open()
    {
        qint64 declared = 0;
        QString err = m_zip.openEntry(m_name, &declared);
        m_open = err.isEmpty();
        m_total = double(std::max<qint64>(declared, 1));
        return err;
    }

    // The next piece's size (0 at the end of the part), or -1 with error set.
    int Read(QString* error)
    {
        const int n = m_zip.read(m_chunk.data(), kChunk);
        if (n < 0) {
            *error = QStringLiteral("工作簿部件 %1 已损坏，无法解压（文件已截断或损坏）").arg(m_name);
            return -1;
        }
        m_inflated += n;
        if (m_inflated > m_cap) {
            *error = QStringLiteral("工作簿部件 %1 解压后超过 %2 MiB 的上限").arg(m_name).arg(m_cap / kMiB);
            return -1;
        }
        if (m_inflated > kRatioCheckFrom && m_inflated > kMaxRatio * std::max<qint64>(m_zip.consumed(), 1)) {
            *error = QStringLiteral("工作簿部件 %1 的压缩比异常（疑似压缩炸弹），已拒绝").arg(m_name);
            return -1;
        }
        return n;
    }
    const char* Data() const { return m_chunk.data(); }

    void ReportProgress()
    {
        if (!m_progress)
            return;
        const double f = std::min(1.0, double(m_inflated) / m_total);
        if (f - m_lastReported >= 0.005) {
            m_lastReported = f;
            m_progress(f);
        }
    }

    QString Finish()
    {
        m_open = false;
        if (m_zip.closeEntry() == UNZ_CRCERROR)
            return QStringLiteral("工作簿部件 %1 已损坏（CRC 校验失败）").arg(m_name);
        return {};
    }

private:
    ZipArchive& m_zip;
    const QString m_name;
    const qint64 m_cap;
    const std::function<void(double)>& m_progress;
    std::vector<char> m_chunk;
    bool m_open = false;
    qint64 m_inflated = 0;
    double m_total = 1;
    double m_lastReported = -1;
};

// Streams one part through QXmlStreamReader, chunk by chunk, never inflating it whole.
// onToken(xml, type) returns false to stop early (the handler has what it needs or has set
// its own error).
template <typename Handler>
QString parsePart(ZipArchive& zip, const QString& name, qint64 cap, Handler&& onToken,
                  const std::function<void(double)>& progress = {})
{
    PartStream part(zip, name, cap, progress);
    QString err = part.Open();
    if (!err.isEmpty())
        return err;

    QXmlStreamReader xml;
    bool eof = false;
    int depth = 0;
    while (true) {
        const QXmlStreamReader::TokenType type = xml.readNext();
        if (xml.hasError()) {
            if (xml.error() == QXmlStreamReader::PrematureEndOfDocumentError && !eof) {
                const int n = part.Read(&err);
                if (n < 0)
                    return err;
                if (n == 0) {
                    eof = true;
                    continue;
                }
                xml.addData(QByteArray(part.Data(), n));
                part.ReportProgress();
                continue;
            }
            if (xml.error() == QXmlStreamReader::PrematureEndOfDocumentError)
                return QStringLiteral("工作簿部件 %1 不完整（XML 提前结束）").arg(name);
            return QStringLiteral("工作簿部件 %1 格式错误（第 %2 行：%3）")
                .arg(name).arg(xml.lineNumber()).arg(xml.errorString());
        }
        if (type == QXmlStreamReader::DTD)
            return QStringLiteral("工作簿部件 %1 含有 DTD 声明，已拒绝").arg(name);
        if (type == QXmlStreamReader::EndDocument)
            break;
        if (type == QXmlStreamReader::StartElement)
            ++depth;
        if (!onToken(xml, type))
            return {};
        if (type == QXmlStreamReader::EndElement && --depth == 0)
            break;  // root closed; whatever trails it is of no interest
    }
    if (eof || depth == 0) {
        // Drain the rest so that the CRC check below covers the whole entry.
        while (!eof) {
            const int n = part.Read(&err);
            if (n < 0)
                return err;
            eof = n == 0;
        }
    }
    return part.Finish();
}

// ---- package relationships -------------------------------------------------------------

struct Relationship {
    QString type;
    QString target;  // resolved part name, without a leading '/'
};

QString dirOf(const QString& part)
{
    const int slash = part.lastIndexOf(u'/');
    return slash < 0 ? QString() : part.left(slash + 1);
}

// Resolves a relationship target against the folder of its source part.
QString resolveTarget(const QString& baseDir, QString target)
{
    const int hash = target.indexOf(u'#');
    if (hash >= 0)
        target.truncate(hash);
    QString joined = target.startsWith(u'/') ? target.mid(1) : baseDir + target;
    QStringList out;
    for (const QString& seg : joined.split(u'/')) {
        if (seg.isEmpty() || seg == u".")
            continue;
        if (seg == u"..") {
            if (!out.isEmpty())
                out.removeLast();
            continue;
        }
        out << seg;
    }
    return out.join(u'/');
}

QString relsPathOf(const QString& part)
{
    const int slash = part.lastIndexOf(u'/');
    return part.left(slash + 1) + QStringLiteral("_rels/") + part.mid(slash + 1) + QStringLiteral(".rels");
}

QString readRels(ZipArchive& zip, const QString& relsPart, const QString& baseDir, QHash<QString, Relationship>* out)
{
    return parsePart(zip, relsPart, kSmallPartCap, [&](QXmlStreamReader& xml, QXmlStreamReader::TokenType t) {
        if (t == QXmlStreamReader::StartElement && xml.name() == u"Relationship") {
            const QXmlStreamAttributes a = xml.attributes();
            if (a.value(QLatin1String("TargetMode")).compare(u"External", Qt::CaseInsensitive) == 0)
                return true;
            out->insert(a.value(QLatin1String("Id")).toString(),
                        {a.value(QLatin1String("Type")).toString(), resolveTarget(baseDir, a.value(QLatin1String("Target")).toString())});
        }
        return true;
    });
}

struct SheetRef {
    QString name;
    QString part;
};

struct WorkbookParts {
    QList<SheetRef> sheets;
    QString sharedStrings;
    QString styles;
    bool date1904 = false;
};

QString readWorkbookParts(ZipArchive& zip, WorkbookParts* wb)
{
    // The package's root relationships name the workbook part; xl/workbook.xml by convention.
    QString workbookPart = QStringLiteral("xl/workbook.xml");
    if (zip.contains(QStringLiteral("_rels/.rels"))) {
        QHash<QString, Relationship> rootRels;
        const QString err = readRels(zip, QStringLiteral("_rels/.rels"), QString(), &rootRels);
        if (!err.isEmpty())
            return err;
        for (const Relationship& r : std::as_const(rootRels)) {
            if (r.type.endsWith(u"/officeDocument") && zip.contains(r.target)) {
                workbookPart = r.target;
                break;
            }
        }
    }
    if (!zip.contains(workbookPart))
        return QStringLiteral("文件不是有效的 XLSX 工作簿（缺少 %1）").arg(workbookPart);

    QHash<QString, Relationship> rels;
    const QString relsPart = relsPathOf(workbookPart);
    if (zip.contains(relsPart)) {
        const QString err = readRels(zip, relsPart, dirOf(workbookPart), &rels);
        if (!err.isEmpty())
            return err;
    }
    for (const Relationship& r : std::as_const(rels)) {
        if (r.type.endsWith(u"/sharedStrings"))
            wb->sharedStrings = r.target;
        else if (r.type.endsWith(u"/styles"))
            wb->styles = r.target;
    }
    if (wb->sharedStrings.isEmpty() && zip.contains(QStringLiteral("xl/sharedStrings.xml")))
        wb->sharedStrings = QStringLiteral("xl/sharedStrings.xml");
    if (wb->styles.isEmpty() && zip.contains(QStringLiteral("xl/styles.xml")))
        wb->styles = QStringLiteral("xl/styles.xml");

    QString missing;
    QString err = parsePart(zip, workbookPart, kSmallPartCap, [&](QXmlStreamReader& xml, QXmlStreamReader::TokenType t) {
        if (t != QXmlStreamReader::StartElement)
            return true;
        if (xml.name() == u"workbookPr") {
            const QStringView v = xml.attributes().value(QLatin1String("date1904"));
            wb->date1904 = v == u"1" || v.compare(u"true", Qt::CaseInsensitive) == 0;
        } else if (xml.name() == u"sheet") {
            QString rid;
            for (const QXmlStreamAttribute& a : xml.attributes()) {
                if (a.name() == u"id" && !a.namespaceUri().isEmpty())
                    rid = a.value().toString();
            }
            const auto it = rels.constFind(rid);
            if (it == rels.cend()) {
                missing = xml.attributes().value(QLatin1String("name")).toString();
                return false;
            }
            wb->sheets.append(SheetRef{xml.attributes().value(QLatin1String("name")).toString(), it->target});
        }
        return true;
    });
    if (!err.isEmpty())
        return err;
    if (!missing.isEmpty())
        return QStringLiteral("工作簿中的工作表 %1 缺少数据部件").arg(missing);
    return {};
}

// ---- number formats --------------------------------------------------------------------

// Built-in formats as a spreadsheet shows them. The short-date ones (14, 22) follow the
// Chinese desktop rendering, which is what the operators of this tool see.
QString builtinFormatCode(int id)
{
    switch (id) {
    case 0: return QStringLiteral("General");
    case 1: return QStringLiteral("0");
    case 2: return QStringLiteral("0.00");
    case 3: return QStringLiteral("#,##0");
    case 4: return QStringLiteral("#,##0.00");
    case 9: return QStringLiteral("0%");
    case 10: return QStringLiteral("0.00%");
    case 14: return QStringLiteral("yyyy/m/d");
    case 15: return QStringLiteral("d-mmm-yy");
    case 16: return QStringLiteral("d-mmm");
    case 17: return QStringLiteral("mmm-yy");
    case 18: return QStringLiteral("h:mm AM/PM");
    case 19: return QStringLiteral("h:mm:ss AM/PM");
    case 20: return QStringLiteral("h:mm");
    case 21: return QStringLiteral("h:mm:ss");
    case 22: return QStringLiteral("yyyy/m/d h:mm");
    case 45: return QStringLiteral("mm:ss");
    case 46: return QStringLiteral("[h]:mm:ss");
    case 47: return QStringLiteral("mm:ss.0");
    case 49: return QStringLiteral("@");
    default: return QStringLiteral("General");
    }
}

// Shortest round-trip decimal of |v| in fixed notation, split at the point.
void shortestDecimal(double v, std::string* intPart, std::string* fracPart)
{
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::fixed);
    std::string s(buf, r.ptr);
    const size_t dot = s.find('.');
    *intPart = dot == std::string::npos ? s : s.substr(0, dot);
    *fracPart = dot == std::string::npos ? std::string() : s.substr(dot + 1);
}

// Moves the decimal point k places to the right (left when negative), exactly.
void shiftDecimal(std::string* ip, std::string* fp, int k)
{
    while (k > 0) {
        ip->push_back(fp->empty() ? '0' : (*fp)[0]);
        if (!fp->empty())
            fp->erase(0, 1);
        --k;
    }
    while (k < 0) {
        fp->insert(fp->begin(), ip->empty() ? '0' : ip->back());
        if (!ip->empty())
            ip->pop_back();
        ++k;
    }
    const size_t nz = ip->find_first_not_of('0');
    *ip = nz == std::string::npos ? std::string("0") : ip->substr(nz);
}

// Rounds to `decimals` places, half away from zero on the decimal text (as a spreadsheet does).
void roundDecimal(std::string* ip, std::string* fp, int decimals)
{
    if (int(fp->size()) <= decimals) {
        fp->append(size_t(decimals - int(fp->size())), '0');
        return;
    }
    const bool up = (*fp)[size_t(decimals)] >= '5';
    fp->resize(size_t(decimals));
    if (!up)
        return;
    std::string digits = *ip + *fp;
    int i = int(digits.size()) - 1;
    for (; i >= 0; --i) {
        if (digits[size_t(i)] == '9') {
            digits[size_t(i)] = '0';
        } else {
            ++digits[size_t(i)];
            break;
        }
    }
    if (i < 0)
        digits.insert(digits.begin(), '1');
    *ip = digits.substr(0, digits.size() - size_t(decimals));
    *fp = digits.substr(digits.size() - size_t(decimals));
}

QString generalText(double v)
{
    if (v == 0)
        return QStringLiteral("0");
    const double a = std::fabs(v);
    char buf[400];
    if (a >= 1e-9 && a < 1e21) {
        auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
        return QString::fromLatin1(buf, r.ptr - buf);
    }
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string s(buf, r.ptr);
    for (char& c : s)
        if (c == 'e')
            c = 'E';
    return QString::fromStdString(s);
}

struct DateToken {
    enum Kind { Literal, Year, Month, Day, Hour, Minute, Second, ElapsedH, ElapsedM, ElapsedS, AmPm, FracSec };
    Kind kind = Literal;
    int width = 0;
    QString text;  // literal text, or the AM/PM pair "AM/PM" / "A/P"
};

struct NumberFormat {
    enum Kind { General, Text, Number, Date } kind = General;
    // Number
    QString prefix, suffix;
    int decimals = 0;
    int requiredDecimals = 0;
    int minInt = 0;
    bool grouping = false;
    int percent = 0;
    int scale = 0;  // trailing commas: divide by 1000 each
    // Date
    std::vector<DateToken> tokens;
    int fracDigits = 0;
    bool twelveHour = false;
};

QString firstSection(const QString& code)
{
    bool quoted = false;
    for (int i = 0; i < code.size(); ++i) {
        const QChar c = code[i];
        if (c == u'\\') {
            ++i;
        } else if (c == u'"') {
            quoted = !quoted;
        } else if (c == u';' && !quoted) {
            return code.left(i);
        }
    }
    return code;
}

bool isDateCode(const QString& sec)
{
    bool quoted = false;
    for (int i = 0; i < sec.size(); ++i) {
        const QChar c = sec[i];
        if (quoted) {
            if (c == u'"')
                quoted = false;
            continue;
        }
        if (c == u'"') {
            quoted = true;
        } else if (c == u'\\' || c == u'_' || c == u'*') {
            ++i;
        } else if (c == u'[') {
            const int end = sec.indexOf(u']', i);
            if (end < 0)
                return false;
            const QString inner = sec.mid(i + 1, end - i - 1).toLower();
            if (!inner.isEmpty() && (inner.count(inner[0]) == inner.size())
                && (inner[0] == u'h' || inner[0] == u'm' || inner[0] == u's'))
                return true;
            i = end;
        } else {
            const QChar l = c.toLower();
            if (l == u'y' || l == u'm' || l == u'd' || l == u'h' || l == u's')
                return true;
        }
    }
    return false;
}

NumberFormat parseDateFormat(const QString& sec)
{
    NumberFormat f;
    f.kind = NumberFormat::Date;
    auto literal = [&](const QString& s) {
        if (!f.tokens.empty() && f.tokens.back().kind == DateToken::Literal)
            f.tokens.back().text += s;
        else
            f.tokens.push_back({DateToken::Literal, 0, s});
    };
    for (int i = 0; i < sec.size();) {
        const QChar c = sec[i];
        const QChar l = c.toLower();
        auto run = [&](QChar ch) {
            int n = 0;
            while (i + n < sec.size() && sec[i + n].toLower() == ch)
                ++n;
            return n;
        };
        if (c == u'"') {
            const int end = sec.indexOf(u'"', i + 1);
            literal(sec.mid(i + 1, (end < 0 ? sec.size() : end) - i - 1));
            i = end < 0 ? sec.size() : end + 1;
        } else if (c == u'\\') {
            if (i + 1 < sec.size())
                literal(sec.mid(i + 1, 1));
            i += 2;
        } else if (c == u'_') {
            literal(QStringLiteral(" "));
            i += 2;
        } else if (c == u'*') {
            i += 2;
        } else if (c == u'[') {
            const int end = sec.indexOf(u']', i);
            const QString inner = sec.mid(i + 1, (end < 0 ? sec.size() : end) - i - 1).toLower();
            if (!inner.isEmpty() && inner.count(inner[0]) == inner.size()) {
                if (inner[0] == u'h')
                    f.tokens.push_back({DateToken::ElapsedH, int(inner.size()), {}});
                else if (inner[0] == u'm')
                    f.tokens.push_back({DateToken::ElapsedM, int(inner.size()), {}});
                else if (inner[0] == u's')
                    f.tokens.push_back({DateToken::ElapsedS, int(inner.size()), {}});
            }
            i = end < 0 ? sec.size() : end + 1;  // colours, locales, conditions: not shown
        } else if (sec.mid(i, 5).compare(u"AM/PM", Qt::CaseInsensitive) == 0) {
            f.tokens.push_back({DateToken::AmPm, 0, QStringLiteral("AM/PM")});
            f.twelveHour = true;
            i += 5;
        } else if (sec.mid(i, 3).compare(u"A/P", Qt::CaseInsensitive) == 0) {
            f.tokens.push_back({DateToken::AmPm, 0, sec.mid(i, 3)});
            f.twelveHour = true;
            i += 3;
        } else if (sec.mid(i, 5) == u"上午/下午") {
            f.tokens.push_back({DateToken::AmPm, 0, QStringLiteral("上午/下午")});
            f.twelveHour = true;
            i += 5;
        } else if (l == u'y' || l == u'm' || l == u'd' || l == u'h' || l == u's') {
            const int n = run(l);
            DateToken::Kind k = l == u'y' ? DateToken::Year
                              : l == u'm' ? DateToken::Month
                              : l == u'd' ? DateToken::Day
                              : l == u'h' ? DateToken::Hour
                                          : DateToken::Second;
            f.tokens.push_back({k, n, {}});
            i += n;
        } else if (c == u'.' && i + 1 < sec.size() && sec[i + 1] == u'0' && !f.tokens.empty()
                   && (f.tokens.back().kind == DateToken::Second || f.tokens.back().kind == DateToken::ElapsedS)) {
            int n = 0;
            while (i + 1 + n < sec.size() && sec[i + 1 + n] == u'0')
                ++n;
            n = std::min(n, 3);
            f.tokens.push_back({DateToken::FracSec, n, {}});
            f.fracDigits = std::max(f.fracDigits, n);
            i += 1 + n;
        } else {
            literal(QString(c));
            ++i;
        }
    }
    // "m" next to an hour or a second is minutes.
    auto neighbour = [&](size_t from, int step) -> DateToken::Kind {
        for (long j = long(from) + step; j >= 0 && j < long(f.tokens.size()); j += step) {
            if (f.tokens[size_t(j)].kind != DateToken::Literal)
                return f.tokens[size_t(j)].kind;
        }
        return DateToken::Literal;
    };
    for (size_t i = 0; i < f.tokens.size(); ++i) {
        if (f.tokens[i].kind != DateToken::Month || f.tokens[i].width > 2)
            continue;
        const DateToken::Kind prev = neighbour(i, -1), next = neighbour(i, 1);
        if (prev == DateToken::Hour || prev == DateToken::ElapsedH || next == DateToken::Second
            || next == DateToken::ElapsedS)
            f.tokens[i].kind = DateToken::Minute;
    }
    return f;
}

NumberFormat parseNumberFormat(const QString& sec)
{
    NumberFormat f;
    f.kind = NumberFormat::Number;
    bool inNumber = false, seenNumber = false, afterPoint = false;
    QString* lit = &f.prefix;
    int pendingCommas = 0;
    for (int i = 0; i < sec.size();) {
        const QChar c = sec[i];
        const bool placeholder = c == u'0' || c == u'#' || c == u'?';
        if (placeholder && (!seenNumber || inNumber)) {
            inNumber = seenNumber = true;
            if (pendingCommas) {
                f.grouping = f.grouping || !afterPoint;
                pendingCommas = 0;
            }
            if (afterPoint) {
                ++f.decimals;
                if (c == u'0')
                    f.requiredDecimals = f.decimals;
            } else if (c == u'0') {
                ++f.minInt;
            }
            ++i;
            continue;
        }
        if (c == u'.' && (inNumber || !seenNumber) && !afterPoint) {
            inNumber = seenNumber = afterPoint = true;
            ++i;
            continue;
        }
        if (c == u',' && inNumber) {
            ++pendingCommas;
            ++i;
            continue;
        }
        if (inNumber) {
            f.scale += pendingCommas;
            pendingCommas = 0;
            inNumber = false;
            lit = &f.suffix;
        }
        if (c == u'"') {
            const int end = sec.indexOf(u'"', i + 1);
            lit->append(sec.mid(i + 1, (end < 0 ? sec.size() : end) - i - 1));
            i = end < 0 ? sec.size() : end + 1;
        } else if (c == u'\\') {
            if (i + 1 < sec.size())
                lit->append(sec[i + 1]);
            i += 2;
        } else if (c == u'_') {
            lit->append(u' ');
            i += 2;
        } else if (c == u'*') {
            i += 2;
        } else if (c == u'[') {
            const int end = sec.indexOf(u']', i);
            i = end < 0 ? sec.size() : end + 1;
        } else {
            if (c == u'%')
                ++f.percent;
            if (c == u'E' || c == u'e' || c == u'/' || c == u'@')
                return NumberFormat{};  // scientific, fractions, text: shown as General
            lit->append(c);
            ++i;
        }
    }
    f.scale += pendingCommas;
    if (!seenNumber && f.percent == 0 && f.prefix.isEmpty())
        return NumberFormat{};
    return f;
}

NumberFormat compileFormat(const QString& code)
{
    const QString sec = firstSection(code);
    if (sec.isEmpty() || sec.compare(u"General", Qt::CaseInsensitive) == 0)
        return NumberFormat{};
    if (sec == u"@") {
        NumberFormat f;
        f.kind = NumberFormat::Text;
        return f;
    }
    if (isDateCode(sec))
        return parseDateFormat(sec);
    return parseNumberFormat(sec);
}

QString renderNumber(const NumberFormat& f, double v)
{
    std::string ip, fp;
    shortestDecimal(v, &ip, &fp);
    shiftDecimal(&ip, &fp, 2 * f.percent - 3 * f.scale);
    roundDecimal(&ip, &fp, f.decimals);
    while (int(fp.size()) > f.requiredDecimals && !fp.empty() && fp.back() == '0')
        fp.pop_back();
    if (ip == "0" && f.minInt == 0)
        ip.clear();
    if (int(ip.size()) < f.minInt)
        ip.insert(0, size_t(f.minInt - int(ip.size())), '0');
    if (f.grouping && ip.size() > 3) {
        std::string g;
        const int lead = int(ip.size()) % 3;
        for (size_t k = 0; k < ip.size(); ++k) {
            if (k > 0 && (int(k) - lead) % 3 == 0)
                g.push_back(',');
            g.push_back(ip[k]);
        }
        ip = g;
    }
    const bool zero = ip.find_first_not_of("0,") == std::string::npos && fp.find_first_not_of('0') == std::string::npos;
    QString out;
    if (v < 0 && !zero)
        out += u'-';
    out += f.prefix;
    out += QString::fromLatin1(ip);
    if (f.decimals > 0)
        out += u'.' + QString::fromLatin1(fp);
    out += f.suffix;
    return out;
}

bool serialToDate(double serial, bool date1904, int fracDigits, QDate* date, qint64* msOfDay, qint64* totalMs)
{
    if (!(serial >= 0) || serial > 2958466.0)
        return false;
    qint64 unit = 1;
    for (int k = 0; k < fracDigits; ++k)
        unit *= 10;
    // Round to the shown precision first, so 23:59:59.6 carries into the next day.
    const qint64 units = qint64(std::llround(serial * 86400.0 * double(unit)));
    const qint64 perDay = 86400 * unit;
    const qint64 days = units / perDay;
    const qint64 rem = units % perDay;
    *msOfDay = rem * 1000 / unit;
    *totalMs = units * 1000 / unit;
    if (date1904) {
        *date = QDate(1904, 1, 1).addDays(days);
    } else if (days == 60) {
        *date = QDate();  // the 1900 calendar's phantom 29 February
    } else if (days < 60) {
        *date = QDate(1899, 12, 31).addDays(days);
    } else {
        *date = QDate(1899, 12, 30).addDays(days);
    }
    return true;
}

QString pad(qint64 v, int width) { return QString::number(v).rightJustified(width, u'0'); }

QString renderDate(const NumberFormat& f, double serial, bool date1904)
{
    QDate date;
    qint64 ms = 0, total = 0;
    if (!serialToDate(serial, date1904, f.fracDigits, &date, &ms, &total))
        return generalText(serial);
    // Phantom 1900-02-29 has no QDate; show it the way spreadsheets do.
    const bool phantom = !date.isValid();
    const int year = phantom ? 1900 : date.year();
    const int month = phantom ? 2 : date.month();
    const int day = phantom ? 29 : date.day();
    const int weekday = phantom ? 3 : date.dayOfWeek();  // 1900-02-29 would be a Wednesday
    const qint64 secs = ms / 1000;
    const int hour = int(secs / 3600), minute = int(secs / 60 % 60), second = int(secs % 60);
    static const char* const months[] = {"January", "February", "March", "April", "May", "June", "July",
                                         "August", "September", "October", "November", "December"};
    static const char* const days[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
    QString out;
    for (const DateToken& t : f.tokens) {
        switch (t.kind) {
        case DateToken::Literal: out += t.text; break;
        case DateToken::Year: out += t.width <= 2 ? pad(year % 100, 2) : pad(year, 4); break;
        case DateToken::Month:
            if (t.width <= 2)
                out += pad(month, t.width);
            else if (t.width == 3)
                out += QString::fromLatin1(months[month - 1]).left(3);
            else if (t.width == 4)
                out += QString::fromLatin1(months[month - 1]);
            else
                out += QString::fromLatin1(months[month - 1]).left(1);
            break;
        case DateToken::Day:
            if (t.width <= 2)
                out += pad(day, t.width);
            else if (t.width == 3)
                out += QString::fromLatin1(days[weekday - 1]).left(3);
            else
                out += QString::fromLatin1(days[weekday - 1]);
            break;
        case DateToken::Hour: {
            int h = hour;
            if (f.twelveHour) {
                h %= 12;
                if (h == 0)
                    h = 12;
            }
            out += pad(h, std::min(t.width, 2));
            break;
        }
        case DateToken::Minute: out += pad(minute, std::min(t.width, 2)); break;
        case DateToken::Second: out += pad(second, std::min(t.width, 2)); break;
        case DateToken::ElapsedH: out += pad(total / 3600000, t.width); break;
        case DateToken::ElapsedM: out += pad(total / 60000, t.width); break;
        case DateToken::ElapsedS: out += pad(total / 1000, t.width); break;
        case DateToken::FracSec: {
            qint64 frac = ms % 1000;
            for (int k = 3; k > t.width; --k)
                frac /= 10;
            out += u'.' + pad(frac, t.width);
            break;
        }
        case DateToken::AmPm: {
            const bool pm = hour >= 12;
            if (t.text == u"AM/PM")
                out += pm ? QStringLiteral("PM") : QStringLiteral("AM");
            else if (t.text == u"上午/下午")
                out += pm ? QStringLiteral("下午") : QStringLiteral("上午");
            else
                out += pm ? t.text.mid(2, 1) : t.text.left(1);
            break;
        }
        }
    }
    return out;
}

// ---- styles and shared strings ---------------------------------------------------------

using FormatPtr = std::shared_ptr<const NumberFormat>;

QString readStyles(ZipArchive& zip, const QString& part, std::vector<FormatPtr>* xfFormats)
{
    QHash<int, QString> custom;
    std::vector<int> xfIds;
    bool inCellXfs = false;
    QString err = parsePart(zip, part, kSmallPartCap, [&](QXmlStreamReader& xml, QXmlStreamReader::TokenType t) {
        if (t == QXmlStreamReader::StartElement) {
            const QStringView n = xml.name();
            if (n == u"numFmt") {
                const QXmlStreamAttributes a = xml.attributes();
                custom.insert(a.value(QLatin1String("numFmtId")).toInt(), a.value(QLatin1String("formatCode")).toString());
            } else if (n == u"cellXfs") {
                inCellXfs = true;
            } else if (n == u"xf" && inCellXfs) {
                xfIds.push_back(xml.attributes().value(QLatin1String("numFmtId")).toInt());
            }
        } else if (t == QXmlStreamReader::EndElement && xml.name() == u"cellXfs") {
            inCellXfs = false;
        }
        return true;
    });
    if (!err.isEmpty())
        return err;
    QHash<int, FormatPtr> compiled;
    for (int id : xfIds) {
        auto it = compiled.find(id);
        if (it == compiled.end()) {
            const QString code = custom.contains(id) ? custom.value(id) : builtinFormatCode(id);
            it = compiled.insert(id, std::make_shared<const NumberFormat>(compileFormat(code)));
        }
        xfFormats->push_back(it.value());
    }
    return {};
}

// ---- byte-level scanner for the two big parts ------------------------------------------
//
// The sheet and the shared strings are most of a workbook's bytes. QXmlStreamReader spends
// about a second of CPU on the 30 MB of a 100,000 x 4 sheet (it widens every byte to
// UTF-16 and builds attribute lists), twice the whole import budget, so these two parts go
// through this small scanner over the UTF-8 bytes instead. It checks what a reader must:
// tag nesting, attribute syntax, entities, text outside the root; it refuses any DTD and
// any encoding other than UTF-8.

struct Attr {
    std::string_view name;   // local name
    std::string_view value;  // raw, entities not yet decoded
};

std::string_view localName(std::string_view qname)
{
    const size_t colon = qname.find(':');
    return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

std::string_view attrValue(const std::vector<Attr>& attrs, std::string_view name)
{
    for (const Attr& a : attrs)
        if (a.name == name)
            return a.value;
    return {};
}

void appendUtf8(std::string* out, uint32_t cp)
{
    if (cp < 0x80) {
        out->push_back(char(cp));
    } else if (cp < 0x800) {
        out->push_back(char(0xC0 | (cp >> 6)));
        out->push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back(char(0xE0 | (cp >> 12)));
        out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(char(0xF0 | (cp >> 18)));
        out->push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(char(0x80 | (cp & 0x3F)));
    }
}

// Replaces the predefined entities and character references. False on an unknown or
// broken reference (there is no DTD, so no other entity can exist).
bool decodeEntities(std::string_view raw, std::string* out)
{
    out->clear();
    out->reserve(raw.size());
    size_t i = 0;
    while (i < raw.size()) {
        const size_t amp = raw.find('&', i);
        if (amp == std::string_view::npos) {
            out->append(raw.substr(i));
            break;
        }
        out->append(raw.substr(i, amp - i));
        const size_t semi = raw.find(';', amp);
        if (semi == std::string_view::npos || semi - amp > 12)
            return false;
        const std::string_view ent = raw.substr(amp + 1, semi - amp - 1);
        if (ent == "lt") out->push_back('<');
        else if (ent == "gt") out->push_back('>');
        else if (ent == "amp") out->push_back('&');
        else if (ent == "quot") out->push_back('"');
        else if (ent == "apos") out->push_back('\'');
        else if (ent.size() > 1 && ent[0] == '#') {
            const bool hex = ent[1] == 'x';
            uint32_t cp = 0;
            const char* b = ent.data() + (hex ? 2 : 1);
            const char* e = ent.data() + ent.size();
            const auto r = std::from_chars(b, e, cp, hex ? 16 : 10);
            if (r.ec != std::errc() || r.ptr != e || b == e || cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000))
                return false;
            appendUtf8(out, cp);
        } else {
            return false;
        }
        i = semi + 1;
    }
    return true;
}

bool decodeText(std::string_view raw, QString* out)
{
    if (raw.find('&') == std::string_view::npos) {
        *out = QString::fromUtf8(raw.data(), qsizetype(raw.size()));
        return true;
    }
    std::string tmp;
    if (!decodeEntities(raw, &tmp))
        return false;
    *out = QString::fromUtf8(tmp.data(), qsizetype(tmp.size()));
    return true;
}

inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Handler: bool start(std::string_view local, const std::vector<Attr>&), bool end(local),
// bool text(std::string_view raw, bool cdata); each returns false to stop (having set
// its own error). Text may come in several pieces.
class ByteScanner {
public:
    enum Status { NeedMore, Done, Failed };
    QString error;

    template <typename Handler>
    Status run(const std::string& buf, size_t* posp, bool last, Handler& h)
    {
        size_t pos = *posp;
        const char* d = buf.data();
        const size_t n = buf.size();
        Status st = NeedMore;
        while (true) {
            *posp = pos;
            if (pos >= n) {
                st = last ? endOfData() : NeedMore;
                break;
            }
            if (d[pos] != '<') {
                const void* lt = std::memchr(d + pos, '<', n - pos);
                const size_t end = lt ? size_t(static_cast<const char*>(lt) - d) : n;
                std::string_view piece(d + pos, end - pos);
                if (m_stack.empty()) {
                    for (char c : piece)
                        if (!isSpace(c))
                            return fail(QStringLiteral("根元素之外出现文本"));
                } else if (!h.text(piece, false)) {
                    return Failed;
                }
                pos = end;
                continue;
            }
            // A markup token: it must be complete in the buffer.
            if (n - pos < 2) {
                st = last ? fail(QStringLiteral("XML 提前结束")) : NeedMore;
                break;
            }
            const char c1 = d[pos + 1];
            if (c1 == '?') {
                const size_t e = find(buf, "?>", pos + 2);
                if (e == npos) { st = needMore(last); break; }
                std::string_view pi(d + pos + 2, e - pos - 2);
                if (pi.substr(0, 4) == "xml " || pi.substr(0, 4) == "xml\t") {
                    const size_t enc = pi.find("encoding");
                    if (enc != std::string_view::npos) {
                        std::string v(pi.substr(enc + 8, 16));
                        for (char& c : v)
                            c = char(std::tolower(static_cast<unsigned char>(c)));
                        if (v.find("utf-8") == std::string::npos && v.find("utf8") == std::string::npos)
                            return fail(QStringLiteral("不支持的 XML 编码（只支持 UTF-8）"));
                    }
                }
                pos = e + 2;
                continue;
            }
            if (c1 == '!') {
                if (n - pos < 9 && !last) { st = NeedMore; break; }
                if (buf.compare(pos, 4, "<!--") == 0) {
                    const size_t e = find(buf, "-->", pos + 4);
                    if (e == npos) { st = needMore(last); break; }
                    pos = e + 3;
                    continue;
                }
                if (buf.compare(pos, 9, "<![CDATA[") == 0) {
                    if (m_stack.empty())
                        return fail(QStringLiteral("根元素之外出现 CDATA"));
                    const size_t e = find(buf, "]]>", pos + 9);
                    if (e == npos) { st = needMore(last); break; }
                    if (!h.text(std::string_view(d + pos + 9, e - pos - 9), true))
                        return Failed;
                    pos = e + 3;
                    continue;
                }
                if (buf.compare(pos, 9, "<!DOCTYPE") == 0)
                    return fail(QStringLiteral("含有 DTD 声明，已拒绝"), true);
                return fail(QStringLiteral("无法识别的标记"));
            }
            if (c1 == '/') {
                const void* gt = std::memchr(d + pos, '>', n - pos);
                if (!gt) { st = needMore(last); break; }
                const size_t e = size_t(static_cast<const char*>(gt) - d);
                std::string_view name(d + pos + 2, e - pos - 2);
                while (!name.empty() && isSpace(name.back()))
                    name.remove_suffix(1);
                if (m_stack.empty() || m_stack.back() != name)
                    return fail(QStringLiteral("结束标记 </%1> 与开始标记不匹配").arg(QString::fromUtf8(name.data(), qsizetype(name.size()))));
                m_stack.pop_back();
                if (!h.end(localName(name)))
                    return Failed;
                pos = e + 1;
                if (m_stack.empty()) {
                    m_rootClosed = true;
                    *posp = pos;
                    return Done;
                }
                continue;
            }
            // Start tag: parse in place; if the buffer ends inside it, wait for more.
            size_t p = pos + 1;
            const size_t nameStart = p;
            while (p < n && !isSpace(d[p]) && d[p] != '>' && d[p] != '/') {
                const char c = d[p];
                if (c == '<' || c == '&' || c == '"' || c == '\'' || c == '=')
                    return fail(QStringLiteral("元素名无效"));
                ++p;
            }
            if (p >= n) { st = needMore(last); break; }
            std::string_view qname(d + nameStart, p - nameStart);
            if (qname.empty())
                return fail(QStringLiteral("元素名为空"));
            m_attrs.clear();
            bool selfClosing = false, complete = false;
            while (true) {
                while (p < n && isSpace(d[p]))
                    ++p;
                if (p >= n)
                    break;
                if (d[p] == '>') { complete = true; ++p; break; }
                if (d[p] == '/') {
                    if (p + 1 >= n)
                        break;
                    if (d[p + 1] != '>')
                        return fail(QStringLiteral("标记 <%1> 格式错误").arg(QString::fromUtf8(qname.data(), qsizetype(qname.size()))));
                    selfClosing = complete = true;
                    p += 2;
                    break;
                }
                const size_t an = p;
                while (p < n && d[p] != '=' && !isSpace(d[p]) && d[p] != '>' && d[p] != '/' && d[p] != '<')
                    ++p;
                if (p >= n)
                    break;
                std::string_view aname(d + an, p - an);
                while (p < n && isSpace(d[p]))
                    ++p;
                if (p >= n)
                    break;
                if (aname.empty() || d[p] != '=')
                    return fail(QStringLiteral("标记 <%1> 的属性格式错误").arg(QString::fromUtf8(qname.data(), qsizetype(qname.size()))));
                ++p;
                while (p < n && isSpace(d[p]))
                    ++p;
                if (p >= n)
                    break;
                const char q = d[p];
                if (q != '"' && q != '\'')
                    return fail(QStringLiteral("标记 <%1> 的属性值缺少引号").arg(QString::fromUtf8(qname.data(), qsizetype(qname.size()))));
                const void* close = std::memchr(d + p + 1, q, n - p - 1);
                if (!close)
                    break;
                const size_t ve = size_t(static_cast<const char*>(close) - d);
                std::string_view value(d + p + 1, ve - p - 1);
                if (value.find('<') != std::string_view::npos)
                    return fail(QStringLiteral("属性值中出现 <"));
                m_attrs.push_back({localName(aname), value});
                p = ve + 1;
                if (p < n && !isSpace(d[p]) && d[p] != '>' && d[p] != '/')
                    return fail(QStringLiteral("属性之间缺少空白"));
            }
            if (!complete) { st = needMore(last); break; }
            if (m_rootClosed || (m_stack.empty() && m_sawRoot))
                return fail(QStringLiteral("出现第二个根元素"));
            m_sawRoot = true;
            if (!h.start(localName(qname), m_attrs))
                return Failed;
            if (selfClosing) {
                if (!h.end(localName(qname)))
                    return Failed;
                if (m_stack.empty()) {
                    m_rootClosed = true;
                    *posp = p;
                    return Done;
                }
            } else {
                m_stack.emplace_back(qname);
            }
            pos = p;
        }
        return st;
    }

    bool dtd() const { return m_dtd; }

private:
    static constexpr size_t npos = std::string::npos;
    static size_t find(const std::string& buf, const char* what, size_t from) { return buf.find(what, from); }
    Status needMore(bool last) { return last ? fail(QStringLiteral("XML 提前结束")) : NeedMore; }
    Status endOfData()
    {
        if (!m_sawRoot)
            return fail(QStringLiteral("缺少根元素"));
        if (!m_stack.empty())
            return fail(QStringLiteral("XML 提前结束"));
        return Done;
    }
    Status fail(const QString& e, bool dtd = false)
    {
        error = e;
        m_dtd = dtd;
        return Failed;
    }

    std::vector<std::string> m_stack;
    std::vector<Attr> m_attrs;
    bool m_sawRoot = false, m_rootClosed = false, m_dtd = false;
};

// Streams one part through ByteScanner, chunk by chunk.
template <typename Handler>
QString scanPart(ZipArchive& zip, const QString& name, qint64 cap, Handler& h,
                 const std::function<void(double)>& progress = {})
{
    PartStream part(zip, name, cap, progress);
    QString err = part.Open();
    if (!err.isEmpty())
        return err;

    ByteScanner scanner;
    std::string buf;
    size_t pos = 0;
    bool eof = false, done = false, first = true;
    while (true) {
        const int n = part.Read(&err);
        if (n < 0)
            return err;
        eof = n == 0;
        if (done)
        {
            if (eof)
                break;
            continue;  // root closed: drain the rest so the CRC check covers the entry
        }
        if (pos > 0) {
            buf.erase(0, pos);
            pos = 0;
        }
        buf.append(part.Data(), size_t(n));
        if (first && buf.size() >= 2) {
            first = false;
            const unsigned char b0 = static_cast<unsigned char>(buf[0]), b1 = static_cast<unsigned char>(buf[1]);
            if ((b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF))
                return QStringLiteral("工作簿部件 %1 格式错误（不支持的 XML 编码，只支持 UTF-8）").arg(name);
            if (b0 == 0xEF && buf.size() >= 3 && b1 == 0xBB && static_cast<unsigned char>(buf[2]) == 0xBF)
                pos = 3;
        }
        const ByteScanner::Status st = scanner.run(buf, &pos, eof, h);
        if (st == ByteScanner::Failed) {
            if (scanner.error.isEmpty())
                return {};  // the handler stopped with its own error
            if (scanner.dtd())
                return QStringLiteral("工作簿部件 %1 含有 DTD 声明，已拒绝").arg(name);
            return QStringLiteral("工作簿部件 %1 格式错误（%2）").arg(name, scanner.error);
        }
        part.ReportProgress();
        if (st == ByteScanner::Done) {
            done = true;
            buf.clear();
            pos = 0;
        }
        if (eof)
            break;
    }
    return part.Finish();
}

// Undoes the _xHHHH_ escapes that spreadsheet files use for control characters.
QString decodeEscapes(QString s)
{
    if (!s.contains(u"_x"))
        return s;
    QString out;
    out.reserve(s.size());
    for (int i = 0; i < s.size(); ++i) {
        if (s[i] == u'_' && i + 6 < s.size() && s[i + 1] == u'x' && s[i + 6] == u'_') {
            bool ok = false;
            const uint code = QStringView(s).mid(i + 2, 4).toUInt(&ok, 16);
            if (ok) {
                out += QChar(char16_t(code));
                i += 6;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// Collects the visible text of a string item (<si> or <is>): plain <t>, or the <t> of
// each rich-text run; phonetic runs (<rPh>) are not shown and are skipped.
struct StringItemCollector {
    std::string raw;
    int inT = 0;
    int inPhonetic = 0;
    void start(std::string_view n)
    {
        if (n == "t")
            ++inT;
        else if (n == "rPh")
            ++inPhonetic;
    }
    void end(std::string_view n)
    {
        if (n == "t")
            --inT;
        else if (n == "rPh")
            --inPhonetic;
    }
    void text(std::string_view piece, bool cdata)
    {
        if (inT <= 0 || inPhonetic > 0)
            return;
        appendRaw(&raw, piece, cdata);
    }
    static void appendRaw(std::string* to, std::string_view piece, bool cdata)
    {
        if (!cdata || piece.find('&') == std::string_view::npos) {
            to->append(piece);
            return;
        }
        for (char c : piece) {
            if (c == '&')
                to->append("&amp;");
            else
                to->push_back(c);
        }
    }
    // The decoded text; false on a broken entity.
    bool take(QString* out)
    {
        const bool ok = decodeText(raw, out);
        if (ok && raw.find("_x") != std::string::npos)
            *out = decodeEscapes(std::move(*out));
        raw.clear();
        inT = inPhonetic = 0;
        return ok;
    }
};

QString entityError() { return QStringLiteral("工作簿内容格式错误（无效的实体引用）"); }

struct SharedStringsHandler {
    QStringList* out;
    QString error;
    StringItemCollector item;
    bool inItem = false;
    bool start(std::string_view n, const std::vector<Attr>& attrs)
    {
        if (n == "si") {
            inItem = true;
        } else if (n == "sst") {
            // Reserve for the declared count, but never trust it beyond what the part can hold.
            qint64 count = 0;
            const std::string_view v = attrValue(attrs, "uniqueCount");
            std::from_chars(v.data(), v.data() + v.size(), count);
            out->reserve(qsizetype(std::clamp<qint64>(count, 0, 4 * 1024 * 1024)));
        } else if (inItem) {
            item.start(n);
        }
        return true;
    }
    bool end(std::string_view n)
    {
        if (n == "si") {
            inItem = false;
            QString s;
            if (!item.take(&s)) {
                error = entityError();
                return false;
            }
            out->append(std::move(s));
        } else if (inItem) {
            item.end(n);
        }
        return true;
    }
    bool text(std::string_view piece, bool cdata)
    {
        if (inItem)
            item.text(piece, cdata);
        return true;
    }
};

QString readSharedStrings(ZipArchive& zip, const QString& part, QStringList* out)
{
    SharedStringsHandler h{out, {}, {}, false};
    QString err = scanPart(zip, part, kSharedStringsCap, h);
    return err.isEmpty() ? h.error : err;
}

// ---- the sheet ---------------------------------------------------------------------------

// Parses "AB12" into a 1-based column (and row when present). Returns false on junk.
bool parseCellRef(std::string_view ref, int* col, int* row)
{
    size_t i = 0;
    qint64 c = 0;
    while (i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i]))) {
        c = std::min<qint64>(c * 26 + (std::toupper(static_cast<unsigned char>(ref[i])) - 'A' + 1), 1000000);
        ++i;
    }
    if (i == 0)
        return false;
    qint64 r = 0;
    const size_t digitsFrom = i;
    while (i < ref.size() && ref[i] >= '0' && ref[i] <= '9') {
        r = std::min<qint64>(r * 10 + (ref[i] - '0'), 100000000);
        ++i;
    }
    if (i != ref.size())
        return false;
    *col = int(c);
    if (row)
        *row = i > digitsFrom ? int(r) : 0;
    return true;
}

QString rawToQString(std::string_view v) { return QString::fromUtf8(v.data(), qsizetype(v.size())); }

enum class CellType { Number, Shared, Inline, FormulaString, Boolean, Error, Date };

CellType cellTypeOf(std::string_view t)
{
    if (t.empty() || t == "n")
        return CellType::Number;
    if (t == "s")
        return CellType::Shared;
    if (t == "inlineStr")
        return CellType::Inline;
    if (t == "str")
        return CellType::FormulaString;
    if (t == "b")
        return CellType::Boolean;
    if (t == "e")
        return CellType::Error;
    if (t == "d")
        return CellType::Date;
    return CellType::Number;
}

std::string_view trimmed(std::string_view v)
{
    while (!v.empty() && isSpace(v.front()))
        v.remove_prefix(1);
    while (!v.empty() && isSpace(v.back()))
        v.remove_suffix(1);
    return v;
}

class SheetBuilder {
public:
    SheetBuilder(const QStringList& sst, const std::vector<FormatPtr>& xf, bool date1904)
        : m_sst(sst), m_xf(xf), m_date1904(date1904) {}

    QString error;
    QList<QStringList> rows;
    int dimensionColumns = 0;
    int maxCellColumn = 0;

    bool text(std::string_view piece, bool cdata)
    {
        if (m_inValue)
            StringItemCollector::appendRaw(&m_value, piece, cdata);
        else if (m_inInline)
            m_inline.text(piece, cdata);
        return true;
    }

    bool start(std::string_view n, const std::vector<Attr>& attrs)
    {
        if (m_inCell) {
            if (n == "v") {
                m_inValue = true;
                m_value.clear();
            } else if (n == "is") {
                m_inInline = true;
                m_hasInline = true;
            } else if (m_inInline) {
                m_inline.start(n);
            }
            return true;
        }
        if (n == "c" && m_inRow) {
            const std::string_view r = attrValue(attrs, "r");
            int col = m_lastCol + 1;
            if (!r.empty() && !parseCellRef(r, &col, nullptr))
                return fail(QStringLiteral("工作表中的单元格引用无效：%1").arg(rawToQString(r)));
            if (col > kMaxColumns)
                return fail(QStringLiteral("工作表第 %1 行超过 %2 列的上限").arg(m_rowNumber).arg(kMaxColumns));
            m_lastCol = col;
            m_inCell = true;
            m_hasInline = false;
            m_value.clear();
            m_cellType = cellTypeOf(attrValue(attrs, "t"));
            const std::string_view s = attrValue(attrs, "s");
            m_style = 0;
            std::from_chars(s.data(), s.data() + s.size(), m_style);
            maxCellColumn = std::max(maxCellColumn, col);
            return true;
        }
        if (n == "row" && m_inSheetData) {
            const std::string_view r = trimmed(attrValue(attrs, "r"));
            int number = m_rowNumber + 1;
            if (!r.empty()) {
                qint64 v = 0;
                const auto res = std::from_chars(r.data(), r.data() + r.size(), v);
                if (res.ec == std::errc::result_out_of_range)
                    v = qint64(kMaxRows) + 1;
                else if (res.ec != std::errc() || res.ptr != r.data() + r.size() || v < 1)
                    return fail(QStringLiteral("工作表中的行号无效：%1").arg(rawToQString(r)));
                number = int(std::min<qint64>(v, qint64(kMaxRows) + 1));
            }
            if (number > kMaxRows)
                return fail(QStringLiteral("工作表超过 %1 行的上限").arg(kMaxRows));
            m_rowNumber = number;
            m_inRow = true;
            m_lastCol = 0;
            m_row.clear();
            return true;
        }
        if (n == "sheetData") {
            m_inSheetData = true;
        } else if (n == "dimension") {
            const std::string_view ref = attrValue(attrs, "ref");
            const size_t colon = ref.find(':');
            int last = 0;
            if (colon != std::string_view::npos && colon > 0 && parseCellRef(ref.substr(colon + 1), &last, nullptr)) {
                if (last > kMaxColumns)
                    return fail(QStringLiteral("工作表超过 %1 列的上限").arg(kMaxColumns));
                dimensionColumns = last;
            }
        }
        return true;
    }

    bool end(std::string_view n)
    {
        if (m_inCell) {
            if (n == "v") {
                m_inValue = false;
            } else if (n == "is") {
                m_inInline = false;
            } else if (n == "c") {
                m_inCell = false;
                QString text;
                if (!cellText(&text))
                    return false;
                if (!text.isEmpty())
                    return place(std::move(text));
            } else if (m_inInline) {
                m_inline.end(n);
            }
            return true;
        }
        if (n == "row" && m_inRow) {
            m_inRow = false;
            return storeRow();
        }
        if (n == "sheetData")
            m_inSheetData = false;
        return true;
    }

private:
    bool fail(const QString& e)
    {
        error = e;
        return false;
    }

    bool place(QString text)
    {
        const int idx = m_lastCol - 1;
        if (idx < m_row.size()) {
            m_row[idx] = std::move(text);
            return true;
        }
        m_slots += idx + 1 - m_row.size();
        if (m_slots > kMaxCellSlots)
            return fail(QStringLiteral("工作表单元格过多（超过 %1 个）").arg(kMaxCellSlots));
        while (m_row.size() < idx)
            m_row.append(QString());
        m_row.append(std::move(text));
        return true;
    }

    bool storeRow()
    {
        const int idx = m_rowNumber - 1;
        if (idx >= rows.size()) {
            m_slots += idx - rows.size();
            if (m_slots > kMaxCellSlots)
                return fail(QStringLiteral("工作表单元格过多（超过 %1 个）").arg(kMaxCellSlots));
            while (rows.size() < idx)
                rows.append(QStringList());
            rows.append(std::move(m_row));
        } else {
            // A row given twice or out of order: merge its cells into the one already read.
            QStringList& target = rows[idx];
            for (int i = 0; i < m_row.size(); ++i) {
                if (m_row[i].isEmpty())
                    continue;
                while (target.size() <= i)
                    target.append(QString());
                target[i] = m_row[i];
            }
        }
        m_row = QStringList();
        return true;
    }

    bool decoded(QString* out)
    {
        if (!decodeText(m_value, out))
            return fail(entityError());
        return true;
    }

    bool cellText(QString* out)
    {
        const std::string_view value = m_value;
        switch (m_cellType) {
        case CellType::Shared: {
            const std::string_view v = trimmed(value);
            if (v.empty())
                return true;
            qint64 i = -1;
            const auto r = std::from_chars(v.data(), v.data() + v.size(), i);
            if (r.ec != std::errc() || r.ptr != v.data() + v.size() || i < 0 || i >= m_sst.size())
                return fail(QStringLiteral("工作表引用了不存在的共享字符串 %1").arg(rawToQString(v)));
            *out = m_sst.at(qsizetype(i));
            return true;
        }
        case CellType::Inline:
            if (m_hasInline) {
                if (!m_inline.take(out))
                    return fail(entityError());
                return true;
            }
            [[fallthrough]];
        case CellType::FormulaString:
            if (!decoded(out))
                return false;
            if (m_value.find("_x") != std::string::npos)
                *out = decodeEscapes(std::move(*out));
            return true;
        case CellType::Error:
            return decoded(out);
        case CellType::Boolean:
            if (!trimmed(value).empty())
                *out = trimmed(value) == "0" ? QStringLiteral("FALSE") : QStringLiteral("TRUE");
            return true;
        case CellType::Date:
        case CellType::Number:
            break;
        }
        const NumberFormat* f = (m_style >= 0 && size_t(m_style) < m_xf.size()) ? m_xf[size_t(m_style)].get() : nullptr;
        if (m_cellType == CellType::Date) {
            QString iso;
            if (!decoded(&iso))
                return false;
            const QDateTime dt = QDateTime::fromString(iso.trimmed(), Qt::ISODateWithMs);
            if (!dt.isValid()) {
                *out = iso;
                return true;
            }
            const QDate base = m_date1904 ? QDate(1904, 1, 1) : QDate(1899, 12, 30);
            double serial = double(base.daysTo(dt.date())) + dt.time().msecsSinceStartOfDay() / 86400000.0;
            if (!m_date1904 && serial < 61)
                serial -= 1;
            static const NumberFormat isoDate = parseDateFormat(QStringLiteral("yyyy-mm-dd"));
            static const NumberFormat isoDateTime = parseDateFormat(QStringLiteral("yyyy-mm-dd hh:mm:ss"));
            const NumberFormat& use = (f && f->kind == NumberFormat::Date) ? *f
                                      : dt.time().msecsSinceStartOfDay() == 0 ? isoDate : isoDateTime;
            *out = renderDate(use, serial, m_date1904);
            return true;
        }
        const std::string_view v = trimmed(value);
        if (v.empty())
            return true;
        double num = 0;
        const auto res = std::from_chars(v.data(), v.data() + v.size(), num);
        if (res.ec != std::errc() || res.ptr != v.data() + v.size())
            return decoded(out);  // not a number after all: show what is there
        if (!f || f->kind == NumberFormat::General || f->kind == NumberFormat::Text)
            *out = generalText(num);
        else if (f->kind == NumberFormat::Date)
            *out = renderDate(*f, num, m_date1904);
        else
            *out = renderNumber(*f, num);
        return true;
    }

    const QStringList& m_sst;
    const std::vector<FormatPtr>& m_xf;
    const bool m_date1904;
    bool m_inSheetData = false, m_inRow = false, m_inCell = false, m_inValue = false, m_inInline = false;
    bool m_hasInline = false;
    int m_rowNumber = 0;
    int m_lastCol = 0;
    int m_style = 0;
    qint64 m_slots = 0;
    CellType m_cellType = CellType::Number;
    std::string m_value;
    StringItemCollector m_inline;
    QStringList m_row;
};

struct OpenedWorkbook {
    ZipArchive zip;
    WorkbookParts parts;
};

QString openWorkbook(const QString& path, OpenedWorkbook* wb)
{
    QString err = wb->zip.open(path);
    if (err.isEmpty())
        err = readWorkbookParts(wb->zip, &wb->parts);
    return err;
}

}  // namespace

Result<WorkbookInfo> ReadWorkbookInfo(const QString& path)
{
    OpenedWorkbook wb;
    const QString err = openWorkbook(path, &wb);
    if (!err.isEmpty())
        return {{}, err};
    WorkbookInfo info;
    for (const SheetRef& s : std::as_const(wb.parts.sheets))
        info.sheetNames << s.name;
    return {info, {}};
}

Result<Sheet> ReadFirstSheet(const QString& path, const std::function<void(double)>& progress)
{
    OpenedWorkbook wb;
    QString err = openWorkbook(path, &wb);
    if (!err.isEmpty())
        return {{}, err};
    if (wb.parts.sheets.isEmpty())
        return {{}, QStringLiteral("工作簿中没有工作表")};
    const SheetRef first = wb.parts.sheets.first();
    if (!wb.zip.contains(first.part))
        return {{}, QStringLiteral("工作簿中的工作表 %1 缺少数据部件").arg(first.name)};

    QStringList sst;
    if (!wb.parts.sharedStrings.isEmpty() && wb.zip.contains(wb.parts.sharedStrings)) {
        err = readSharedStrings(wb.zip, wb.parts.sharedStrings, &sst);
        if (!err.isEmpty())
            return {{}, err};
    }
    std::vector<FormatPtr> xf;
    if (!wb.parts.styles.isEmpty() && wb.zip.contains(wb.parts.styles)) {
        err = readStyles(wb.zip, wb.parts.styles, &xf);
        if (!err.isEmpty())
            return {{}, err};
    }

    SheetBuilder builder(sst, xf, wb.parts.date1904);
    err = scanPart(wb.zip, first.part, kSheetCap, builder, progress);
    if (err.isEmpty())
        err = builder.error;
    if (!err.isEmpty())
        return {{}, err};

    Sheet sheet;
    sheet.name = first.name;
    sheet.rows = std::move(builder.rows);
    // Trailing rows without any text carry nothing (often just formatting); drop them.
    while (!sheet.rows.isEmpty() && sheet.rows.last().isEmpty())
        sheet.rows.removeLast();
    if (!sheet.rows.isEmpty())
        sheet.columnCount = builder.dimensionColumns > 0 ? builder.dimensionColumns : builder.maxCellColumn;
    if (progress)
        progress(1.0);
    return {sheet, {}};
}

}  // namespace utils
