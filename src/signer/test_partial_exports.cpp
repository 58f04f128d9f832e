// Test-only: a signer library with just FirmarBoleta and FreeCString, whose answers
// are picked by a marker in the request, and which counts the texts given back.
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
int g_freed = 0;

char* copy(const std::string& s) { return strdup(s.c_str()); }
}  // namespace

extern "C" {

__attribute__((visibility("default"))) char* FirmarBoleta(const char* request) {
    const std::string r = request ? request : "";
    if (r.find("\"marker-null\"") != std::string::npos) return nullptr;
    if (r.find("\"marker-not-json\"") != std::string::npos) return copy("esto no es json");
    if (r.find("\"marker-array\"") != std::string::npos) return copy("[true]");
    if (r.find("\"marker-ok-text\"") != std::string::npos) return copy("{\"ok\":\"true\",\"dte_xml\":\"<x/>\"}");
    if (r.find("\"marker-bad-type\"") != std::string::npos) return copy("{\"ok\":true,\"dte_xml\":5}");
    // Otherwise the request comes back as the error text, so tests see what was sent.
    std::string escaped;
    for (char c : r) {
        if (c == '"' || c == '\\') escaped += '\\';
        escaped += c;
    }
    return copy("{\"ok\":false,\"error\":\"" + escaped + "\"}");
}

__attribute__((visibility("default"))) void FreeCString(char* text) {
    ++g_freed;
    std::free(text);
}

__attribute__((visibility("default"))) int PartialFreedCount() { return g_freed; }
}
