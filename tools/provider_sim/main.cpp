// provider_sim: a stand-in for the provider's verification service on 127.0.0.1, for tests,
// benchmarks and manual runs. It answers the seven query paths with deterministic verdicts,
// can inject failures, and records every request (GET /__log, POST /__reset).
//
// Prints "LISTENING http=<port> https=<port>" once ready (https=-1 when TLS is off).
#include "certs.h"
#include "server.h"
#include "service.h"

#include <openssl/ssl.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

void usage()
{
    std::fprintf(stderr,
                 "usage: provider_sim [--port N] [--tls-port N|-1] [--cert-dir DIR]\n"
                 "  [--latency-ms N] [--jitter-ms N] [--fail-500 P] [--fail-nonjson P]\n"
                 "  [--fail-drop P] [--fail-10100 P] [--error-10001-after N] [--seed N]\n"
                 "  [--drop-after N] [--idle-exit SECS]\n");
}

std::string defaultCertDir()
{
#ifdef IDV_SIM_DEFAULT_CERT_DIR
    // The folder whose ca.pem the app trusts in a default build.
    if (std::strlen(IDV_SIM_DEFAULT_CERT_DIR) > 0)
        return IDV_SIM_DEFAULT_CERT_DIR;
#endif
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("provider_sim_certs") : (exe.parent_path() / "provider_sim_certs").string();
}

bool parseNumber(const char* text, double* out)
{
    char* end = nullptr;
    *out = std::strtod(text, &end);
    return end && *end == '\0' && end != text;
}

}  // namespace

int main(int argc, char** argv)
{
    // Stable ports for manual runs, matching the default build's API hosts.
    int port = 18080;
    int tlsPort = 18443;
    std::string certDir = defaultCertDir();
    long long idleExit = 600;
    providersim::Options opt;

    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--help" || flag == "-h") {
            usage();
            return 0;
        }
        if (i + 1 >= argc) {
            usage();
            return 2;
        }
        const char* value = argv[++i];
        if (flag == "--cert-dir") {
            certDir = value;
            continue;
        }
        double v = 0;
        if (!parseNumber(value, &v)) {
            std::fprintf(stderr, "provider_sim: %s needs a number\n", flag.c_str());
            return 2;
        }
        if (flag == "--port") port = int(v);
        else if (flag == "--tls-port") tlsPort = int(v);
        else if (flag == "--latency-ms") opt.latencyMs = int(v);
        else if (flag == "--jitter-ms") opt.jitterMs = int(v);
        else if (flag == "--fail-500") opt.fail500 = v;
        else if (flag == "--fail-nonjson") opt.failNonJson = v;
        else if (flag == "--fail-drop") opt.failDrop = v;
        else if (flag == "--fail-10100") opt.fail10100 = v;
        else if (flag == "--error-10001-after") opt.error10001After = static_cast<long long>(v);
        else if (flag == "--drop-after") opt.dropAfter = static_cast<long long>(v);
        else if (flag == "--seed") opt.seed = static_cast<uint64_t>(v);
        else if (flag == "--idle-exit") idleExit = static_cast<long long>(v);
        else {
            std::fprintf(stderr, "provider_sim: unknown flag %s\n", flag.c_str());
            usage();
            return 2;
        }
    }

    // Signals are taken by sigtimedwait below; every thread inherits the mask.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::string error;
    providersim::Service service(opt);
    providersim::Listener plain;
    if (!plain.bind(port, nullptr, &error)) {
        std::fprintf(stderr, "provider_sim: %s\n", error.c_str());
        return 1;
    }
    providersim::Listener secure;
    int securePort = -1;
    if (tlsPort >= 0) {
        if (!providersim::EnsureCertificates(certDir, &error)) {
            std::fprintf(stderr, "provider_sim: %s\n", error.c_str());
            return 1;
        }
        SSL_CTX* ctx = providersim::MakeTlsContext(certDir + "/server.pem", certDir + "/server.key", &error);
        if (!ctx || !secure.bind(tlsPort, ctx, &error)) {
            std::fprintf(stderr, "provider_sim: %s\n", error.c_str());
            return 1;
        }
        securePort = secure.port();
        secure.start(&service);
    }
    plain.start(&service);

    std::printf("LISTENING http=%d https=%d\n", plain.port(), securePort);
    std::fflush(stdout);

    for (;;) {
        timespec tick{1, 0};
        const int sig = sigtimedwait(&stopSignals, nullptr, &tick);
        if (sig == SIGINT || sig == SIGTERM)
            break;
        if (idleExit > 0 && providersim::NowSeconds() - service.lastActivity() >= idleExit)
            break;
    }
    std::fflush(stdout);
    // Connection threads are detached and may sit in blocking reads; end without unwinding them.
    std::_Exit(0);
}
