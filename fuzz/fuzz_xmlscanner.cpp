// Feeds arbitrary bytes to the workbook reader's XML scanner, split into pieces at places
// taken from the input itself. The scanner must answer every input without a crash, a hang
// or a sanitizer report, and must see the same document however it is split.
#include "utils/xlsx/xmlscanner.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Writes each token down, so two scans can be compared.
class Recorder : public utils::xlsx::XmlHandler {
public:
    std::string log;
    int depth = 0;
    bool start(std::string_view n, const std::vector<utils::xlsx::XmlAttr>& attrs) override
    {
        if (++depth > utils::xlsx::kMaxXmlDepth)
            std::abort();
        log += '<';
        log += n;
        for (const auto& a : attrs) {
            log += ' ';
            log += a.name;
            log += '=';
            log += a.value;
        }
        log += '>';
        return true;
    }
    bool end(std::string_view n) override
    {
        --depth;
        log += "</";
        log += n;
        return true;
    }
    bool text(std::string_view piece, bool cdata) override
    {
        log += piece;  // pieces may be cut differently; only their bytes are compared
        return true;
    }
};

std::string scan(const uint8_t* data, size_t size, size_t step, bool* ok)
{
    Recorder r;
    utils::xlsx::XmlScanner s(r);
    utils::xlsx::XmlScanner::Status st = utils::xlsx::XmlScanner::NeedMore;
    size_t pos = 0;
    while (st == utils::xlsx::XmlScanner::NeedMore) {
        const size_t n = std::min(step, size - pos);
        st = s.feed(reinterpret_cast<const char*>(data) + pos, n, pos + n == size);
        pos += n;
        if (pos == size && st == utils::xlsx::XmlScanner::NeedMore)
            std::abort();  // the last piece must settle the outcome
    }
    *ok = st == utils::xlsx::XmlScanner::Done;
    return r.log;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    bool whole = false, split = false;
    const std::string a = scan(data, size, size ? size : 1, &whole);
    const size_t step = size > 0 ? 1 + data[0] % 17 : 1;
    const std::string b = scan(data, size, step, &split);
    if (whole != split || (whole && a != b)) {
        std::fprintf(stderr, "the document read depends on how the input is split\n");
        std::abort();
    }
    return 0;
}
