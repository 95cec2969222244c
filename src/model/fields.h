#pragma once
// The record vocabulary, in two tables that every layer reads instead of spelling names
// again: the four input fields a record carries (with their provider and template names),
// and all nine columns of "data_source" (SQL name, header, Persons member, how a table
// cell and an export cell show it). Both are built once; safe to read from any thread.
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

// The nine columns of "data_source", in table order (also the order of Persons).
enum class ColumnId { Id, Realname, Idcard, Mobile, Bankcard, Result, Msg, Completed, Jobid };

struct RecordColumn {
    ColumnId id;
    QLatin1StringView column;  // its SQL name
    QString header;            // its header cell in tables and exports ("Id" for the id)
    // Where a record holds the value: exactly one is set, by the column's SQL type.
    qint64 Persons::*integer = nullptr;
    QString Persons::*text = nullptr;
    const RecordField* field = nullptr;  // the input field it stores, or nullptr
    QString (*tableCell)(const Persons&) = nullptr;   // null: the record table leaves it empty
    QString (*exportCell)(const Persons&) = nullptr;  // the export cell's text
};

std::span<const RecordColumn> RecordColumns();
const RecordColumn& ColumnOf(ColumnId id);
// The column whose header is exactly header, or nullptr.
const RecordColumn* ColumnForTitle(const QString& header);
// The headers of the columns after the input fields that a table or export shows: the
// verdict and the record's state ("结果", "描述", "状态", "任务Id").
QStringList StateColumnHeaders();

// How a stored result shows: "1" as "一致", "2" as "不一致", anything else as it is.
QString ResultText(const QString& result);
// How the processing mark shows: 1 as "已处理", anything else as "未处理".
QString CompletedText(qint64 completed);

}  // namespace model
