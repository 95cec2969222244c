#pragma once
// A small HTTP/1.1 server on 127.0.0.1: one thread per connection, keep-alive, request
// bodies on any method (the client sends its parameters with a GET body), optional TLS.
#include "service.h"

#include <string>

typedef struct ssl_ctx_st SSL_CTX;

namespace providersim {

class Listener {
public:
    // Binds 127.0.0.1:port (0 = any free port). tls may be null for plain http.
    bool bind(int port, SSL_CTX* tls, std::string* error);
    int port() const { return m_port; }
    // Accepts on a thread of its own until the process ends.
    void start(Service* service);

private:
    int m_fd = -1;
    int m_port = 0;
    SSL_CTX* m_tls = nullptr;
};

// A TLS server context from PEM files; null with error on failure.
SSL_CTX* MakeTlsContext(const std::string& certFile, const std::string& keyFile, std::string* error);

}  // namespace providersim
