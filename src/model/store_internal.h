#pragma once
// Helpers shared by database.cpp and queries.cpp; not part of the model API.
#include "model/database.h"
#include "model/sqlite.h"

#include <QString>

namespace model::detail {

// The error item of a diagnostic line: the text, or "none" when there was no error.
inline QString errorItem(const QString& error)
{
    return error.isEmpty() ? QStringLiteral("none") : error;
}

// Reads the current row of a "select *" on data_source by position into person. Fields
// after a column that cannot be read keep their empty or zero value. Returns the error
// text, empty when the whole row was read.
QString ReadPerson(const Statement& st, Persons& person);

}  // namespace model::detail
