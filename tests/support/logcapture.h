#pragma once
// Collects the program's diagnostic lines (after redaction) while an instance lives.
// One instance at a time; lines may arrive from any thread.
#include <QStringList>

namespace testsupport {

class LogCapture {
public:
    LogCapture();   // starts collecting (and clears what an earlier instance left)
    ~LogCapture();  // stops collecting
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const;
    void clear();
};

}  // namespace testsupport
