#pragma once
// The simulator's own test PKI: a CA and a server certificate for 127.0.0.1 / localhost,
// written once into a folder and reused by later runs. Called once at start-up.
#include <string>

namespace providersim {

// Makes sure DIR/ca.pem, DIR/server.pem and DIR/server.key exist, belong together and are
// not expired; generates them otherwise. Returns false and fills error on failure.
bool EnsureCertificates(const std::string& dir, std::string* error);

}  // namespace providersim
