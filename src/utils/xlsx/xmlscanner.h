#pragma once
// The one XML scanner of the workbook reader: a push scanner over UTF-8 bytes (UTF-16 with
// a byte order mark is converted as it comes), fed piece by piece as a part is inflated.
// It reads the same document however the input is split; every byte is looked at a
// bounded number of times (a token cut by a piece boundary is resumed, not rescanned),
// nesting is capped, and any DTD or other encoding is refused. Text has its line ends
// read as XML says (CR LF and CR as LF). One scanner per part; not shared between threads.
#include <QString>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QStringDecoder;

namespace utils::xlsx {

// Deeper nesting than any spreadsheet part needs (they use fewer than 10 levels).
constexpr int kMaxXmlDepth = 100;
// A single tag, comment, CDATA section or processing instruction longer than this is
// refused: real parts never come near it, and the whole token has to be held at once.
constexpr size_t kMaxXmlToken = 16 * 1024 * 1024;

struct XmlAttr {
    std::string_view name;   // local name (prefix dropped)
    std::string_view value;  // raw, entities not decoded
};

std::string_view XmlAttrValue(const std::vector<XmlAttr>& attrs, std::string_view name);

// Receives the tokens in document order. Each call returns false to stop the scan (the
// handler keeps its own reason). Text may arrive in several pieces; cdata pieces are raw
// (no entities to decode), the others still carry entity references.
class XmlHandler {
public:
    virtual ~XmlHandler() = default;
    virtual bool start(std::string_view local, const std::vector<XmlAttr>& attrs) = 0;
    virtual bool end(std::string_view local) = 0;
    virtual bool text(std::string_view piece, bool cdata) = 0;
};

class XmlScanner {
public:
    enum Status { NeedMore, Done, Failed };

    explicit XmlScanner(XmlHandler& handler);
    ~XmlScanner();
    XmlScanner(const XmlScanner&) = delete;
    XmlScanner& operator=(const XmlScanner&) = delete;

    // Scans the next piece; last marks the end of the input. Done once the root element
    // has closed (anything after it is not looked at). Failed with error() set for bad
    // XML; with error() empty when the handler stopped.
    Status feed(const char* data, size_t size, bool last);

    const QString& error() const { return m_error; }
    bool refusedDtd() const { return m_dtd; }

private:
    Status scan(bool last);
    Status markup(size_t pos, size_t* next, bool last);
    Status startTag(size_t pos, size_t end, size_t* next);
    // A plain start tag whole in the buffer, in one pass; false (nothing reported) when
    // the tag needs the careful path.
    bool quickStartTag(size_t pos, size_t* next, Status* st);
    Status openElement(std::string_view qname, std::string_view local, bool selfClosing, size_t end, size_t* next);
    std::string_view openName() const { return std::string_view(m_names).substr(m_open.back()); }
    Status fail(const QString& e, bool dtd = false);
    void appendUtf16(const char* data, size_t size, bool last);
    std::string_view normalizeLineEnds(size_t from, size_t to);
    // Where the search for a terminator of the pending token continues.
    size_t resumeFrom(size_t pos, size_t minimum) const;

    XmlHandler& m_h;
    std::unique_ptr<QStringDecoder> m_utf16;  // set when the input is UTF-16
    QString m_pendingHigh;                    // the first half of a pair cut by a piece
    std::string m_buf;
    size_t m_pos = 0;          // first byte not yet consumed
    size_t m_pendingScan = 0;  // bytes of the pending token already searched (from m_pos)
    char m_tagQuote = 0;       // quote open at the end of the searched part of a start tag
    bool m_first = true;
    // The names of the open elements, one after another, and where each starts.
    std::string m_names;
    std::vector<size_t> m_open;
    std::vector<XmlAttr> m_attrs;
    bool m_sawRoot = false, m_done = false, m_dtd = false;
    QString m_error;
};

// Replaces the predefined entities and character references. False on an unknown or broken
// reference (with no DTD no other entity can exist).
bool DecodeXmlEntities(std::string_view raw, std::string* out);
// Entities decoded and converted; false on a broken reference.
bool DecodeXmlText(std::string_view raw, QString* out);

}  // namespace utils::xlsx
