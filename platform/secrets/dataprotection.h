#pragma once
// Per-user protection of the stored password. Free of Qt so the Windows unit can be built and
// tested on its own.
#include <optional>
#include <stdexcept>
#include <string>

namespace platform {

// The versioned prefixes of protected values: Windows data protection, and libsodium under the
// key of the key file or of the keyring. "HXS1:" is libsodium under either key, as written
// before the prefix named the holder; it stays readable.
inline constexpr const char* kProtectedPrefixWindows = "HXW1:";
inline constexpr const char* kProtectedPrefixKeyFile = "HXF1:";
inline constexpr const char* kProtectedPrefixKeyring = "HXK1:";
inline constexpr const char* kProtectedPrefixSodium = "HXS1:";

class ProtectionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Protects text (UTF-8 bytes) for the current user. The result is printable ASCII with a
// short versioned prefix. Throws ProtectionError when the platform refuses.
std::string protectText(const std::string& clear);

// True when the stored value carries the prefix of a protected value.
bool isProtectedText(const std::string& stored);

// The clear text of a protected value, or nothing when it cannot be turned back (another
// user's, a lost key, a damaged value). Call only for values that IsProtectedText accepts.
std::optional<std::string> unprotectText(const std::string& stored);

} // namespace platform
