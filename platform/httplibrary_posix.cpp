#include "platform/httplibrary.h"
#include <cstdint>
#include <curl/curl.h>
#include <dlfcn.h>
#include <string_view>

namespace platform {
namespace {

// OpenSSL's start-up options that skip a part for good (stable values since OpenSSL 1.1).
constexpr std::uint64_t kNoCryptoStrings = 0x00000001;
constexpr std::uint64_t kNoAllCiphers = 0x00000010;
constexpr std::uint64_t kNoAllDigests = 0x00000020;
constexpr std::uint64_t kNoConfig = 0x00000080;
constexpr std::uint64_t kNoSslStrings = 0x00100000;

// libcurl's start also starts its TLS library in full: error texts, cipher and digest tables,
// the system's TLS configuration — about a megabyte resident for the program's life, none of
// it used, as every fetch is plain HTTP. When that library is OpenSSL (already loaded as
// libcurl's dependency), starting it first without those parts keeps them out: each part
// runs at most once per process, so libcurl's own start finds them settled.
void StartTlsLibraryLean() {
    using InitSsl = int (*)(std::uint64_t, const void*);
    if (auto init = reinterpret_cast<InitSsl>(dlsym(RTLD_DEFAULT, "OPENSSL_init_ssl")))
        init(kNoCryptoStrings | kNoAllCiphers | kNoAllDigests | kNoConfig | kNoSslStrings, nullptr);
}

} // namespace

void StartHttpLibrary() {
    if (const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        info && info->ssl_version && std::string_view(info->ssl_version).starts_with("OpenSSL"))
        StartTlsLibraryLean();
    curl_global_init(CURL_GLOBAL_DEFAULT);
}

} // namespace platform
