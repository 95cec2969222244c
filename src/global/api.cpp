/*
 * Builds the catalogue of verification interfaces and answers lookups in it. InitCatalogue expands
 * a compact table of entries into typed descriptors, derives a string-keyed copy of each, and puts
 * both into one function-local static. DescriptorOf and Interfaces read the typed half, while
 * Catalogue and the GetApiInfo functions read the string-keyed half. Until InitCatalogue has run,
 * these lookups find nothing and return empty values. Nothing here locks, so the tables must be
 * filled before other threads read them.
 */
#include "global/api.h"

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

// Both maps are filled in the same loop of InitCatalogue and so hold the same interface names. A
// change made to one map alone would let the two kinds of lookup disagree.
struct Tables {
    QMap<QString, InterfaceDescriptor> typed;
    QMap<QString, Descriptor> facade;  // the same, under the string keys callers name
};

Tables& tables()
{
    // Created on first use, so callers do not depend on the initialization order of globals in
    // other source files. The language makes that creation thread-safe, but not the later
    // assignment in InitCatalogue.
    static Tables t;
    return t;
}

QMap<QString, Descriptor>& catalogue()
{
    return tables().facade;
}

struct Entry {
    QString number;
    QString name;
    QString scheme;
    QString host;
    QString path;
    StringMap params;  // besides the record fields
    QList<AnswerRules::Role> roles;
    QList<model::FieldId> fields;  // the record fields sent, in template header order
};

// One pass over the entry's fields fills the request parameters, the headers and the example row,
// which keeps the three aligned. The entry's number becomes the suffix of the setting names: 641
// gives key641 and concurrency641.
InterfaceDescriptor makeTyped(const Entry& e)
{
    InterfaceDescriptor d;
    d.name = e.name;
    d.keySetting = QStringLiteral("key") + e.number;
    d.concurrencySetting = QStringLiteral("concurrency") + e.number;
    d.fields = e.fields;

    StringMap params = e.params;
    QStringList inputs, example;
    for (const model::FieldId id : e.fields) {
        const model::RecordField& f = model::FieldOf(id);
        // A record field replaces a fixed parameter of the same name, because the fixed ones are
        // copied in first.
        params.insert(f.param, f.placeholder);
        inputs << f.header;
        example << f.example;
    }
    d.columns = inputs + stateColumns();
    // Two rows of equal length: the headers, then one sample value under each.
    d.example = {inputs, example};

    d.request.scheme = e.scheme;
    d.request.host = e.host;
    d.request.path = e.path;
    d.request.method = QStringLiteral("GET");
    d.request.auth = AuthPlace::Params;
    d.request.header = StringMap{{QStringLiteral("Content-Type"), QStringLiteral("application/x-www-form-urlencoded")}};
    d.request.params = params;

    d.answer.checkCode = QStringLiteral("error_code");
    d.answer.successValue = qint64(0);
    d.answer.reasonFields = {QStringLiteral("reason")};
    // These roles apply to fields inside the answer's result object, while error_code and reason
    // are registered outside it.
    d.answer.nested = {{QStringLiteral("result"), e.roles}};

    // Matches exactly five characters, 10000 to 10099; 1001 and 100123 both fail because of the
    // anchors.
    d.codePattern = QStringLiteral("^100[0-9]{2}$");
    d.support = QStringLiteral("Tovra");
    return d;
}

}  // namespace

// Flattens the typed rules into one map whose values differ in kind: the check code maps to its
// success value, a reason field to the text "reason", and a nested object to its own map of roles.
// For 641 that gives error_code → 0, reason → "reason" and result → {orderid: jobid, res: result}.
RuleMap AnswerRules::ruleMap() const
{
    const AnswerRules& a = *this;
    RuleMap response;
    // The generic lambda wraps whichever alternative is held without converting it to text first,
    // so the zero set in makeTyped is passed on as a qint64.
    response.insert(a.checkCode, std::visit([](const auto& v) { return RuleValue(v); }, a.successValue));
    for (const QString& field : a.reasonFields)
        response.insert(field, RuleValue(QStringLiteral("reason")));
    for (const AnswerRules::Nested& n : a.nested) {
        StringMap roles;
        for (const AnswerRules::Role& r : n.fields)
            roles.insert(r.field, RoleName(r.role));
        response.insert(n.object, RuleValue(roles));
    }
    return response;
}

namespace {

Descriptor facadeOf(const InterfaceDescriptor& t)
{
    Descriptor d;
    d.insert(QStringLiteral("url"), Field(t.request.url()));
    d.insert(QStringLiteral("key"), Field(t.keySetting));
    d.insert(QStringLiteral("concurrency"), Field(t.concurrencySetting));
    d.insert(QStringLiteral("example"), Field(t.example));
    // Lookups must use this exact spelling; another one finds no field and yields an empty list.
    d.insert(QStringLiteral("colums"), Field(t.columns));
    d.insert(QStringLiteral("authtype"), Field(t.request.authtype()));
    d.insert(QStringLiteral("method"), Field(t.request.method));
    d.insert(QStringLiteral("header"), Field(t.request.header));
    d.insert(QStringLiteral("params"), Field(t.request.params));
    d.insert(QStringLiteral("response"), Field(t.answer.ruleMap()));
    d.insert(QStringLiteral("checkCode"), Field(t.answer.checkCode));
    d.insert(QStringLiteral("codeExp"), Field(t.codePattern));
    d.insert(QStringLiteral("support"), Field(t.support));
    return d;
}

// An unknown interface, an unknown field and a field of another type all give a
// default-constructed T. Asking for "params" through GetApiInfoStr therefore returns an empty
// string although the field exists, and the caller cannot tell these cases apart.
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
    // Filled by position, with the TLS host third, ahead of the third plain host. All four are
    // strings, so a swapped pair would still compile and send requests to the wrong host.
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

    using Role = AnswerRules::Role;
    const QList<Role> rolesOrder{{QStringLiteral("orderid"), AnswerRole::JobId}, {QStringLiteral("res"), AnswerRole::Result}};
    const QList<Role> roles642 = rolesOrder + QList<Role>{{QStringLiteral("resmsg"), AnswerRole::Msg}};
    const QList<Role> rolesDetail{{QStringLiteral("jobid"), AnswerRole::JobId},
                                  {QStringLiteral("res"), AnswerRole::Result},
                                  {QStringLiteral("message"), AnswerRole::Msg},
                                  {QStringLiteral("error_code_detail"), AnswerRole::Error}};

    // The names are the lookup keys and must match those in ApiList character for character. The
    // order of the record fields at the end of an entry sets the order of its template columns.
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

    Tables built;
    for (Entry e : entries) {
        // The entries keep their own schemes; the build decides whether they are used.
        if (hosts.forceHttps)
            e.scheme = https;
        // Has to follow the scheme override, since it tests the final scheme. With a TLS host set,
        // 642 moves to it even when HTTPS is not forced, while 641 keeps host1 unless it is.
        if (e.scheme == https && !hosts.tlsHost.isEmpty())
            e.host = hosts.tlsHost;
        const InterfaceDescriptor d = makeTyped(e);
        built.typed.insert(e.name, d);
        built.facade.insert(e.name, facadeOf(d));
    }
    // Replaces the whole catalogue at once, so a repeated call leaves no old entries behind.
    // References obtained earlier from DescriptorOf must not be used after this.
    tables() = built;
}

QString RequestTemplate::url() const
{
    return scheme + QStringLiteral("://") + host + path;
}

QString RequestTemplate::authtype() const
{
    return auth == AuthPlace::Header ? QStringLiteral("header") : QStringLiteral("params");
}

QString RoleName(AnswerRole role)
{
    switch (role) {
    case AnswerRole::JobId:
        return QStringLiteral("jobid");
    case AnswerRole::Result:
        return QStringLiteral("result");
    case AnswerRole::Msg:
        return QStringLiteral("msg");
    case AnswerRole::Error:
        return QStringLiteral("error");
    }
    return QString();
}

// An unknown name gives a reference to one shared empty descriptor, so callers need no null check
// but must expect empty fields.
const InterfaceDescriptor& DescriptorOf(const QString& name)
{
    static const InterfaceDescriptor none;
    const auto it = tables().typed.constFind(name);
    return it == tables().typed.constEnd() ? none : *it;
}

const QMap<QString, InterfaceDescriptor>& Interfaces()
{
    return tables().typed;
}

const QMap<QString, Descriptor>& Catalogue()
{
    return catalogue();
}

const QStringList& ApiList()
{
    // Listed by hand because the order matters here: 642 comes first, whereas the QMap behind
    // Interfaces() sorts by name and would start with 641. A new interface needs an entry both
    // here and in InitCatalogue.
    static const QStringList list{
        QStringLiteral("[642]三网手机实名制认证[简](Tovra)"), QStringLiteral("[641]身份证实名认证(Tovra)"),
        QStringLiteral("[643]银行卡姓名二要素核验(Tovra)"),   QStringLiteral("[644]银行卡身份证二要素核验(Tovra)"),
        QStringLiteral("[645]银行卡手机号二要素核验(Tovra)"), QStringLiteral("[646]银行卡三要素核验[简](Tovra)"),
        QStringLiteral("[647]银行卡四要素核验[简](Tovra)"),
    };
    return list;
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
    // Computed once, on the first call, from the record columns in their own order. Each column
    // kept gets the same width of 180.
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
