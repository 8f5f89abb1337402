// The stored password under the per-user data protection of Windows (DPAPI). The blob is kept
// as base64 behind a versioned prefix so that it stays printable in the settings file and a
// password typed in the clear is told apart from it.
#include "platform/secrets/dataprotection.h"

#include <windows.h>

#include <dpapi.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace platform {

namespace {

constexpr std::string_view kPrefix = kProtectedPrefixWindows;
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string encodeBase64(const std::uint8_t* data, std::size_t size) {
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    for (std::size_t i = 0; i < size; i += 3) {
        const std::size_t left = size - i;
        const std::uint32_t chunk = std::uint32_t(data[i]) << 16 |
                                    (left > 1 ? std::uint32_t(data[i + 1]) << 8 : 0) |
                                    (left > 2 ? std::uint32_t(data[i + 2]) : 0);
        out += kAlphabet[chunk >> 18 & 63];
        out += kAlphabet[chunk >> 12 & 63];
        out += left > 1 ? kAlphabet[chunk >> 6 & 63] : '=';
        out += left > 2 ? kAlphabet[chunk & 63] : '=';
    }
    return out;
}

int base64Digit(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Strict: whole groups of four, padding only at the end. Anything else is a damaged value.
std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const int pad = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
        if (pad == 1 && text[i + 2] == '=')
            return std::nullopt; // "x=y=" style
        std::uint32_t chunk = 0;
        for (int k = 0; k < 4 - pad; ++k) {
            const int digit = base64Digit(text[i + k]);
            if (digit < 0)
                return std::nullopt;
            chunk = chunk << 6 | std::uint32_t(digit);
        }
        chunk <<= 6 * pad;
        out.push_back(std::uint8_t(chunk >> 16));
        if (pad < 2)
            out.push_back(std::uint8_t(chunk >> 8));
        if (pad < 1)
            out.push_back(std::uint8_t(chunk));
    }
    return out;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

std::string protectText(const std::string& clear) {
    DATA_BLOB in{static_cast<DWORD>(clear.size()),
                 reinterpret_cast<BYTE*>(const_cast<char*>(clear.data()))};
    DATA_BLOB out{};
    if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        throw ProtectionError("The password cannot be protected (error " +
                              std::to_string(GetLastError()) + ")");
    std::string stored = std::string(kPrefix) + encodeBase64(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return stored;
}

// The other platform's form counts as protected too: it is no password typed in the clear,
// only one that cannot be turned back here.
bool isProtectedText(const std::string& stored) {
    for (std::string_view prefix :
         {kPrefix, std::string_view(kProtectedPrefixSodium),
          std::string_view(kProtectedPrefixKeyFile), std::string_view(kProtectedPrefixKeyring)})
        if (startsWith(stored, prefix))
            return true;
    return false;
}

std::optional<std::string> unprotectText(const std::string& stored) {
    if (!startsWith(stored, kPrefix))
        return std::nullopt;
    auto blob = decodeBase64(std::string_view(stored).substr(kPrefix.size()));
    if (!blob || blob->empty())
        return std::nullopt;
    DATA_BLOB in{static_cast<DWORD>(blob->size()), blob->data()};
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out))
        return std::nullopt;
    std::string clear(reinterpret_cast<const char*>(out.pbData), out.cbData);
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return clear;
}

} // namespace platform
