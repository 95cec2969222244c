#include "widgets/queuerun.h"
// Placeholder until the runner lands.
namespace widgets {
void queueRun() {}
void apiRequest(const std::shared_ptr<utils::PoolChanWt>& pool, const QString&, const QString&, const QString&,
                const global::StringMap&, global::StringMap, model::Persons, const global::RuleMap&)
{
    pool->Done();
}
void StartRunner() {}
void WaitForRunnersForTests() {}
}  // namespace widgets
