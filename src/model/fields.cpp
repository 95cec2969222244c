/*
 * Holds two constant tables, the importable fields and the columns of a record, and the lookups
 * over them. A column that can be imported points to its field entry, so headers are written once
 * and a header lookup goes from title to column to field. Both tables are built on first use and
 * stay until the program ends, which keeps the references and pointers handed out valid. The
 * remaining functions turn stored values into display text.
 */
#include "model/fields.h"

#include <array>

namespace model {

std::span<const RecordField> RecordFields()
{
    using namespace Qt::StringLiterals;
    // The rows must stand in the order of the FieldId values, because FieldOf uses the id as an
    // index without a check.
    static const std::array<RecordField, 4> fields{{
        {FieldId::Realname, &Persons::Realname, "realname"_L1, "realname"_L1, "Realname"_L1,
         QStringLiteral("姓名"), QStringLiteral("张三")},
        {FieldId::Idcard, &Persons::Idcard, "idcard"_L1, "idcard"_L1, "Idcard"_L1,
         QStringLiteral("身份证号"), QStringLiteral("11010519491231002X")},
        {FieldId::Mobile, &Persons::Mobile, "mobile"_L1, "mobile"_L1, "Mobile"_L1,
         QStringLiteral("手机号"), QStringLiteral("1380013800")},
        {FieldId::Bankcard, &Persons::Bankcard, "bankcard"_L1, "bankcard"_L1, "Bankcard"_L1,
         QStringLiteral("银行卡号"), QStringLiteral("6222020200112233445")},
    }};
    return fields;
}

const RecordField& FieldOf(FieldId id)
{
    return RecordFields()[size_t(id)];
}

// Gives null in two cases: a title that matches no column exactly, and a column without a field,
// such as "结果".
const RecordField* FieldForHeader(const QString& header)
{
    const RecordColumn* c = ColumnForTitle(header);
    return c ? c->field : nullptr;
}

const RecordField* FieldForPlaceholder(const QString& value)
{
    for (const RecordField& f : RecordFields())
        if (value == f.placeholder)
            return &f;
    return nullptr;
}

// Every field but the name, in table order: "身份证号", "手机号", "银行卡号".
QStringList DigitFieldHeaders()
{
    QStringList headers;
    for (const RecordField& f : RecordFields())
        if (f.id != FieldId::Realname)
            headers << f.header;
    return headers;
}

namespace {

// The member is a template argument, so each text column gets a plain function whose address fits
// in the column table.
template <QString Persons::*M>
QString plainText(const Persons& p)
{
    return p.*M;
}

QString idText(const Persons& p)
{
    return QString::number(p.Id);
}

// The name cell of the record table also shows the record's id.
QString numberedName(const Persons& p)
{
    return QStringLiteral("%1 = %2").arg(p.Id).arg(p.Realname);
}

QString resultCell(const Persons& p)
{
    return ResultText(p.Result);
}

QString completedCell(const Persons& p)
{
    return CompletedText(p.Completed);
}

}  // namespace

std::span<const RecordColumn> RecordColumns()
{
    using namespace Qt::StringLiterals;
    using enum ColumnId;
    // Rows follow the order of ColumnId, which ColumnOf uses as an index. Each row sets either the
    // number member or the text member and leaves the other null. The Id row also has a null in
    // the first of its two text functions, so code calling that one must allow for it.
    static const std::array<RecordColumn, 9> columns{{
        {Id, "id"_L1, QStringLiteral("Id"), &Persons::Id, nullptr, nullptr, nullptr, &idText},
        {Realname, "realname"_L1, FieldOf(FieldId::Realname).header, nullptr, &Persons::Realname,
         &FieldOf(FieldId::Realname), &numberedName, &plainText<&Persons::Realname>},
        {Idcard, "idcard"_L1, FieldOf(FieldId::Idcard).header, nullptr, &Persons::Idcard, &FieldOf(FieldId::Idcard),
         &plainText<&Persons::Idcard>, &plainText<&Persons::Idcard>},
        {Mobile, "mobile"_L1, FieldOf(FieldId::Mobile).header, nullptr, &Persons::Mobile, &FieldOf(FieldId::Mobile),
         &plainText<&Persons::Mobile>, &plainText<&Persons::Mobile>},
        {Bankcard, "bankcard"_L1, FieldOf(FieldId::Bankcard).header, nullptr, &Persons::Bankcard,
         &FieldOf(FieldId::Bankcard), &plainText<&Persons::Bankcard>, &plainText<&Persons::Bankcard>},
        {Result, "result"_L1, QStringLiteral("结果"), nullptr, &Persons::Result, nullptr, &resultCell, &resultCell},
        {Msg, "msg"_L1, QStringLiteral("描述"), nullptr, &Persons::Msg, nullptr, &plainText<&Persons::Msg>,
         &plainText<&Persons::Msg>},
        {Completed, "completed"_L1, QStringLiteral("状态"), &Persons::Completed, nullptr, nullptr, &completedCell,
         &completedCell},
        {Jobid, "jobid"_L1, QStringLiteral("任务Id"), nullptr, &Persons::Jobid, nullptr, &plainText<&Persons::Jobid>,
         &plainText<&Persons::Jobid>},
    }};
    return columns;
}

const RecordColumn& ColumnOf(ColumnId id)
{
    return RecordColumns()[size_t(id)];
}

const RecordColumn* ColumnForTitle(const QString& header)
{
    for (const RecordColumn& c : RecordColumns())
        if (c.header == header)
            return &c;
    return nullptr;
}

// Picks the columns that are neither the id nor importable: "结果", "描述", "状态", "任务Id".
QStringList StateColumnHeaders()
{
    QStringList headers;
    for (const RecordColumn& c : RecordColumns())
        if (c.id != ColumnId::Id && !c.field)
            headers << c.header;
    return headers;
}

// Only the exact texts "1" and "2" are translated; anything else, the empty text of a fresh record
// included, is returned unchanged.
QString ResultText(const QString& result)
{
    if (result == QLatin1String("1"))
        return QStringLiteral("一致");
    if (result == QLatin1String("2"))
        return QStringLiteral("不一致");
    return result;
}

QString CompletedText(qint64 completed)
{
    // Any number other than 1 shows as unprocessed, not just 0.
    return completed == 1 ? QStringLiteral("已处理") : QStringLiteral("未处理");
}

}  // namespace model
