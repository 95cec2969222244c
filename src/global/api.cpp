#include "global/api.h"

#include "global/function.h"
#include "model/fields.h"
#include "utils/buildconfig.h"

namespace global {
namespace {

// The table columns after the record fields: the verdict and the record's state.
const QStringList& stateColumns()
{
    static const QStringList columns = model::StateColumnHeaders();
    return columns;
}

QMap<QString, Descriptor>& catalogue()
{
    static QMap<QString, Descriptor> c;
    return c;
}

struct Entry {
    QString number;
    QString name;
    QString scheme;
    QString host;
    QString path;
    StringMap params;  // besides the record fields
    StringMap roles;
    QList<model::FieldId> fields;  // the record fields sent, in template header order
};

Descriptor makeDescriptor(const Entry& e)
{
    StringMap params = e.params;
    QStringList inputs, example;
    for (const model::FieldId id : e.fields) {
        const model::RecordField& f = model::FieldOf(id);
        params.insert(f.param, f.placeholder);
        inputs << f.header;
        example << f.example;
    }
    const QStringList colums = inputs + stateColumns();

    RuleMap response;
    response.insert(QStringLiteral("error_code"), RuleValue(qint64(0)));
    response.insert(QStringLiteral("reason"), RuleValue(QStringLiteral("reason")));
    response.insert(QStringLiteral("result"), RuleValue(e.roles));

    Descriptor d;
    d.insert(QStringLiteral("url"), Field(e.scheme + QStringLiteral("://") + e.host + e.path));
    d.insert(QStringLiteral("key"), Field(QStringLiteral("key") + e.number));
    d.insert(QStringLiteral("concurrency"), Field(QStringLiteral("concurrency") + e.number));
    d.insert(QStringLiteral("example"), Field(QList<QStringList>{inputs, example}));
    d.insert(QStringLiteral("colums"), Field(colums));
    d.insert(QStringLiteral("authtype"), Field(QStringLiteral("params")));
    d.insert(QStringLiteral("method"), Field(QStringLiteral("GET")));
    d.insert(QStringLiteral("header"),
             Field(StringMap{{QStringLiteral("Content-Type"), QStringLiteral("application/x-www-form-urlencoded")}}));
    d.insert(QStringLiteral("params"), Field(params));
    d.insert(QStringLiteral("response"), Field(response));
    d.insert(QStringLiteral("checkCode"), Field(QStringLiteral("error_code")));
    d.insert(QStringLiteral("codeExp"), Field(QStringLiteral("^100[0-9]{2}$")));
    d.insert(QStringLiteral("support"), Field(QStringLiteral("Tovra")));
    return d;
}

template <typename T>
T fieldAs(const QString& name, const QString& field)
{
    const auto it = catalogue().constFind(name);
    if (it == catalogue().constEnd())
        return T();
    const auto f = it->constFind(field);
    if (f == it->constEnd())
        return T();
    if (const T* v = std::get_if<T>(&*f))
        return *v;
    return T();
}

}  // namespace

bool BuildForcesHttps()
{
    return IDV_FORCE_HTTPS != 0;
}

ApiHosts DefaultApiHosts()
{
    return {QStringLiteral(IDV_API_HOST1), QStringLiteral(IDV_API_HOST2), QStringLiteral(IDV_API_TLS_HOST),
            QStringLiteral(IDV_API_HOST3)};
}

void InitCatalogue(const ApiHosts& hosts)
{
    const QString http = QStringLiteral("http");
    const QString https = QStringLiteral("https");
    const QString key = QStringLiteral("key"), appKey = QStringLiteral("APP-KEY");
    const QString one = QStringLiteral("1");
    using enum model::FieldId;

    const StringMap rolesOrder{{QStringLiteral("orderid"), QStringLiteral("jobid")}, {QStringLiteral("res"), QStringLiteral("result")}};
    StringMap roles642 = rolesOrder;
    roles642.insert(QStringLiteral("resmsg"), QStringLiteral("msg"));
    const StringMap rolesDetail{{QStringLiteral("jobid"), QStringLiteral("jobid")},
                                {QStringLiteral("res"), QStringLiteral("result")},
                                {QStringLiteral("message"), QStringLiteral("msg")},
                                {QStringLiteral("error_code_detail"), QStringLiteral("error")}};

    const QList<Entry> entries{
        {QStringLiteral("641"), QStringLiteral("[641]身份证实名认证(Tovra)"), http, hosts.host1, QStringLiteral("/idcard/query"),
         {{key, appKey}, {QStringLiteral("orderid"), one}}, rolesOrder, {Realname, Idcard}},
        {QStringLiteral("642"), QStringLiteral("[642]三网手机实名制认证[简](Tovra)"), https, hosts.host2, QStringLiteral("/telecom/query"),
         {{key, appKey}, {QStringLiteral("showid"), one}}, roles642, {Realname, Idcard, Mobile}},
        {QStringLiteral("643"), QStringLiteral("[643]银行卡姓名二要素核验(Tovra)"), http, hosts.host2, QStringLiteral("/verifybankcard/query"),
         {{key, appKey}}, rolesOrder, {Realname, Bankcard}},
        {QStringLiteral("644"), QStringLiteral("[644]银行卡身份证二要素核验(Tovra)"), http, hosts.host3, QStringLiteral("/bankcard_idcard/query"),
         {{key, appKey}}, rolesOrder, {Idcard, Bankcard}},
        {QStringLiteral("645"), QStringLiteral("[645]银行卡手机号二要素核验(Tovra)"), http, hosts.host3, QStringLiteral("/bankcard_mobile/query"),
         {{key, appKey}}, rolesOrder, {Mobile, Bankcard}},
        {QStringLiteral("646"), QStringLiteral("[646]银行卡三要素核验[简](Tovra)"), http, hosts.host2, QStringLiteral("/verifybankcard3/query"),
         {{key, appKey}, {QStringLiteral("detailCode"), one}}, rolesDetail, {Realname, Idcard, Bankcard}},
        {QStringLiteral("647"), QStringLiteral("[647]银行卡四要素核验[简](Tovra)"), http, hosts.host2, QStringLiteral("/verifybankcard4/query"),
         {{key, appKey}, {QStringLiteral("detailCode"), one}}, rolesDetail, {Realname, Idcard, Mobile, Bankcard}},
    };

    QMap<QString, Descriptor> built;
    for (Entry e : entries) {
        // The entries keep their own schemes; the build decides whether they are used.
        if (hosts.forceHttps)
            e.scheme = https;
        if (e.scheme == https && !hosts.tlsHost.isEmpty())
            e.host = hosts.tlsHost;
        built.insert(e.name, makeDescriptor(e));
    }
    catalogue() = built;
}

const QMap<QString, Descriptor>& Catalogue()
{
    return catalogue();
}

const QStringList& ApiList()
{
    static const QStringList list{
        QStringLiteral("[642]三网手机实名制认证[简](Tovra)"), QStringLiteral("[641]身份证实名认证(Tovra)"),
        QStringLiteral("[643]银行卡姓名二要素核验(Tovra)"),   QStringLiteral("[644]银行卡身份证二要素核验(Tovra)"),
        QStringLiteral("[645]银行卡手机号二要素核验(Tovra)"), QStringLiteral("[646]银行卡三要素核验[简](Tovra)"),
        QStringLiteral("[647]银行卡四要素核验[简](Tovra)"),
    };
    return list;
}

QString GetCurrentApi()
{
    const QString name = GetPreferenceStr(QStringLiteral("selectedApi"), QString(), kDefaultApi);
    // A foreign or damaged "selectedApi" that names no entry counts as the default.
    return catalogue().contains(name) ? name : kDefaultApi;
}

QString GetApiInfoStr(const QString& name, const QString& field)
{
    return fieldAs<QString>(name, field);
}

QStringList GetApiInfoSlice(const QString& name, const QString& field)
{
    return fieldAs<QStringList>(name, field);
}

QList<QStringList> GetApiInfo2Slice(const QString& name, const QString& field)
{
    return fieldAs<QList<QStringList>>(name, field);
}

StringMap GetApiInfoMap(const QString& name, const QString& field)
{
    return fieldAs<StringMap>(name, field);
}

RuleMap GetApiInfoMapI(const QString& name, const QString& field)
{
    return fieldAs<RuleMap>(name, field);
}

const QList<QPair<QString, int>>& ColumnWidths()
{
    static const QList<QPair<QString, int>> widths = [] {
        QList<QPair<QString, int>> w;
        // Every column of "data_source" but the id, which the name cell shows.
        for (const model::RecordColumn& c : model::RecordColumns())
            if (c.id != model::ColumnId::Id)
                w.append({c.header, 180});
        return w;
    }();
    return widths;
}

}  // namespace global
