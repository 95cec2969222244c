#include "run/apirequest.h"

#include "model/fields.h"
#include "utils/httprequest.h"
#include "utils/log.h"
#include "utils/personalmask.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLocale>
#include <QRegularExpression>
#include <cmath>
#include <limits>
#include <optional>

namespace widgets {
namespace {

const QString kAppKeyPlaceholder = QStringLiteral("APP-KEY");

// A JSON number as a whole number, truncated toward zero; clamped so that a huge value
// never overflows.
qint64 truncated(double v)
{
    if (v >= 9.2233720368547748e18)
        return std::numeric_limits<qint64>::max();
    if (v <= -9.2233720368547748e18)
        return std::numeric_limits<qint64>::min();
    return qint64(std::trunc(v));
}

// Shortest decimal text of a number (1 -> "1", 1.5 -> "1.5").
QString numberText(double v)
{
    if (std::trunc(v) == v && std::fabs(v) < 9.0e15)
        return QString::number(qint64(v));
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

// How an answer value becomes text where a text is expected: strings as they are,
// numbers in decimal, booleans "true"/"false", lists and objects as compact JSON.
QString valueText(const QJsonValue& v, bool integerNumbers)
{
    switch (v.type()) {
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Double:
        return integerNumbers ? QString::number(truncated(v.toDouble())) : numberText(v.toDouble());
    case QJsonValue::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    default:
        return QString();
    }
}

bool present(const QJsonValue& v)
{
    return !v.isUndefined() && !v.isNull();
}

// Longest verdict text kept (stored, shown, exported) and longest "resp:" line. Answers are
// a few hundred bytes; anything longer is cut with a mark that says so.
constexpr qsizetype kMaxVerdictText = 1000;
constexpr qsizetype kMaxRespLine = 2000;

QString cut(const QString& text, qsizetype max)
{
    if (text.size() <= max)
        return text;
    qsizetype keep = max;
    if (text.at(keep - 1).isHighSurrogate())
        --keep;  // never half a character
    return text.left(keep) + QStringLiteral("…[已截断，原长 %1 字符]").arg(text.size());
}

// A provider may echo the AppKey in any text of its answer: every verdict text is masked
// (in every form an echo takes) before it is cut, stored or shown. Masking comes
// first, so a cut can never leave part of a key in the clear.
model::Verdict logVerdict(model::Verdict verdict)
{
    for (QString* text : {&verdict.result, &verdict.message, &verdict.jobId})
        *text = cut(utils::Redact(*text), kMaxVerdictText);
    utils::Log({QStringLiteral("----"), verdict.result, verdict.message, verdict.jobId,
                QStringLiteral("==：jobid：") + verdict.jobId + QStringLiteral(" result:") + verdict.result +
                    QStringLiteral(" msg:") + verdict.message});
    return verdict;
}

}  // namespace

void ApplyKeyRule(global::AuthPlace auth, const QString& appKey, global::StringMap& header, global::StringMap& params)
{
    global::StringMap& target = auth == global::AuthPlace::Header ? header : params;
    for (auto it = target.begin(); it != target.end(); ++it)
        if (it.value().contains(kAppKeyPlaceholder))
            it.value().replace(kAppKeyPlaceholder, appKey);
}

void ApplyFieldRule(global::StringMap& params, const model::Persons& person)
{
    for (auto it = params.begin(); it != params.end(); ++it)
        if (const model::RecordField* f = model::FieldForPlaceholder(it.value()))
            it.value() = person.*f->member;
}

model::Verdict EvaluateAnswer(const QByteArray& body, const global::AnswerRules& rules, const QString& codeExp,
                              bool* paused)
{
    if (paused)
        *paused = false;
    // A key cut in two members lands in two verdict texts: each half is masked there too.
    const utils::AnswerScope pieces(QString::fromUtf8(body));

    QJsonObject answer;
    if (body.trimmed() != "null") {
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
        if (parseError.error != QJsonParseError::NoError)
            return logVerdict({QStringLiteral("处理失败"), parseError.errorString(), QString()});
        if (!doc.isObject())
            return logVerdict({QStringLiteral("处理失败"), QStringLiteral("answer is not a JSON object"), QString()});
        answer = doc.object();
    }
    // Masked before the cut, so that a cut never leaves part of a number in the clear.
    utils::Log({QStringLiteral("resp:"), cut(utils::MaskPersonal(utils::Redact(QString::fromUtf8(body))), kMaxRespLine)});

    // Success test: the check-code field against the value it holds on success.
    bool success = false;
    QString code;
    const QJsonValue a = answer.value(rules.checkCode);
    if (present(a)) {
        if (const qint64* want = std::get_if<qint64>(&rules.successValue)) {
            if (a.isDouble()) {
                const qint64 got = truncated(a.toDouble());
                code = QString::number(got);
                success = got == *want;
            }
        } else if (const QString* wantText = std::get_if<QString>(&rules.successValue)) {
            if (a.isString()) {
                code = a.toString();
                success = code == *wantText;
            }
        }
    }

    QString reason, result, detail, jobid;
    std::optional<QString> message;
    bool haveDetail = false;
    for (const QString& field : rules.reasonFields) {
        const QJsonValue v = answer.value(field);
        if (field != rules.checkCode && present(v) && v.isString())
            reason = v.toString();
    }
    for (const global::AnswerRules::Nested& n : rules.nested) {
        const QJsonValue field = answer.value(n.object);
        if (n.object == rules.checkCode || !present(field) || !field.isObject())
            continue;
        const QJsonObject nested = field.toObject();
        for (const global::AnswerRules::Role& r : n.fields) {
            const QJsonValue v = nested.value(r.field);
            if (!present(v))
                continue;
            switch (r.role) {
            case global::AnswerRole::JobId:
                jobid = valueText(v, false);
                break;
            case global::AnswerRole::Result:
                if (success)
                    result = valueText(v, true);
                break;
            case global::AnswerRole::Msg:
                if (success)
                    message = valueText(v, false);
                break;
            case global::AnswerRole::Error:
                if (!success) {
                    detail = valueText(v, true);
                    haveDetail = true;
                }
                break;
            }
        }
    }

    if (!success) {
        const QString failure = haveDetail ? code + QLatin1Char(':') + detail + QLatin1Char(':') + reason
                                           : code + QLatin1Char(':') + reason;
        // A pattern that does not compile matches nothing.
        const QRegularExpression pattern(codeExp);
        if (paused && pattern.isValid() && pattern.match(code).hasMatch())
            *paused = true;
        return logVerdict({QStringLiteral("查询失败"), failure, jobid});
    }
    return logVerdict({result, message.value_or(reason), jobid});
}

Dispatched ApiRequstDispatch(const QString& url, const QString& method, const global::StringMap& header,
                              const global::StringMap& params, const global::AnswerRules& rules, const QString& codeExp)
{
    const utils::RecordScope record = utils::RecordScope::FromParameters(params);  // for this record's lines
    utils::RequestFate fate = utils::RequestFate::Answered;
    const utils::Result<QString> answer = utils::HttpRequest(method, url, params, header, 5, QString(), &fate);
    Dispatched out;
    out.delivery = fate == utils::RequestFate::Answered    ? model::Delivery::Answered
                   : fate == utils::RequestFate::NeverSent ? model::Delivery::Undelivered
                                                           : model::Delivery::Uncertain;
    if (!answer.ok()) {
        out.pause = QStringLiteral("当前任务已暂停");
        out.verdict = logVerdict({QStringLiteral("处理失败"), answer.error, QString()});
        return out;
    }
    bool pause = false;
    out.verdict = EvaluateAnswer(answer.value.toUtf8(), rules, codeExp, &pause);
    if (pause)
        out.pause = out.verdict.message;
    return out;
}

}  // namespace widgets
