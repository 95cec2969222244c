// Feeds arbitrary text as a diagnostic line to the masking of keys and personal data, the
// way an answer is logged: inside the answer's scope, Redact and then MaskPersonal. The
// registered key never survives in the clear, and the work stays linear in the length: a
// bounded time per character, and the line repeated eight times over must not take the
// square of the time.
#include "utils/log.h"
#include "utils/personalmask.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

// The dictionary (fuzz/mask.dict) spells it and its halves.
const QString kKey = QStringLiteral("0123456789abcdef0123456789ABCDEF");

void check(bool ok, const char* what, const QString& text)
{
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n%s\n", what, text.toUtf8().constData());
        std::abort();
    }
}

// The thread's own CPU time: on a busy machine the wall clock also counts the time the
// fuzzer waited for a core.
qint64 threadNanoseconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

qint64 maskNanoseconds(const QString& text, QString* masked)
{
    const qint64 start = threadNanoseconds();
    const utils::AnswerScope scope(text);
    *masked = utils::MaskPersonal(utils::Redact(text));
    return threadNanoseconds() - start;
}

// The fastest of up to three passes, stopping at the first within bound: a slow path is
// slow every time, while a pass that met a busy core or a cold cache is not.
qint64 fastestNanoseconds(const QString& text, QString* masked, qint64 bound)
{
    qint64 best = maskNanoseconds(text, masked);
    for (int retry = 0; retry < 2 && best >= bound; ++retry)
        best = qMin(best, maskNanoseconds(text, masked));
    return best;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    utils::RegisterSecret(QStringLiteral("fuzz"), kKey);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    // A linear pass takes up to about 10 microseconds a character here (sanitizers
    // included); one that starts over at every group or member of a 16 kB line (the
    // target's longest input) takes well over 50.
    const qint64 linearBound = 20'000'000 + qint64(text.size()) * 50'000;
    QString masked;
    const qint64 once = fastestNanoseconds(text, &masked, linearBound);
    check(!masked.contains(kKey), "the key is shown", masked);
    check(!utils::Redact(text).contains(kKey), "the key is shown by Redact", text);
    check(once < linearBound, "masking is slow for the line's length", text);
    // Eight copies, which may join into one longer structure: a linear pass takes about
    // eight times as long, a quadratic one 64.
    QString eightfold;
    const qint64 eightTimes = fastestNanoseconds(text.repeated(8), &eightfold, qMax<qint64>(200'000'000, 30 * once));
    check(!eightfold.contains(kKey), "the key is shown in the copies", eightfold);
    check(eightTimes < 200'000'000 || eightTimes < 30 * once, "masking grows faster than the line", text);
    return 0;
}
