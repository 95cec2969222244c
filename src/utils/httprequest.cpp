#include "utils/httprequest.h"
// Placeholder until the libcurl client lands.
namespace utils {
Result<QString> HttpRequest(const QString&, const QString&, const StringMap&, const StringMap&, int, const QString&)
{
    return {QString(), QStringLiteral("not implemented")};
}
QByteArray EncodeForm(const StringMap&) { return {}; }
QByteArray CanonicalHeaderName(const QString& name) { return name.toLatin1(); }
}  // namespace utils
