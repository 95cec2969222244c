#pragma once
// The interface catalogue: seven descriptors keyed by display name, plus the interface
// list in select order. Built once at start-up (InitCatalogue) and read-only afterwards,
// so any thread may read it without locking.
#include "model/fields.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <variant>

namespace global {

using StringMap = QMap<QString, QString>;
// A value of an answer-reading rule: a text, a whole number or a role map.
using RuleValue = std::variant<QString, qint64, StringMap>;
using RuleMap = QMap<QString, RuleValue>;
// A descriptor field: text, list of texts, list of rows, text map or rule map.
using Field = std::variant<QString, QStringList, QList<QStringList>, StringMap, RuleMap>;
using Descriptor = QMap<QString, Field>;

// --- The typed descriptor: what internal code reads. -----------------------------------

// Which template carries the AppKey placeholder ("authtype").
enum class AuthPlace { Header, Params };

// The request an interface sends, with its placeholders ("APP-KEY", "Realname" ...).
struct RequestTemplate {
    QString scheme;  // "http" or "https"
    QString host;    // host[:port]
    QString path;    // "/idcard/query"
    QString method;  // "GET"
    AuthPlace auth = AuthPlace::Params;
    StringMap header;
    StringMap params;
    // scheme "://" host path: the descriptor's "url".
    QString url() const;
    // "header" or "params": the descriptor's "authtype".
    QString authtype() const;
};

// What a field of the provider's answer becomes (the values of a role map).
enum class AnswerRole { JobId, Result, Msg, Error };

// The answer-reading rules ("response"), in their generic form: any answer field can carry
// any role.
struct AnswerRules {
    QString checkCode;                           // top-level field that decides success
    std::variant<QString, qint64> successValue;  // the value it holds on success
    QStringList reasonFields;                    // top-level fields holding the reason text
    struct Role {
        QString field;
        AnswerRole role;
    };
    struct Nested {
        QString object;      // a top-level field holding an object
        QList<Role> fields;  // fields of that object and their roles
    };
    QList<Nested> nested;
    // The rules as the string-keyed role map the answer is judged by ("response").
    RuleMap ruleMap() const;
};

// One interface. The facade below (GetApiInfo*, "colums", "codeExp" ...) is generated
// from it.
struct InterfaceDescriptor {
    QString name;                    // display name, "[641]身份证实名认证(Tovra)"
    QString keySetting;              // "key"
    QString concurrencySetting;      // "concurrency"
    QList<model::FieldId> fields;    // the record fields sent, in template header order
    QStringList columns;             // "colums": the input headers + the state columns
    QList<QStringList> example;      // "example": header row and one sample row
    RequestTemplate request;         // "url", "method", "authtype", "header", "params"
    AnswerRules answer;              // "checkCode", "response"
    QString codePattern;             // "codeExp": failure codes that pause the run
    QString support;                 // "support"
};

// The role's name in a descriptor's role map ("jobid", "result", "msg", "error").
QString RoleName(AnswerRole role);

inline const QString kDefaultApi = QStringLiteral("[641]身份证实名认证(Tovra)");

// Whether this build sends every interface over https (the configure-time setting).
bool BuildForcesHttps();

struct ApiHosts {
    QString host1, host2, tlsHost, host3;  // host[:port]; tlsHost empty = each entry's own host
    // true: every interface over https; false: each entry's own scheme (642 https, the rest http).
    bool forceHttps = BuildForcesHttps();
};
// The hosts fixed at configure time.
ApiHosts DefaultApiHosts();
// Builds the catalogue. Start-up calls it once with DefaultApiHosts(); tests may call it
// again before any run to point the endpoints at a simulator on another port.
void InitCatalogue(const ApiHosts& hosts = DefaultApiHosts());

// The typed descriptor of a display name; an empty descriptor (no columns, empty pattern
// and templates) for a name that is no entry, as the facade gives empty values.
const InterfaceDescriptor& DescriptorOf(const QString& name);
// The seven descriptors. Read-only after InitCatalogue.
const QMap<QString, InterfaceDescriptor>& Interfaces();

// --- The facade: the string-keyed accessors, generated from the typed form. ----

const QMap<QString, Descriptor>& Catalogue();
// The seven display names in the order the interface select offers them.
const QStringList& ApiList();

// Accessors: a missing name, missing field or other kind gives the empty value.
QString GetApiInfoStr(const QString& name, const QString& field);
QStringList GetApiInfoSlice(const QString& name, const QString& field);
QList<QStringList> GetApiInfo2Slice(const QString& name, const QString& field);
StringMap GetApiInfoMap(const QString& name, const QString& field);
RuleMap GetApiInfoMapI(const QString& name, const QString& field);

// The column width table: eight (column title, 180) pairs in header order.
const QList<QPair<QString, int>>& ColumnWidths();

}  // namespace global
