#pragma once
// The interface catalogue: seven descriptors keyed by display name, plus the interface
// list in select order. Built once at start-up (InitCatalogue) and read-only afterwards,
// so any thread may read it without locking.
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

const QMap<QString, Descriptor>& Catalogue();
// The seven display names in the order the interface select offers them.
const QStringList& ApiList();

// The stored "selectedApi", or kDefaultApi when none is stored or it names no entry.
QString GetCurrentApi();
// Accessors: a missing name, missing field or other kind gives the empty value.
QString GetApiInfoStr(const QString& name, const QString& field);
QStringList GetApiInfoSlice(const QString& name, const QString& field);
QList<QStringList> GetApiInfo2Slice(const QString& name, const QString& field);
StringMap GetApiInfoMap(const QString& name, const QString& field);
RuleMap GetApiInfoMapI(const QString& name, const QString& field);

// The column width table: eight (column title, 180) pairs in header order.
const QList<QPair<QString, int>>& ColumnWidths();

}  // namespace global
