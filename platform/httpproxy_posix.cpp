#include "platform/httpproxy.h"

namespace platform {

// libcurl already follows http_proxy / ALL_PROXY / no_proxy, the system's settings here.
SystemProxy SystemHttpProxy() {
    return {};
}

} // namespace platform
