#include "support/providersim.h"
// Placeholder until the simulator lands.
namespace testsupport {
ProviderSim::~ProviderSim() { stop(); }
bool ProviderSim::start(const QStringList&, QString* error) { if (error) *error = QStringLiteral("not implemented"); return false; }
void ProviderSim::stop() {}
void ProviderSim::kill() {}
QString ProviderSim::caFile() const { return {}; }
QString ProviderSim::host() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }
QString ProviderSim::tlsHost() const { return QStringLiteral("127.0.0.1:%1").arg(m_tlsPort); }
QJsonArray ProviderSim::requests() const { return {}; }
void ProviderSim::clearRequests() {}
}  // namespace testsupport
