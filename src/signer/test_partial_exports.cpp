// Test-only: a signer library that offers just FirmarBoleta and FreeCString.
#include <cstdlib>
#include <cstring>

extern "C" {

__attribute__((visibility("default"))) char* FirmarBoleta(const char*) {
    return strdup("{\"ok\":false,\"error\":\"parcial\"}");
}

__attribute__((visibility("default"))) void FreeCString(char* text) { std::free(text); }
}
