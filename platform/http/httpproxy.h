#pragma once
#include <string>

namespace platform {

// The proxy the system has configured for plain HTTP.
struct SystemProxy {
    bool useEnvironment = true; // none of its own: http_proxy, ALL_PROXY and no_proxy decide
    std::string proxy;          // "" = connect directly
    std::string noProxy;        // hosts reached directly, comma separated
};

// The proxy for the address url; where the system evaluates a configuration script or looks
// for one on the network (Windows), this may take a few seconds: call it off the UI thread.
SystemProxy systemHttpProxy(const std::string& url);

} // namespace platform
