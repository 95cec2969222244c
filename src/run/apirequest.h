#pragma once
// One record's request: filling the templates (key rule, field rule) and judging the
// provider's answer into a verdict. Runs on the workers of a run, several at once.
#include "global/api.h"
#include "model/database.h"

#include <optional>

namespace widgets {

// Key rule: in the template that auth names, every "APP-KEY" inside a value is replaced by
// appKey. Works on the caller's copies.
void ApplyKeyRule(global::AuthPlace auth, const QString& appKey, global::StringMap& header,
                  global::StringMap& params);
// Field rule: a parameter whose whole value is a field's placeholder (model/fields.h) takes
// the record's value of that field.
void ApplyFieldRule(global::StringMap& params, const model::Persons& person);

// What one request came to.
struct Dispatched {
    model::Verdict verdict;
    // Whether the request was answered, certainly never left the machine, or may have
    // reached the provider.
    model::Delivery delivery = model::Delivery::Answered;
    // Set when the run must pause (a transport failure, or a code matching the failure-code
    // pattern): the status line's message.
    std::optional<QString> pause;
};

// Sends the request and judges the answer by rules. Every verdict text has the registered
// AppKeys masked (also percent-encoded echoes) and is at most 1000 characters plus a mark
// that it was cut.
Dispatched ApiRequstDispatch(const QString& url, const QString& method, const global::StringMap& header,
                              const global::StringMap& params, const global::AnswerRules& rules, const QString& codeExp);

// The judging part alone, for a body that arrived (tests and fuzzing). paused is set when
// the answer's code matches codeExp.
model::Verdict EvaluateAnswer(const QByteArray& body, const global::AnswerRules& rules, const QString& codeExp,
                              bool* paused);

}  // namespace widgets
