#include "platform/httpproxy.h"

namespace platform {

// http_proxy / ALL_PROXY / no_proxy are the system's settings here.
SystemProxy SystemHttpProxy() {
    return {};
}

} // namespace platform
