// Feeds arbitrary bytes as a provider answer to the judging of each interface kind (plain
// order roles, roles with a message, roles with an error detail). Every answer must give a
// three-part verdict without crash or sanitizer report; a paused run is always a failed one.
#include "global/api.h"
#include "run/apirequest.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

struct Interface {
    global::AnswerRules rules;
    QString codeExp;
};
QList<Interface> g_interfaces;

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Verdicts are logged on stdout; libFuzzer reports on stderr.
    if (!std::freopen("/dev/null", "w", stdout))
        std::abort();
    global::InitCatalogue();
    for (const char* name : {"[641]身份证实名认证(Tovra)", "[642]三网手机实名制认证[简](Tovra)",
                             "[646]银行卡三要素核验[简](Tovra)"}) {
        const QString api = QString::fromUtf8(name);
        g_interfaces.append({global::DescriptorOf(api).answer, global::GetApiInfoStr(api, QStringLiteral("codeExp"))});
        check(!g_interfaces.last().rules.nested.isEmpty(), "catalogue entry has response rules");
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const Interface& i : std::as_const(g_interfaces)) {
        bool paused = true;
        const model::Verdict verdict = widgets::EvaluateAnswer(body, i.rules, i.codeExp, &paused);
        check(!paused || verdict.result == QStringLiteral("查询失败"), "only a failed query pauses");
    }
    return 0;
}
