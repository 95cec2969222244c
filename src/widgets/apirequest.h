#pragma once
// One record's request: filling the templates (key rule, field rule) and judging the
// provider's answer into a verdict. Runs on the workers of a run, several at once.
#include "global/api.h"
#include "model/database.h"

namespace widgets {

class BatchRunner;

// Key rule: in the map that authtype names ("header" or "params"), every "APP-KEY" inside
// a value is replaced by appKey. Works on the caller's copies.
void ApplyKeyRule(const QString& authtype, const QString& appKey, global::StringMap& header,
                  global::StringMap& params);
// Field rule: a parameter whose whole value is a field's placeholder (model/fields.h) takes
// the record's value of that field.
void ApplyFieldRule(global::StringMap& params, const model::Persons& person);

// Sends the request and returns the verdict. Pauses runner's run on a transport failure or
// on a code matching the failure-code pattern codeExp. Every verdict text has
// the registered AppKeys masked (also percent-encoded echoes) and is at most 1000
// characters plus a mark that it was cut. delivery (when given) says whether the request
// was answered, certainly never left the machine, or may have reached the provider.
model::Verdict ApiRequstDispatch(const QString& url, const QString& method, const QString& checkCode,
                                 const global::StringMap& header, const global::StringMap& params,
                                 const global::RuleMap& response, const QString& codeExp, BatchRunner& runner,
                                 model::Delivery* delivery = nullptr);

// The judging part alone, for a body that arrived (tests and fuzzing). paused is set when
// the answer's code matches codeExp.
model::Verdict EvaluateAnswer(const QByteArray& body, const QString& checkCode,
                              const global::RuleMap& response, const QString& codeExp, bool* paused);

}  // namespace widgets
