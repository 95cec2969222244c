#include "utils/workbookreader.h"
// Placeholder until the reader lands.
namespace utils {
Result<WorkbookInfo> ReadWorkbookInfo(const QString&) { return {{}, QStringLiteral("not implemented")}; }
Result<Sheet> ReadFirstSheet(const QString&, const std::function<void(double)>&) { return {{}, QStringLiteral("not implemented")}; }
}  // namespace utils
