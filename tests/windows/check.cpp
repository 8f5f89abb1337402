#include "check.h"

#include <cstdio>
#include <exception>
#include <map>

namespace wintest {

namespace {

struct CaseAborted {};

std::vector<std::string> rows;
int failuresInCase = 0;
std::map<std::string, std::string> options;

std::string where(const char* file, int line) {
    std::string where = line ? std::string(file) + ":" + std::to_string(line) : file;
    for (const auto& row : rows)
        where += " [" + row + "]";
    return where;
}

} // namespace

std::vector<Case>& cases() {
    static std::vector<Case> cases;
    return cases;
}

Row::Row(std::string name) {
    rows.push_back(std::move(name));
}
Row::~Row() {
    rows.pop_back();
}

void fail(const char* file, int line, const std::string& what) {
    ++failuresInCase;
    std::printf("    FAIL %s: %s\n", where(file, line).c_str(), what.c_str());
    std::fflush(stdout);
}

void abort(const char* file, int line, const std::string& what) {
    fail(file, line, what);
    throw CaseAborted{};
}

std::string option(const std::string& name) {
    const auto found = options.find(name);
    return found == options.end() ? std::string() : found->second;
}

std::string show(const std::vector<std::string>& values) {
    std::string text = "{";
    for (std::size_t i = 0; i < values.size(); ++i) {
        text += (i ? ", " : "");
        text += show(values[i]);
    }
    return text + "}";
}

std::string show(const std::vector<unsigned char>& bytes) {
    std::string text;
    char pair[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
        if (i)
            text += ' ';
        text += pair;
    }
    return "[" + text + "]";
}

} // namespace wintest

// Runs every case, or those named after --case; exit code 0 only when all passed.
int main(int argc, char** argv) {
    using namespace wintest;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::string(argv[i]).rfind("--", 0) == 0)
            options[argv[i] + 2] = argv[i + 1];
    const std::string only = option("case");
    int passed = 0, failed = 0;
    for (const Case& c : cases()) {
        if (only.empty() ? c.onRequest : only != c.name)
            continue;
        failuresInCase = 0;
        rows.clear();
        try {
            c.run();
        } catch (const CaseAborted&) {
        } catch (const std::exception& e) {
            fail(c.name, 0, std::string("unexpected exception: ") + e.what());
        } catch (...) {
            fail(c.name, 0, "unexpected exception");
        }
        std::printf("%s %s\n", failuresInCase ? "FAIL" : "PASS", c.name);
        std::fflush(stdout);
        (failuresInCase ? failed : passed)++;
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed || !passed ? 1 : 0;
}
