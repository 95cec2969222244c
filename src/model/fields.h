#pragma once
// The record vocabulary: the four fields a record carries and every name each one goes by,
// in one table. Readers look a field up here instead of spelling its names again.
#include "model/database.h"

#include <QLatin1StringView>
#include <QString>
#include <QStringList>

#include <span>

namespace model {

enum class FieldId { Realname, Idcard, Mobile, Bankcard };

struct RecordField {
    FieldId id;
    QString Persons::*member;       // where a record holds the value
    QLatin1StringView column;       // its column of "data_source"
    QLatin1StringView param;        // the provider's parameter name
    QLatin1StringView placeholder;  // a parameter template value that takes the record's value
    QString header;                 // its header cell in templates, imports, tables and exports
    QString example;                // the sample value on the template's second row
};

// The four fields in the column order of "data_source" (and of Persons), which is also the
// order of a template's header. Built once; safe to read from any thread.
std::span<const RecordField> RecordFields();
const RecordField& FieldOf(FieldId id);
// The field whose header is exactly header, or nullptr.
const RecordField* FieldForHeader(const QString& header);
// The field whose placeholder is exactly value, or nullptr.
const RecordField* FieldForPlaceholder(const QString& value);
// The headers of the fields that hold digit strings: every field but the name.
QStringList DigitFieldHeaders();

}  // namespace model
