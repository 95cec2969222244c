/*
 * Turns the package's relationship, workbook and styles XML into the sheet list, part names, date
 * system and number formats that the sheet reading needs. Small handlers receive the scanner's
 * start events and write into hashes or the caller's structs. ReadWorkbookParts goes from the root
 * relationships to the workbook part, then to that part's own relationships, which must be loaded
 * before the workbook is scanned because its sheets refer to them by id. ReadCellFormats works
 * separately on a styles part and compiles the codes its cell styles use. Functions that can fail
 * return an error text, and an empty one means success.
 */
#include "utils/xlsx/workbookparts.h"

#include <QHash>
#include <QStringList>

#include <charconv>

namespace utils::xlsx {
namespace {

struct Relationship {
    QString type;
    QString target;  // resolved part name, without a leading '/'
};

// A missing attribute and one with a malformed entity both come back as an empty string, so
// callers cannot tell them apart.
QString attr(const std::vector<XmlAttr>& attrs, std::string_view name)
{
    QString out;
    if (!DecodeXmlText(XmlAttrValue(attrs, name), &out))
        return {};
    return out;
}

// Keeps the trailing slash so a relative target can be appended directly: "xl/workbook.xml" gives
// "xl/", and a part at the top level gives an empty string.
QString dirOf(const QString& part)
{
    const qsizetype slash = part.lastIndexOf(u'/');
    return slash < 0 ? QString() : part.left(slash + 1);
}

// Resolves a relationship target against the folder of its source part.
QString resolveTarget(const QString& baseDir, QString target)
{
    const qsizetype hash = target.indexOf(u'#');
    if (hash >= 0)
        target.truncate(hash);
    const QString joined = target.startsWith(u'/') ? target.mid(1) : baseDir + target;
    QStringList out;
    // Rebuilds the path segment by segment. With base "xl/", the target "../docs/./a.xml#x" loses
    // "#x", "xl" is removed by "..", and "docs/a.xml" remains. A ".." at the package root is
    // dropped, so the result cannot climb above it.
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

// "xl/workbook.xml" becomes "xl/_rels/workbook.xml.rels". Without a slash lastIndexOf gives -1, so
// left(0) is empty and mid(0) is the whole name, which yields "_rels/workbook.xml.rels".
QString relsPathOf(const QString& part)
{
    const qsizetype slash = part.lastIndexOf(u'/');
    return part.left(slash + 1) + QStringLiteral("_rels/") + part.mid(slash + 1) + QStringLiteral(".rels");
}

class RelsHandler : public XmlHandler {
public:
    RelsHandler(const QString& baseDir, QHash<QString, Relationship>* out) : m_baseDir(baseDir), m_out(out) {}
    bool start(std::string_view n, const std::vector<XmlAttr>& a) override
    {
        // An external target is not a part of this package, so it must not be resolved as a part
        // name. A missing TargetMode reads as empty and the relationship is kept.
        if (n != "Relationship" || attr(a, "TargetMode").compare(u"External", Qt::CaseInsensitive) == 0)
            return true;
        // Keyed by Id: a repeated Id replaces the earlier entry.
        m_out->insert(attr(a, "Id"), {attr(a, "Type"), resolveTarget(m_baseDir, attr(a, "Target"))});
        return true;
    }
    bool end(std::string_view) override { return true; }
    bool text(std::string_view, bool) override { return true; }

private:
    QString m_baseDir;
    QHash<QString, Relationship>* m_out;
};

QString readRels(ZipArchive& zip, const QString& relsPart, const QString& baseDir, QHash<QString, Relationship>* out)
{
    RelsHandler h(baseDir, out);
    return ScanPart(zip, relsPart, kSmallPartCap, h);
}

class WorkbookHandler : public XmlHandler {
public:
    // Keeps a reference to rels, so the hash must outlive the scan.
    WorkbookHandler(const QHash<QString, Relationship>& rels, WorkbookParts* wb) : m_rels(rels), m_wb(wb) {}
    QString error;
    bool start(std::string_view n, const std::vector<XmlAttr>& a) override
    {
        // Only the first element is tested, as the root decides whether this is a workbook at all.
        if (!m_sawRoot) {
            m_sawRoot = true;
            if (n != "workbook") {
                error = NotWorkbookText();
                return false;
            }
        }
        if (n == "workbookPr") {
            const QString v = attr(a, "date1904");
            m_wb->date1904 = v == u"1" || v.compare(u"true", Qt::CaseInsensitive) == 0;
        } else if (n == "sheet") {
            // A sheet whose relationship is missing (an empty id, as some writers leave on
            // a later sheet) keeps its place with no part: only a sheet that is read
            // must have one.
            const QString name = attr(a, "name");
            // The file writes this attribute with a namespace prefix, as in r:id; the scanner has
            // already removed the prefix, so the bare name matches.
            const auto it = m_rels.constFind(attr(a, "id"));
            m_wb->sheets.append(SheetRef{name, it == m_rels.cend() ? QString() : it->target});
        }
        return true;
    }
    bool end(std::string_view) override { return true; }
    bool text(std::string_view, bool) override { return true; }

private:
    const QHash<QString, Relationship>& m_rels;
    WorkbookParts* m_wb;
    bool m_sawRoot = false;
};

class StylesHandler : public XmlHandler {
public:
    QString error;
    QHash<int, QString> custom;
    std::vector<int> xfIds;
    bool start(std::string_view n, const std::vector<XmlAttr>& a) override
    {
        // Depth counts the root as 1, its sections as 2 and their entries as 3. A numFmt inside
        // dxfs sits deeper and is ignored, and an xf under cellStyleXfs is skipped because only
        // cellXfs sets its flag.
        ++m_depth;
        if (m_depth == 2) {
            m_inNumFmts = n == "numFmts";
            m_inCellXfs = n == "cellXfs";
        } else if (m_depth == 3 && m_inNumFmts && n == "numFmt") {
            const QString code = attr(a, "formatCode");
            if (code.size() > kMaxFormatCode) {
                error = QStringLiteral("工作簿的数字格式长 %1 个字符，超过 %2 个字符的上限")
                            .arg(code.size())
                            .arg(kMaxFormatCode);
                return false;
            }
            custom.insert(number(XmlAttrValue(a, "numFmtId")), code);
        } else if (m_depth == 3 && m_inCellXfs && n == "xf") {
            xfIds.push_back(number(XmlAttrValue(a, "numFmtId")));
        }
        return true;
    }
    bool end(std::string_view) override
    {
        // Back at depth 1 a section has just closed. Self-closing elements also get an end call,
        // so the count stays balanced.
        if (--m_depth == 1)
            m_inNumFmts = m_inCellXfs = false;
        return true;
    }
    bool text(std::string_view, bool) override { return true; }

private:
    // Reads leading digits and stops at the first other character; empty, non-numeric or
    // overflowing input leaves 0.
    static int number(std::string_view v)
    {
        int out = 0;
        std::from_chars(v.data(), v.data() + v.size(), out);
        return out;
    }
    int m_depth = 0;
    bool m_inNumFmts = false, m_inCellXfs = false;
};

}  // namespace

QString NotWorkbookText()
{
    return QStringLiteral("文件不是 Excel 工作簿：压缩包中没有工作簿部件（可能是改了扩展名的其他文档）");
}

QString ReadWorkbookParts(ZipArchive& zip, WorkbookParts* wb)
{
    // The package's root relationships name the main part; xl/workbook.xml by convention.
    QString workbookPart = QStringLiteral("xl/workbook.xml");
    bool named = false;
    if (zip.contains(QStringLiteral("_rels/.rels"))) {
        QHash<QString, Relationship> rootRels;
        const QString err = readRels(zip, QStringLiteral("_rels/.rels"), QString(), &rootRels);
        if (!err.isEmpty())
            return err;
        for (const Relationship& r : std::as_const(rootRels)) {
            // Matching the end of the type accepts both the transitional and the strict namespace.
            // A target absent from the archive is passed over, leaving the conventional name in
            // place.
            if (r.type.endsWith(u"/officeDocument") && zip.contains(r.target)) {
                workbookPart = r.target;
                named = true;
                break;
            }
        }
    }
    if (!zip.contains(workbookPart))
        return named ? QStringLiteral("文件不是有效的 XLSX 工作簿（缺少 %1）").arg(workbookPart) : NotWorkbookText();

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
    // The conventional names are tried only when no relationship supplied a target.
    if (wb->sharedStrings.isEmpty() && zip.contains(QStringLiteral("xl/sharedStrings.xml")))
        wb->sharedStrings = QStringLiteral("xl/sharedStrings.xml");
    if (wb->styles.isEmpty() && zip.contains(QStringLiteral("xl/styles.xml")))
        wb->styles = QStringLiteral("xl/styles.xml");

    WorkbookHandler h(rels, wb);
    const QString err = ScanPart(zip, workbookPart, kSmallPartCap, h);
    // The scan's own error comes first; the handler's message is used when the scan reports none.
    return err.isEmpty() ? h.error : err;
}

QString ReadCellFormats(ZipArchive& zip, const QString& part, std::vector<FormatPtr>* formats)
{
    StylesHandler h;
    QString err = ScanPart(zip, part, kSmallPartCap, h);
    if (err.isEmpty())
        err = h.error;
    if (!err.isEmpty())
        return err;
    // Styles often share a format id, so each distinct id is compiled once. Ids 0, 14, 14 append
    // three entries, the last two pointing to the same format.
    QHash<int, FormatPtr> compiled;
    for (int id : h.xfIds) {
        auto it = compiled.find(id);
        if (it == compiled.end()) {
            // A code defined in the file takes precedence over the built-in one with the same id.
            const QString code = h.custom.contains(id) ? h.custom.value(id) : BuiltinFormatCode(id);
            it = compiled.insert(id, std::make_shared<const NumberFormat>(NumberFormat::Compile(code)));
        }
        // One entry is appended per xf, repeats included, because a cell's style number is an
        // index into this list.
        formats->push_back(it.value());
    }
    return {};
}

}  // namespace utils::xlsx
