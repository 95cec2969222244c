/*
 * Looks up an interface's stored text and parses it into a bounded request count.
 */
#include "global/concurrency.h"

#include "global/settings.h"

#include <algorithm>

namespace global {

int ClampConcurrency(const QString& text, int fallback)
{
    bool numeric = false;
    const qint64 n = text.trimmed().toLongLong(&numeric);
    // The clamp runs in 64 bits, before narrowing: "4294967297" gives 20, not 1.
    const qint64 value = numeric ? n : fallback;
    return int(std::clamp<qint64>(value, kMinConcurrency, kMaxConcurrency));
}

int StoredConcurrency(const QString& api, int fallback)
{
    return ClampConcurrency(GetPreferenceStr(api, QStringLiteral("concurrency"), QString()), fallback);
}

}  // namespace global
