#pragma once
// The store's errors in the operator's words. SQLite's own texts ("database is locked")
// reach dialogs and the status line through every query's error; the common troubles an
// operator can act on (another program holding the file, a full disk, a read-only or
// damaged file ...) are said in Chinese, with SQLite's text kept in brackets for a support
// request. Pure function, any thread.
#include <QString>

namespace model {

// The text for an error with SQLite's result code (primary or extended) and its English
// message: the Chinese wording of the code's kind, then the English in "（…）"; a code
// outside the table (a statement's own fault) gives the English as it is.
QString StoreErrorText(int code, const QString& english);

}  // namespace model
