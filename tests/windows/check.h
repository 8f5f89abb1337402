#pragma once
// A small harness for the Windows test program, which cannot use QTest: named cases, checks
// that name the place (and the table row) of a failure, and a summary "N passed, N failed".
#include <sstream>
#include <string>
#include <vector>

namespace wintest {

struct Case {
    const char* name;
    void (*run)();
    bool onRequest; // runs only when named with --case
};

std::vector<Case>& cases();

struct Register {
    Register(const char* name, void (*run)(), bool onRequest = false) {
        cases().push_back({name, run, onRequest});
    }
};

// Marks the data row that the checks below it belong to, until the scope ends.
class Row {
public:
    explicit Row(std::string name);
    ~Row();
    Row(const Row&) = delete;
    Row& operator=(const Row&) = delete;
};

// Records a failed check in the running case.
void fail(const char* file, int line, const std::string& what);
// Ends the running case with a failure (a check whose failure makes the rest meaningless).
[[noreturn]] void abort(const char* file, int line, const std::string& what);

// Options given on the command line (--name value), empty when absent.
std::string option(const std::string& name);

template <typename T> std::string show(const T& value) {
    std::ostringstream out;
    out << value;
    return out.str();
}
inline std::string show(const std::string& value) {
    return '"' + value + '"';
}
inline std::string show(const char* value) {
    return show(std::string(value));
}
inline std::string show(bool value) {
    return value ? "true" : "false";
}
std::string show(const std::vector<std::string>& values);
std::string show(const std::vector<unsigned char>& bytes);

} // namespace wintest

#define WT_JOIN2(a, b) a##b
#define WT_JOIN(a, b) WT_JOIN2(a, b)

#define TEST_CASE(name)                                                                            \
    static void name();                                                                            \
    static wintest::Register WT_JOIN(register_, name)(#name, name);                                \
    static void name()

// A case that needs the script's help around it (see scripts/test-windows).
#define TEST_CASE_ON_REQUEST(name)                                                                 \
    static void name();                                                                            \
    static wintest::Register WT_JOIN(register_, name)(#name, name, true);                          \
    static void name()

#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond))                                                                               \
            wintest::fail(__FILE__, __LINE__, "CHECK(" #cond ")");                                 \
    } while (0)

#define CHECK_EQ(actual, expected)                                                                 \
    do {                                                                                           \
        const auto& wt_a = (actual);                                                               \
        const auto& wt_e = (expected);                                                             \
        if (!(wt_a == wt_e))                                                                       \
            wintest::fail(__FILE__, __LINE__,                                                      \
                          #actual " is " + wintest::show(wt_a) + ", expected " +                   \
                              wintest::show(wt_e));                                                \
    } while (0)

#define REQUIRE(cond)                                                                              \
    do {                                                                                           \
        if (!(cond))                                                                               \
            wintest::abort(__FILE__, __LINE__, "REQUIRE(" #cond ")");                              \
    } while (0)

// Fails unless the statement throws an exception of the given type.
#define CHECK_THROWS(type, statement)                                                              \
    do {                                                                                           \
        bool wt_thrown = false;                                                                    \
        try {                                                                                      \
            statement;                                                                             \
        } catch (const type&) {                                                                    \
            wt_thrown = true;                                                                      \
        }                                                                                          \
        if (!wt_thrown)                                                                            \
            wintest::fail(__FILE__, __LINE__, #statement " did not throw " #type);                 \
    } while (0)
