#pragma once
#include <string>

namespace platform {

// The proxy the system has configured for plain HTTP.
struct SystemProxy {
    bool useEnvironment = true; // none of its own: http_proxy, ALL_PROXY and no_proxy decide
    std::string proxy;          // "" = connect directly
    std::string noProxy;        // hosts reached directly, comma separated
};

SystemProxy systemHttpProxy();

} // namespace platform
