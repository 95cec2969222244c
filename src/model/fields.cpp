#include "model/fields.h"

#include <array>

namespace model {

std::span<const RecordField> RecordFields()
{
    using namespace Qt::StringLiterals;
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

const RecordField* FieldForHeader(const QString& header)
{
    for (const RecordField& f : RecordFields())
        if (f.header == header)
            return &f;
    return nullptr;
}

const RecordField* FieldForPlaceholder(const QString& value)
{
    for (const RecordField& f : RecordFields())
        if (value == f.placeholder)
            return &f;
    return nullptr;
}

QStringList DigitFieldHeaders()
{
    QStringList headers;
    for (const RecordField& f : RecordFields())
        if (f.id != FieldId::Realname)
            headers << f.header;
    return headers;
}

}  // namespace model
