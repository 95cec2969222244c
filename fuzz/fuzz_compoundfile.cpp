// Feeds arbitrary bytes to the compound-file reader and the EncryptionInfo parser, as an
// encrypted workbook reaches them. Every input must be answered in time linear in its size:
// no crash, no hang, no sanitizer report, and no stream longer than its cap. The key
// derivation (50,000 hash rounds a try) is left to the tests.
#include "utils/xlsx/compoundfile.h"
#include "utils/xlsx/officecrypto.h"

#include <QByteArray>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace utils::xlsx;
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    CompoundFile cfb;
    if (!cfb.parse(bytes))
        return 0;
    constexpr qint64 kCap = 1 << 20;
    for (const char16_t* name : {u"EncryptionInfo", u"EncryptedPackage"}) {
        QByteArray stream;
        if (cfb.stream(QStringView(name), kCap, &stream) != CompoundFile::Found::Stream)
            continue;
        if (stream.size() > kCap) {
            std::fprintf(stderr, "stream of %lld bytes past its cap\n", (long long)stream.size());
            std::abort();
        }
        EncryptionInfo info;
        ParseEncryptionInfo(stream, &info);
    }
    return 0;
}
