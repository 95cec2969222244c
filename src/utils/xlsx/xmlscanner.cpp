#include "utils/xlsx/xmlscanner.h"

#include <QStringDecoder>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

namespace utils::xlsx {
namespace {

inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Names are a few bytes long: a plain loop beats a library search call.
inline std::string_view localName(std::string_view qname)
{
    for (size_t i = 0; i < qname.size(); ++i)
        if (qname[i] == ':')
            return qname.substr(i + 1);
    return qname;
}

// Bytes that end an element or attribute name in a well-formed tag, or make the tag one
// for the careful path to judge.
inline bool endsName(char c)
{
    switch (c) {
    case ' ': case '\t': case '\r': case '\n': case '/': case '>': case '=':
    case '<': case '&': case '"': case '\'':
        return true;
    default:
        return false;
    }
}

QString fromUtf8(std::string_view v) { return QString::fromUtf8(v.data(), qsizetype(v.size())); }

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

}  // namespace

std::string_view XmlAttrValue(const std::vector<XmlAttr>& attrs, std::string_view name)
{
    for (const XmlAttr& a : attrs)
        if (a.name == name)
            return a.value;
    return {};
}

bool DecodeXmlEntities(std::string_view raw, std::string* out)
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

bool DecodeXmlText(std::string_view raw, QString* out)
{
    if (raw.find('&') == std::string_view::npos) {
        *out = fromUtf8(raw);
        return true;
    }
    std::string tmp;
    if (!DecodeXmlEntities(raw, &tmp))
        return false;
    *out = QString::fromUtf8(tmp.data(), qsizetype(tmp.size()));
    return true;
}

XmlScanner::Status XmlScanner::fail(const QString& e, bool dtd)
{
    m_error = e;
    m_dtd = dtd;
    return Failed;
}

XmlScanner::XmlScanner(XmlHandler& handler) : m_h(handler) {}

XmlScanner::~XmlScanner() = default;

void XmlScanner::appendUtf16(const char* data, size_t size, bool last)
{
    // A surrogate pair cut by the piece boundary waits for its second half: converted
    // alone, each half would become a replacement character.
    QString text = m_pendingHigh + (*m_utf16)(QByteArrayView(data, qsizetype(size)));
    m_pendingHigh.clear();
    if (!last && !text.isEmpty() && text.back().isHighSurrogate()) {
        m_pendingHigh = text.back();
        text.chop(1);
    }
    const QByteArray utf8 = text.toUtf8();
    m_buf.append(utf8.constData(), size_t(utf8.size()));
}

XmlScanner::Status XmlScanner::feed(const char* data, size_t size, bool last)
{
    if (m_done)
        return Done;
    if (!m_error.isEmpty())
        return Failed;
    // Only the unconsumed tail (a token cut by the piece boundary) moves; while one long
    // token is pending m_pos stays 0 and nothing moves at all.
    if (m_pos > 0) {
        m_buf.erase(0, m_pos);
        m_pos = 0;
    }
    if (m_utf16)
        appendUtf16(data, size, last);
    else
        m_buf.append(data, size);
    if (m_first && (m_buf.size() >= 3 || last)) {
        m_first = false;
        const auto b = [&](size_t i) { return i < m_buf.size() ? static_cast<unsigned char>(m_buf[i]) : 0u; };
        if ((b(0) == 0xFF && b(1) == 0xFE) || (b(0) == 0xFE && b(1) == 0xFF)) {
            // UTF-16 with its byte order mark: read as UTF-8 from here on, a code unit or
            // a surrogate pair cut by a piece boundary joined by the decoder.
            m_utf16 = std::make_unique<QStringDecoder>(b(0) == 0xFF ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
            const std::string raw = m_buf.substr(2);
            m_buf.clear();
            appendUtf16(raw.data(), raw.size(), last);
        } else if (b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF) {
            m_pos = 3;
        }
    } else if (m_first) {
        return NeedMore;
    }
    return scan(last);
}

std::string_view XmlScanner::normalizeLineEnds(size_t from, size_t to)
{
    // XML end-of-line handling: CR LF and a lone CR read as LF. In place: the text only
    // gets shorter, and these bytes are consumed once reported.
    char* d = m_buf.data();
    size_t w = from;
    for (size_t r = from; r < to; ++r) {
        if (d[r] == '\r') {
            d[w++] = '\n';
            if (r + 1 < to && d[r + 1] == '\n')
                ++r;
        } else {
            d[w++] = d[r];
        }
    }
    return std::string_view(d + from, w - from);
}

size_t XmlScanner::resumeFrom(size_t pos, size_t minimum) const
{
    // A terminator of up to 3 bytes may straddle the end of what was searched before.
    const size_t searched = pos + m_pendingScan;
    return std::max(minimum, searched >= 2 ? searched - 2 : 0);
}

XmlScanner::Status XmlScanner::scan(bool last)
{
    const char* d = m_buf.data();
    const size_t n = m_buf.size();
    size_t pos = m_pos;
    while (true) {
        m_pos = pos;
        if (pos >= n) {
            if (!last)
                return NeedMore;
            if (!m_sawRoot)
                return fail(QStringLiteral("缺少根元素"));
            return fail(QStringLiteral("XML 提前结束"));
        }
        if (d[pos] != '<') {
            const void* lt = std::memchr(d + pos, '<', n - pos);
            size_t end = lt ? size_t(static_cast<const char*>(lt) - d) : n;
            std::string_view piece(d + pos, end - pos);
            // A CR ending the input so far may be the first half of a CR LF: it waits.
            const bool holdCr = !lt && !last && d[end - 1] == '\r';
            if (holdCr)
                --end;
            if (std::memchr(d + pos, '\r', end - pos))
                piece = normalizeLineEnds(pos, end);
            else
                piece = std::string_view(d + pos, end - pos);
            if (m_open.empty()) {
                if (std::any_of(piece.begin(), piece.end(), [](char c) { return !isSpace(c); }))
                    return fail(QStringLiteral("根元素之外出现文本"));
            } else if (!piece.empty() && !m_h.text(piece, false)) {
                return Failed;
            }
            pos = end;
            if (holdCr) {
                m_pos = pos;
                return NeedMore;
            }
            continue;
        }
        size_t next = 0;
        const Status st = markup(pos, &next, last);
        if (st != Done)
            return st;
        m_pendingScan = 0;
        m_tagQuote = 0;
        pos = next;
        if (m_done) {
            m_pos = pos;
            return Done;
        }
    }
}

// One markup token at pos. Done with *next past it when complete; NeedMore (remembering
// how far it was searched) when the buffer ends inside it.
XmlScanner::Status XmlScanner::markup(size_t pos, size_t* next, bool last)
{
    const char* d = m_buf.data();
    const size_t n = m_buf.size();
    auto needMore = [&]() {
        if (last)
            return fail(QStringLiteral("XML 提前结束"));
        m_pendingScan = n - pos;
        if (m_pendingScan > kMaxXmlToken)
            return fail(QStringLiteral("标记长度超过 %1 MiB 的上限").arg(kMaxXmlToken / (1024 * 1024)));
        return NeedMore;
    };
    auto findFrom = [&](const char* what, size_t minimum) {
        return m_buf.find(what, resumeFrom(pos, minimum));
    };
    if (n - pos < 2)
        return needMore();
    const char c1 = d[pos + 1];
    if (c1 == '?') {
        const size_t e = findFrom("?>", pos + 2);
        if (e == std::string::npos)
            return needMore();
        const std::string_view pi(d + pos + 2, e - pos - 2);
        if (pi.substr(0, 4) == "xml " || pi.substr(0, 4) == "xml\t") {
            const size_t enc = pi.find("encoding");
            if (enc != std::string_view::npos) {
                std::string v(pi.substr(enc + 8, 16));
                for (char& c : v)
                    c = char(std::tolower(static_cast<unsigned char>(c)));
                const bool utf16 = m_utf16 && v.find("utf-16") != std::string::npos;
                if (v.find("utf-8") == std::string::npos && v.find("utf8") == std::string::npos && !utf16)
                    return fail(QStringLiteral("不支持的 XML 编码（只支持 UTF-8 和带字节序标记的 UTF-16）"));
            }
        }
        *next = e + 2;
        return Done;
    }
    if (c1 == '!') {
        if (n - pos >= 4 && m_buf.compare(pos, 4, "<!--") == 0) {
            const size_t e = findFrom("-->", pos + 4);
            if (e == std::string::npos)
                return needMore();
            *next = e + 3;
            return Done;
        }
        if (n - pos < 9 && !last) {
            // Too short to tell CDATA from a declaration: nothing has been searched yet,
            // so a later search must not skip these bytes.
            m_pendingScan = 0;
            return NeedMore;
        }
        if (m_buf.compare(pos, 9, "<![CDATA[") == 0) {
            if (m_open.empty())
                return fail(QStringLiteral("根元素之外出现 CDATA"));
            const size_t e = findFrom("]]>", pos + 9);
            if (e == std::string::npos)
                return needMore();
            const std::string_view cdata = std::memchr(d + pos + 9, '\r', e - pos - 9)
                                               ? normalizeLineEnds(pos + 9, e)
                                               : std::string_view(d + pos + 9, e - pos - 9);
            if (!cdata.empty() && !m_h.text(cdata, true))
                return Failed;
            *next = e + 3;
            return Done;
        }
        if (m_buf.compare(pos, 9, "<!DOCTYPE") == 0)
            return fail(QStringLiteral("含有 DTD 声明，已拒绝"), true);
        return fail(QStringLiteral("无法识别的标记"));
    }
    if (c1 == '/') {
        const void* gt = std::memchr(d + pos + m_pendingScan, '>', n - pos - m_pendingScan);
        if (!gt)
            return needMore();
        const size_t e = size_t(static_cast<const char*>(gt) - d);
        std::string_view name(d + pos + 2, e - pos - 2);
        while (!name.empty() && isSpace(name.back()))
            name.remove_suffix(1);
        if (m_open.empty() || openName() != name)
            return fail(QStringLiteral("结束标记 </%1> 与开始标记不匹配").arg(fromUtf8(name.substr(0, 64))));
        m_names.resize(m_open.back());
        m_open.pop_back();
        if (!m_h.end(localName(name)))
            return Failed;
        *next = e + 1;
        m_done = m_open.empty();
        return Done;
    }
    // A start tag. Most are plain and whole in the buffer: read them in one pass. Any
    // other (cut by the piece boundary, or anything unusual) takes the careful path: find
    // its '>' outside quoted values, resuming where the last search stopped, then parse
    // the whole tag once. Trying the quick pass only on a token's first look keeps the
    // work linear however the input is split.
    if (m_pendingScan == 0) {
        Status st = Done;
        if (quickStartTag(pos, next, &st))
            return st;
    }
    size_t i = pos + std::max<size_t>(1, m_pendingScan);
    char quote = m_tagQuote;
    while (i < n) {
        if (quote) {
            const void* q = std::memchr(d + i, quote, n - i);
            if (!q) {
                i = n;
                break;
            }
            i = size_t(static_cast<const char*>(q) - d) + 1;
            quote = 0;
            continue;
        }
        const char c = d[i];
        if (c == '>')
            break;
        if (c == '"' || c == '\'')
            quote = c;
        else if (c == '<')
            return fail(QStringLiteral("标记中出现 <"));
        ++i;
    }
    if (i >= n) {
        m_tagQuote = quote;
        const Status st = needMore();
        return st;
    }
    return startTag(pos, i, next);
}

XmlScanner::Status XmlScanner::startTag(size_t pos, size_t end, size_t* next)
{
    const char* d = m_buf.data();
    size_t p = pos + 1;
    const size_t nameStart = p;
    while (p < end && !isSpace(d[p]) && d[p] != '/') {
        const char c = d[p];
        if (c == '&' || c == '"' || c == '\'' || c == '=')
            return fail(QStringLiteral("元素名无效"));
        ++p;
    }
    const std::string_view qname(d + nameStart, p - nameStart);
    if (qname.empty())
        return fail(QStringLiteral("元素名为空"));
    // Only an error names the tag: no text is made for the millions of good ones.
    const auto shown = [&] { return fromUtf8(qname.substr(0, 64)); };
    m_attrs.clear();
    bool selfClosing = false;
    while (true) {
        while (p < end && isSpace(d[p]))
            ++p;
        if (p >= end)
            break;
        if (d[p] == '/') {
            if (p + 1 != end)
                return fail(QStringLiteral("标记 <%1> 格式错误").arg(shown()));
            selfClosing = true;
            break;
        }
        const size_t an = p;
        while (p < end && d[p] != '=' && !isSpace(d[p]) && d[p] != '/')
            ++p;
        const std::string_view aname(d + an, p - an);
        while (p < end && isSpace(d[p]))
            ++p;
        if (aname.empty() || p >= end || d[p] != '=')
            return fail(QStringLiteral("标记 <%1> 的属性格式错误").arg(shown()));
        ++p;
        while (p < end && isSpace(d[p]))
            ++p;
        if (p >= end || (d[p] != '"' && d[p] != '\''))
            return fail(QStringLiteral("标记 <%1> 的属性值缺少引号").arg(shown()));
        const char q = d[p];
        const void* close = std::memchr(d + p + 1, q, end - p - 1);
        if (!close)
            return fail(QStringLiteral("标记 <%1> 格式错误").arg(shown()));
        const size_t ve = size_t(static_cast<const char*>(close) - d);
        m_attrs.push_back({localName(aname), std::string_view(d + p + 1, ve - p - 1)});
        // A missing blank before the next attribute is read as one: the tag still has
        // only one reading (spreadsheets and LibreOffice accept it).
        p = ve + 1;
    }
    return openElement(qname, localName(qname), selfClosing, end, next);
}

bool XmlScanner::quickStartTag(size_t pos, size_t* next, Status* st)
{
    const char* d = m_buf.data();
    const size_t n = m_buf.size();
    size_t p = pos + 1;
    size_t colon = 0;
    while (p < n && !endsName(d[p])) {
        if (d[p] == ':' && colon == 0)
            colon = p;
        ++p;
    }
    if (p == pos + 1)
        return false;
    const std::string_view qname(d + pos + 1, p - pos - 1);
    const std::string_view local = colon ? std::string_view(d + colon + 1, p - colon - 1) : qname;
    m_attrs.clear();
    while (true) {
        while (p < n && isSpace(d[p]))
            ++p;
        if (p >= n)
            return false;
        if (d[p] == '>') {
            *st = openElement(qname, local, false, p, next);
            return true;
        }
        if (d[p] == '/') {
            if (p + 1 >= n || d[p + 1] != '>')
                return false;
            *st = openElement(qname, local, true, p + 1, next);
            return true;
        }
        const size_t an = p;
        size_t acolon = 0;
        while (p < n && !endsName(d[p])) {
            if (d[p] == ':' && acolon == 0)
                acolon = p;
            ++p;
        }
        if (p == an || p + 1 >= n || d[p] != '=' || (d[p + 1] != '"' && d[p + 1] != '\''))
            return false;
        const std::string_view aname = acolon ? std::string_view(d + acolon + 1, p - acolon - 1)
                                              : std::string_view(d + an, p - an);
        p += 2;
        const void* close = std::memchr(d + p, d[p - 1], n - p);
        if (!close)
            return false;
        const size_t ve = size_t(static_cast<const char*>(close) - d);
        m_attrs.push_back({aname, std::string_view(d + p, ve - p)});
        p = ve + 1;
        if (p < n && !isSpace(d[p]) && d[p] != '/' && d[p] != '>')
            return false;
    }
}

XmlScanner::Status XmlScanner::openElement(std::string_view qname, std::string_view local, bool selfClosing,
                                           size_t end, size_t* next)
{
    if (m_open.empty() && m_sawRoot)
        return fail(QStringLiteral("出现第二个根元素"));
    if (m_open.size() >= size_t(kMaxXmlDepth))
        return fail(QStringLiteral("XML 嵌套超过 %1 层的上限").arg(kMaxXmlDepth));
    m_sawRoot = true;
    if (!m_h.start(local, m_attrs))
        return Failed;
    *next = end + 1;
    if (selfClosing) {
        if (!m_h.end(local))
            return Failed;
        m_done = m_open.empty();
    } else {
        m_open.push_back(m_names.size());
        m_names.append(qname);
    }
    return Done;
}

}  // namespace utils::xlsx
