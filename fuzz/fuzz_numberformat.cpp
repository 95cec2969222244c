// Compiles arbitrary format codes and formats numbers and a text with them. Every code
// must give a text in bounded time and memory: no crash, no sanitizer report, no more
// than a few characters per character of the code beyond the number's own digits.
#include "utils/xlsx/numberformat.h"

#include <QString>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 8)
        return 0;
    double v = 0;
    std::memcpy(&v, data, sizeof v);
    const QString code = QString::fromUtf8(reinterpret_cast<const char*>(data) + 8, qsizetype(size - 8))
                             .left(utils::xlsx::kMaxFormatCode);
    const utils::xlsx::NumberFormat f = utils::xlsx::NumberFormat::Compile(code);
    const double values[] = {v, -v, 0, 1e20, 123456789012345678.0, 0.1 + 0.2, 45358.75};
    for (double x : values) {
        // Bit 2: the file wrote exactly this integer (every digit of a huge one shows);
        // bit 3: a date cell's calendar days.
        const QString shown = f.formatNumber(x, data[0] & 1, (data[0] & 2) != 0, (data[0] & 4) != 0);
        // A number shows at most its 15 digits plus the code's padding and the exponent's
        // places (1e308 in fixed notation).
        if (shown.size() > 400 + 8 * code.size()) {
            std::fprintf(stderr, "text of %lld characters from a code of %lld\n", (long long)shown.size(), (long long)code.size());
            std::abort();
        }
    }
    const QString text = f.formatText(QStringLiteral("abc"));
    if (text.size() > 3 + 4 * code.size())
        std::abort();
    return 0;
}
