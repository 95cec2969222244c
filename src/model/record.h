#pragma once
// One record of the store as the rest of the program sees it: its row, the verdict an
// answer gives it, and how its request was delivered. Plain values, no store behind them.
#include <QString>

namespace model {

// One row of "data_source", in column order.
struct Persons {
    qint64 Id = 0;
    QString Realname;
    QString Idcard;
    QString Mobile;
    QString Bankcard;
    QString Result;
    QString Msg;
    qint64 Completed = 0;
    QString Jobid;
};

// What the provider's answer (or the failure to get one) says about one record; stored
// into its result, msg and jobid columns.
struct Verdict {
    QString result;
    QString message;
    QString jobId;
    friend bool operator==(const Verdict&, const Verdict&) = default;
};

// What became of a record's request, as UpdateResult stores it beside the verdict.
enum class Delivery {
    Answered,     // the provider answered (whatever it said): no mark is kept
    Undelivered,  // no byte of the request left the machine: sending it again costs nothing
    Uncertain,    // it may have reached the provider (time-out, reset, error status)
};

// A verdict to be stored for a record, as the runner hands it to the store.
struct VerdictWrite {
    Persons person;
    Verdict verdict;
    Delivery delivery = Delivery::Answered;
};

}  // namespace model
