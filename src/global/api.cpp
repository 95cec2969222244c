#include "global/api.h"

#include "global/function.h"
#include "utils/buildconfig.h"

namespace global {
namespace {

const QString kIdcardExample = QStringLiteral("11010519491231002X");
const QString kMobileExample = QStringLiteral("1380013800");
const QString kBankcardExample = QStringLiteral("6222020200112233445");
const QString kName = QStringLiteral("张三");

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
    StringMap params;
    StringMap roles;
    QStringList inputs;
};

Descriptor makeDescriptor(const Entry& e)
{
    QStringList example;
    for (const QString& col : e.inputs) {
        if (col == QStringLiteral("姓名"))
            example << kName;
        else if (col == QStringLiteral("身份证号"))
            example << kIdcardExample;
        else if (col == QStringLiteral("手机号"))
            example << kMobileExample;
        else
            example << kBankcardExample;
    }
    QStringList colums = e.inputs;
    colums << QStringLiteral("结果") << QStringLiteral("描述") << QStringLiteral("状态") << QStringLiteral("任务Id");

    RuleMap response;
    response.insert(QStringLiteral("error_code"), RuleValue(qint64(0)));
    response.insert(QStringLiteral("reason"), RuleValue(QStringLiteral("reason")));
    response.insert(QStringLiteral("result"), RuleValue(e.roles));

    Descriptor d;
    d.insert(QStringLiteral("url"), Field(e.scheme + QStringLiteral("://") + e.host + e.path));
    d.insert(QStringLiteral("key"), Field(QStringLiteral("key") + e.number));
    d.insert(QStringLiteral("concurrency"), Field(QStringLiteral("concurrency") + e.number));
    d.insert(QStringLiteral("example"), Field(QList<QStringList>{e.inputs, example}));
    d.insert(QStringLiteral("colums"), Field(colums));
    d.insert(QStringLiteral("authtype"), Field(QStringLiteral("params")));
    d.insert(QStringLiteral("method"), Field(QStringLiteral("GET")));
    d.insert(QStringLiteral("header"),
             Field(StringMap{{QStringLiteral("Content-Type"), QStringLiteral("application/x-www-form-urlencoded")}}));
    d.insert(QStringLiteral("params"), Field(e.params));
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
    const QString realname = QStringLiteral("realname"), idcard = QStringLiteral("idcard"),
                  mobile = QStringLiteral("mobile"), bankcard = QStringLiteral("bankcard");
    const QString R = QStringLiteral("Realname"), I = QStringLiteral("Idcard"), M = QStringLiteral("Mobile"),
                  B = QStringLiteral("Bankcard");
    const QString one = QStringLiteral("1");
    const QString nameCol = QStringLiteral("姓名"), idCol = QStringLiteral("身份证号"),
                  mobileCol = QStringLiteral("手机号"), bankCol = QStringLiteral("银行卡号");

    const StringMap rolesOrder{{QStringLiteral("orderid"), QStringLiteral("jobid")}, {QStringLiteral("res"), QStringLiteral("result")}};
    StringMap roles642 = rolesOrder;
    roles642.insert(QStringLiteral("resmsg"), QStringLiteral("msg"));
    const StringMap rolesDetail{{QStringLiteral("jobid"), QStringLiteral("jobid")},
                                {QStringLiteral("res"), QStringLiteral("result")},
                                {QStringLiteral("message"), QStringLiteral("msg")},
                                {QStringLiteral("error_code_detail"), QStringLiteral("error")}};

    const QList<Entry> entries{
        {QStringLiteral("641"), QStringLiteral("[641]身份证实名认证(Tovra)"), http, hosts.host1, QStringLiteral("/idcard/query"),
         {{key, appKey}, {realname, R}, {idcard, I}, {QStringLiteral("orderid"), one}}, rolesOrder, {nameCol, idCol}},
        {QStringLiteral("642"), QStringLiteral("[642]三网手机实名制认证[简](Tovra)"), https, hosts.host2, QStringLiteral("/telecom/query"),
         {{key, appKey}, {realname, R}, {idcard, I}, {mobile, M}, {QStringLiteral("showid"), one}}, roles642,
         {nameCol, idCol, mobileCol}},
        {QStringLiteral("643"), QStringLiteral("[643]银行卡姓名二要素核验(Tovra)"), http, hosts.host2, QStringLiteral("/verifybankcard/query"),
         {{key, appKey}, {bankcard, B}, {realname, R}}, rolesOrder, {nameCol, bankCol}},
        {QStringLiteral("644"), QStringLiteral("[644]银行卡身份证二要素核验(Tovra)"), http, hosts.host3, QStringLiteral("/bankcard_idcard/query"),
         {{key, appKey}, {bankcard, B}, {idcard, I}}, rolesOrder, {idCol, bankCol}},
        {QStringLiteral("645"), QStringLiteral("[645]银行卡手机号二要素核验(Tovra)"), http, hosts.host3, QStringLiteral("/bankcard_mobile/query"),
         {{key, appKey}, {bankcard, B}, {mobile, M}}, rolesOrder, {mobileCol, bankCol}},
        {QStringLiteral("646"), QStringLiteral("[646]银行卡三要素核验[简](Tovra)"), http, hosts.host2, QStringLiteral("/verifybankcard3/query"),
         {{key, appKey}, {realname, R}, {idcard, I}, {bankcard, B}, {QStringLiteral("detailCode"), one}}, rolesDetail,
         {nameCol, idCol, bankCol}},
        {QStringLiteral("647"), QStringLiteral("[647]银行卡四要素核验[简](Tovra)"), http, hosts.host2, QStringLiteral("/verifybankcard4/query"),
         {{key, appKey}, {realname, R}, {idcard, I}, {bankcard, B}, {mobile, M}, {QStringLiteral("detailCode"), one}},
         rolesDetail, {nameCol, idCol, mobileCol, bankCol}},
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
    static const QList<QPair<QString, int>> widths{
        {QStringLiteral("姓名"), 180}, {QStringLiteral("身份证号"), 180}, {QStringLiteral("手机号"), 180},
        {QStringLiteral("银行卡号"), 180}, {QStringLiteral("结果"), 180}, {QStringLiteral("描述"), 180},
        {QStringLiteral("状态"), 180}, {QStringLiteral("任务Id"), 180},
    };
    return widths;
}

}  // namespace global
