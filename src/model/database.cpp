#include "model/database.h"
#include "model/sqlite.h"
// Placeholder until the store lands.
namespace model {
const char* const kCreateScript = "";
utils::Result<HandlePtr> InitDB(const QString&) { return {nullptr, QStringLiteral("not implemented")}; }
void InitDatabase() {}
bool CheckTable() { return false; }
void ResetHandlesForTests() {}
}  // namespace model
