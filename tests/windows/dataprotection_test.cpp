// The password's protected form under the Windows data protection. Wine's protection is no real
// encryption, so only the form, the round trip and the refusal of damaged values are checked.
#include "check.h"
#include "platform/secrets/dataprotection.h"

#include <string>

namespace {

constexpr char kPrefix[] = "HXW1:"; // as it stands in settings files: never changes

bool isPrintableAscii(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c > 0x7e)
            return false;
    return true;
}

} // namespace

TEST_CASE(protected_text_turns_back_into_the_password) {
    const struct {
        const char* row;
        std::string clear;
    } rows[] = {
        {"plain", "s3cret"},
        {"empty", ""},
        {"utf8", "p\xc3\xa4ssw\xc3\xb6rd \xe2\x82\xac"},
        {"looks protected", "HXW1:abcd"},
        {"separators", "a=b;c [MAIN] \"q\" \\x"},
        {"longest field value", std::string(2047, 'x')},
    };
    for (const auto& r : rows) {
        wintest::Row row(r.row);
        const std::string stored = platform::protectText(r.clear);
        CHECK_EQ(stored.rfind(kPrefix, 0), std::size_t(0));
        CHECK(stored.size() > sizeof kPrefix);
        CHECK(isPrintableAscii(stored)); // an INI value: one printable line
        CHECK(platform::isProtectedText(stored));
        const auto back = platform::unprotectText(stored);
        REQUIRE(back.has_value());
        CHECK_EQ(*back, r.clear);
    }
}

TEST_CASE(only_the_protected_form_is_recognised) {
    const struct {
        const char* row;
        const char* stored;
        bool isProtected;
    } rows[] = {
        {"clear password", "password", false},
        {"empty", "", false},
        {"prefix in other case", "hxw1:AAAA", false},
        {"prefix after a blank", " HXW1:AAAA", false},
        {"prefix cut short", "HXW1", false},
        {"the other platform's form", "HXS1:AAAA", true},
        {"the other platform's key file form", "HXF1:AAAA", true},
        {"the other platform's keyring form", "HXK1:AAAA", true},
        {"prefix", "HXW1:AAAA", true},
    };
    for (const auto& r : rows) {
        wintest::Row row(r.row);
        CHECK_EQ(platform::isProtectedText(r.stored), r.isProtected);
    }
}

TEST_CASE(damaged_protected_values_give_nothing) {
    const std::string good = platform::protectText("s3cret");
    REQUIRE(platform::unprotectText(good).has_value());
    const std::string body = good.substr(sizeof kPrefix - 1);

    // One bit changed near the end, in the protected data and its signature (wine leaves the
    // blob's header fields unchecked).
    std::string flipped = good;
    char& c = flipped[flipped.find_last_not_of('=') - 2];
    c = c == 'A' ? 'B' : 'A';

    const struct {
        const char* row;
        std::string stored;
    } rows[] = {
        {"prefix only", kPrefix},
        {"not base64", std::string(kPrefix) + "!!!!"},
        {"base64 cut in a group", good.substr(0, good.size() - 1)},
        {"blob cut short", good.substr(0, good.size() - 8)},
        {"blob changed", flipped},
        {"base64 of no blob", std::string(kPrefix) + "aGVsbG8gd29ybGQ="},
        {"padding inside", std::string(kPrefix) + "AA==" + body},
        {"blank inside", std::string(kPrefix) + body.substr(0, 8) + " " + body.substr(8)},
        {"clear text", "s3cret"},
        {"the other platform's form", "HXS1:" + body},
    };
    for (const auto& r : rows) {
        wintest::Row row(r.row);
        CHECK(!platform::unprotectText(r.stored).has_value());
    }
}
