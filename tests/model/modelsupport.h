#pragma once
// Helpers of the record-store tests.
#include "model/database.h"
#include "model/sqlite.h"
#include "support/workdir.h"
#include "utils/workbookreader.h"

#include <memory>

namespace modeltest {

// A connection of the test's own, outside every handle, for looking at the file directly.
std::unique_ptr<model::Connection> RawConnection();

// A working folder with a fresh ./upload.db and its table; the database handles are
// dropped before the folder goes.
class StoreDir : public testsupport::WorkDir {
public:
    StoreDir();
    ~StoreDir();
};

// n records "name<i>" / "id<i>" under the header 姓名 / 身份证号: ids 1..n on a fresh table.
utils::Sheet NamesSheet(int n);

// A record that carries only its id, as the verdict writes need it.
model::Persons WithId(qint64 id);

}  // namespace modeltest
