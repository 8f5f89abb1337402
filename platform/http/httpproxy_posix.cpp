#include "platform/http/httpproxy.h"

namespace platform {

// http_proxy / ALL_PROXY / no_proxy are the system's settings here.
SystemProxy systemHttpProxy(const std::string&) {
    return {};
}

} // namespace platform
