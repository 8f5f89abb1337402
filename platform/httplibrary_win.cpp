#include "platform/httplibrary.h"
#include <curl/curl.h>

namespace platform {

void StartHttpLibrary() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
}

} // namespace platform
