#pragma once
#include <string>

namespace platform {

// The proxy the system has configured for plain HTTP, in libcurl's terms.
struct SystemProxy {
    bool useCurlDefault = true; // leave libcurl's own choice (the environment)
    std::string proxy;          // "" = connect directly
    std::string noProxy;        // hosts reached directly, comma separated
};

SystemProxy SystemHttpProxy();

} // namespace platform
