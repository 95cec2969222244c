/*
 * Gathers log lines in one mutex-guarded global list, because the sink is a plain function without
 * an instance.
 */
#include "support/logcapture.h"

#include "utils/log.h"

#include <QMutex>
#include <QMutexLocker>

namespace testsupport {
namespace {
QMutex g_mutex;
QStringList g_lines;

void collect(const QString& line)
{
    QMutexLocker lock(&g_mutex);
    g_lines << line;
}
}  // namespace

LogCapture::LogCapture()
{
    // Clearing comes first; after the sink is set it could drop new lines.
    clear();
    utils::SetLogSinkForTests(collect);
}

LogCapture::~LogCapture()
{
    utils::SetLogSinkForTests(nullptr);
}

QStringList LogCapture::lines() const
{
    QMutexLocker lock(&g_mutex);
    return g_lines;
}

void LogCapture::clear()
{
    QMutexLocker lock(&g_mutex);
    g_lines.clear();
}

}  // namespace testsupport
