/*
 * Both rule functions leave their maps untouched, while dispatching and judging ignore their input
 * and return the same fixed failure verdict, so no request is sent from here.
 */
#include "widgets/apirequest.h"
// Placeholder until the dispatch lands.
namespace widgets {
void ApplyKeyRule(const QString&, const QString&, global::StringMap&, global::StringMap&) {}
void ApplyFieldRule(global::StringMap&, const model::Persons&) {}
QStringList ApiRequstDispatch(const QString&, const QString&, const QString&, const global::StringMap&,
                              const global::StringMap&, const global::RuleMap&)
{
    return {QStringLiteral("处理失败"), QString(), QString()};
}
QStringList EvaluateAnswer(const QByteArray&, const QString&, const global::RuleMap&, const QString&, bool* paused)
{
    // The caller may pass null; otherwise the flag is cleared.
    if (paused) *paused = false;
    return {QStringLiteral("处理失败"), QString(), QString()};
}
}  // namespace widgets
