// Answers from a server and proxy settings from the environment are outside input: the
// reader must hold to its size bound and the parsers must not crash on anything.
#include "platform/http/httpmessage.h"
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const size_t cap = 1 + data[0] % 64;
    const size_t piece = 1 + data[1] % 16;
    const char* text = reinterpret_cast<const char*>(data + 2);
    const size_t length = size - 2;

    platform::http::ResponseReader reader(cap);
    for (size_t i = 0; i < length && !reader.isFinished(); i += piece)
        reader.feed(text + i, length - i < piece ? length - i : piece);
    reader.connectionEnded();
    if (reader.body().size() > cap)
        std::abort();

    const std::string input(text, length);
    platform::http::Target target;
    if (platform::http::parseAddress(input, 80, &target)) {
        const std::string request = platform::http::buildRequest(target, nullptr, {});
        // One request line and fixed headers: nothing from the address may break a line.
        if (request.find('\n') < request.find(" HTTP/1.0\r\n"))
            std::abort();
    }
    platform::http::Proxy proxy;
    (void)platform::http::parseProxy(input, &proxy);
    const size_t comma = input.find(',');
    (void)platform::http::bypassesProxy(input.substr(0, comma), input);
    return 0;
}
