#pragma once
// Runs tools/provider_sim as a child process on ephemeral loopback ports and reads what it
// received. Used by the HTTP, runner and end-to-end tests. Under Wine the simulator is the
// Linux one, started by support/simbroker.py (IDV_SIM_BROKER names its host:port).
#include <QJsonArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

class QTemporaryDir;

namespace testsupport {

class ProviderSim {
public:
    ProviderSim();
    ~ProviderSim();  // stops the process
    // Starts the simulator with extra flags (e.g. "--latency-ms", "50"). Returns false and
    // fills error when it did not come up within a few seconds.
    bool start(const QStringList& extraArgs = {}, QString* error = nullptr);
    // Points every interface of the catalogue at this simulator's address (the one served
    // over TLS at its https port). A killed simulator leaves an address that refuses.
    void serveCatalogue() const;
    // start(), then serveCatalogue() once it is up.
    bool startServing(const QStringList& extraArgs = {}, QString* error = nullptr);
    void stop();      // terminates and waits
    void kill();      // SIGKILL, for fault tests
    int port() const { return m_port; }          // http
    int tlsPort() const { return m_tlsPort; }    // https
    QString caFile() const;                      // the test CA that signed its certificate (the
                                                 // one a default build trusts)
    QString host() const;                        // "127.0.0.1:<port>"
    QString tlsHost() const;                     // "127.0.0.1:<tlsPort>"
    // Every request received so far: objects with "method", "path", "query", "body",
    // "headers" (object), in arrival order.
    QJsonArray requests() const;
    void clearRequests();
    // The simulator's exit, for fault tests; true when it is still running.
    bool isRunning() const;

private:
    QProcess m_proc;
    int m_brokerId = 0;  // the broker's number for the simulator it runs for this object
    int m_port = 0;
    int m_tlsPort = 0;
    QString m_certDir;
    std::unique_ptr<QTemporaryDir> m_tempDir;  // holds m_certDir when the build trusts no extra CA
};

}  // namespace testsupport
