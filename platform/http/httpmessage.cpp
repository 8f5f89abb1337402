#include "platform/http/httpmessage.h"
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

namespace platform::http {
namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), lower);
    return s;
}

bool startsWithNoCase(const std::string& s, const char* prefix) {
    const size_t n = std::strlen(prefix);
    return s.size() >= n && lowered(s.substr(0, n)) == prefix;
}

std::string trimmed(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

bool onRequestLine(const std::string& s) {
    return std::none_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7f;
    });
}

std::string withoutLineBreaks(std::string s) {
    s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n'; }),
            s.end());
    return s;
}

// Splits "host:port" or "[v6]:port"; port stays as given when there is none.
bool splitHostPort(const std::string& s, std::string* host, int* port) {
    size_t colon = std::string::npos;
    if (!s.empty() && s.front() == '[') {
        const size_t close = s.find(']');
        if (close == std::string::npos)
            return false;
        *host = s.substr(0, close + 1);
        if (close + 1 < s.size()) {
            if (s[close + 1] != ':')
                return false;
            colon = close + 1;
        }
    } else {
        colon = s.rfind(':');
        *host = s.substr(0, colon);
    }
    if (colon == std::string::npos || colon + 1 == s.size())
        return !host->empty();
    const std::string digits = s.substr(colon + 1);
    if (digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), isDigit))
        return false;
    const int n = std::stoi(digits);
    if (n < 1 || n > 65535)
        return false;
    *port = n;
    return !host->empty();
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = lower(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

std::string percentDecoded(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string base64(const std::string& in) {
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < in.size(); i += 3) {
        uint32_t v = static_cast<unsigned char>(in[i]) << 16;
        if (i + 1 < in.size())
            v |= static_cast<unsigned char>(in[i + 1]) << 8;
        if (i + 2 < in.size())
            v |= static_cast<unsigned char>(in[i + 2]);
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += i + 1 < in.size() ? table[(v >> 6) & 63] : '=';
        out += i + 2 < in.size() ? table[v & 63] : '=';
    }
    return out;
}

bool ipv4(const std::string& s, uint32_t* address) {
    uint32_t value = 0;
    int parts = 0;
    size_t i = 0;
    while (parts < 4) {
        size_t j = i;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9' && j - i < 3)
            ++j;
        if (j == i)
            return false;
        const int part = std::stoi(s.substr(i, j - i));
        if (part > 255)
            return false;
        value = value << 8 | static_cast<uint32_t>(part);
        ++parts;
        if (parts < 4) {
            if (j >= s.size() || s[j] != '.')
                return false;
            i = j + 1;
        } else if (j != s.size()) {
            return false;
        }
    }
    *address = value;
    return true;
}

} // namespace

bool parseAddress(const std::string& address, int port, Target* target) {
    std::string rest = address;
    if (startsWithNoCase(rest, "http://"))
        rest.erase(0, 7);
    const size_t slash = rest.find('/');
    std::string authority = slash == std::string::npos ? rest : rest.substr(0, slash);
    std::string path = slash == std::string::npos ? std::string("/") : rest.substr(slash);
    const size_t query = authority.find('?');
    if (query != std::string::npos) {
        path.assign(1, '/').append(authority, query, std::string::npos);
        authority.resize(query);
    }
    const size_t fragment = path.find('#'); // a fragment never leaves the client
    if (fragment != std::string::npos)
        path.resize(fragment);
    if (path.empty())
        path.assign(1, '/');
    Target t;
    int ignoredPort = port;
    if (!splitHostPort(authority, &t.host, &ignoredPort))
        return false;
    t.port = port;
    t.path = path;
    if (t.host.empty() || !onRequestLine(t.host) || !onRequestLine(t.path))
        return false;
    *target = t;
    return true;
}

bool parseProxy(const std::string& setting, Proxy* proxy) {
    std::string s = trimmed(setting);
    const size_t scheme = s.find("://");
    if (scheme != std::string::npos) {
        if (lowered(s.substr(0, scheme)) != "http")
            return false;
        s.erase(0, scheme + 3);
    }
    s = s.substr(0, s.find('/'));
    Proxy p;
    const size_t at = s.rfind('@');
    if (at != std::string::npos) {
        p.credentials = percentDecoded(s.substr(0, at));
        s.erase(0, at + 1);
    }
    if (!splitHostPort(s, &p.host, &p.port) || !onRequestLine(p.host))
        return false;
    *proxy = p;
    return true;
}

bool bypassesProxy(const std::string& host, const std::string& noProxy) {
    std::string h = lowered(host);
    if (h.size() > 2 && h.front() == '[' && h.back() == ']')
        h = h.substr(1, h.size() - 2);
    while (!h.empty() && h.back() == '.')
        h.pop_back();
    uint32_t hostAddress = 0;
    const bool hostIsIpv4 = ipv4(h, &hostAddress);
    size_t pos = 0;
    while (pos <= noProxy.size()) {
        size_t end = noProxy.find(',', pos);
        if (end == std::string::npos)
            end = noProxy.size();
        std::string entry = lowered(trimmed(noProxy.substr(pos, end - pos)));
        pos = end + 1;
        if (entry == "*")
            return true;
        if (!entry.empty() && entry.front() == '.')
            entry.erase(0, 1);
        if (entry.size() > 2 && entry.front() == '[' && entry.back() == ']')
            entry = entry.substr(1, entry.size() - 2);
        if (entry.empty())
            continue;
        const size_t slash = entry.find('/');
        if (slash != std::string::npos) {
            uint32_t network = 0;
            const std::string bits = entry.substr(slash + 1);
            if (hostIsIpv4 && ipv4(entry.substr(0, slash), &network) && !bits.empty() &&
                bits.size() <= 2 && std::all_of(bits.begin(), bits.end(), isDigit)) {
                const int n = std::stoi(bits);
                const uint32_t mask = n == 0 ? 0 : n >= 32 ? ~0u : ~0u << (32 - n);
                if (n <= 32 && (hostAddress & mask) == (network & mask))
                    return true;
            }
            continue;
        }
        if (h == entry)
            return true;
        if (!hostIsIpv4 && h.size() > entry.size() &&
            h.compare(h.size() - entry.size(), entry.size(), entry) == 0 &&
            h[h.size() - entry.size() - 1] == '.')
            return true;
    }
    return false;
}

std::string buildRequest(const Target& target, const Proxy* proxy, const RequestOptions& options) {
    const std::string host =
        target.port == 80 ? target.host : target.host + ":" + std::to_string(target.port);
    std::string r =
        "GET " + (proxy ? "http://" + host + target.path : target.path) + " HTTP/1.0\r\n";
    r += "Host: " + host + "\r\n";
    if (proxy && !proxy->credentials.empty())
        r += "Proxy-Authorization: Basic " + base64(proxy->credentials) + "\r\n";
    const std::string agent = withoutLineBreaks(options.agent);
    if (!agent.empty())
        r += "User-Agent: " + agent + "\r\n";
    const std::string accept = withoutLineBreaks(options.accept);
    r += "Accept: " + (accept.empty() ? std::string("*/*") : accept) + "\r\n";
    if (!options.useCache)
        r += "Pragma: no-cache\r\nCache-Control: no-cache\r\n";
    r += "\r\n";
    return r;
}

namespace {
constexpr char kStatusStart[] = "HTTP/";
constexpr size_t kStatusStartSize = sizeof kStatusStart - 1;

// Whether the first bytes of an answer can still be the start of a status line.
bool mayBeStatusLine(const std::string& begin) {
    const size_t n = std::min(begin.size(), kStatusStartSize);
    return begin.compare(0, n, kStatusStart, n) == 0;
}
} // namespace

void ResponseReader::feed(const char* data, size_t size) {
    while (size > 0 && !isFinished()) {
        if (state_ == State::Head) {
            const size_t before = head_.size();
            head_.append(data, size);
            if (interimAnswers_ == 0 && before < kStatusStartSize && !mayBeStatusLine(head_)) {
                headIsBody();
                return;
            }
            const size_t from = before > 3 ? before - 3 : 0;
            const size_t crlf = head_.find("\r\n\r\n", from);
            const size_t lf = head_.find("\n\n", from);
            const size_t end = std::min(crlf, lf);
            if (end == std::string::npos) {
                if (head_.size() > 64 * 1024)
                    state_ = State::Failed; // no end of the headers in sight
                return;
            }
            const size_t bodyFrom = end + (end == crlf ? 4 : 2);
            const size_t used = bodyFrom - before; // of this piece
            head_.resize(end);
            parseHead();
            data += used;
            size -= used;
            continue;
        }
        if (state_ == State::Identity) {
            const size_t n =
                remaining_ < 0 ? size : std::min(size, static_cast<size_t>(remaining_));
            take(data, n);
            if (remaining_ >= 0) {
                remaining_ -= static_cast<long long>(n);
                if (remaining_ == 0)
                    state_ = State::Done;
            }
            return; // anything past the announced length is not part of the answer
        }
        feedChunked(data, size);
        return;
    }
}

void ResponseReader::parseHead() {
    const size_t lineEnd = head_.find('\n');
    const std::string statusLine = trimmed(head_.substr(0, lineEnd));
    if (statusLine.compare(0, 5, "HTTP/") != 0) {
        state_ = State::Failed; // not an HTTP answer
        return;
    }
    const size_t space = statusLine.find(' ');
    status_ = 0;
    if (space != std::string::npos && statusLine.size() >= space + 4)
        for (size_t i = space + 1; i < space + 4 && isDigit(statusLine[i]); ++i)
            status_ = status_ * 10 + (statusLine[i] - '0');
    if (status_ < 100) {
        state_ = State::Failed;
        return;
    }
    if (status_ < 200) {
        head_.clear(); // an interim answer; the real one follows
        state_ = ++interimAnswers_ > kMaxInterimAnswers ? State::Failed : State::Head;
        return;
    }
    long long length = -1;
    bool chunked = false;
    size_t pos = lineEnd == std::string::npos ? head_.size() : lineEnd + 1;
    while (pos < head_.size()) {
        size_t next = head_.find('\n', pos);
        if (next == std::string::npos)
            next = head_.size();
        const std::string line = head_.substr(pos, next - pos);
        pos = next + 1;
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string name = lowered(trimmed(line.substr(0, colon)));
        const std::string value = trimmed(line.substr(colon + 1));
        if (name == "content-length" && !value.empty() && value.size() <= 18 &&
            std::all_of(value.begin(), value.end(), isDigit))
            length = std::stoll(value);
        else if (name == "transfer-encoding" && lowered(value).find("chunked") != std::string::npos)
            chunked = true;
    }
    head_.clear();
    head_.shrink_to_fit();
    if (status_ == 204 || status_ == 304)
        state_ = State::Done;
    else if (chunked)
        state_ = State::ChunkSize;
    else if (length == 0)
        state_ = State::Done;
    else {
        remaining_ = length;
        state_ = State::Identity;
    }
}

void ResponseReader::connectionEnded() {
    if (state_ == State::Head && interimAnswers_ == 0 && !head_.empty() &&
        head_.size() < kStatusStartSize)
        headIsBody();
}

// No status line: everything from the first byte on is the body, up to the end.
void ResponseReader::headIsBody() {
    std::string all;
    all.swap(head_);
    state_ = State::Identity;
    remaining_ = -1;
    take(all.data(), all.size());
}

void ResponseReader::feedChunked(const char* data, size_t size) {
    size_t i = 0;
    while (i < size && !isFinished()) {
        switch (state_) {
        case State::ChunkSize: {
            const char c = data[i++];
            if (c != '\n') {
                if (sizeLine_.size() > 1024)
                    state_ = State::Failed;
                sizeLine_ += c;
                break;
            }
            long long n = 0;
            size_t digits = 0;
            bool tooLarge = false;
            for (char d : sizeLine_) {
                const int v = hexValue(d);
                if (v < 0)
                    break;
                ++digits;
                if (n > (std::numeric_limits<long long>::max() >> 4)) {
                    tooLarge = true;
                    break;
                }
                n = n * 16 + v;
            }
            sizeLine_.clear();
            if (digits == 0 || tooLarge)
                state_ = State::Failed;
            else if (n == 0)
                state_ = State::Done; // the last chunk; trailers are of no use here
            else {
                remaining_ = n;
                state_ = State::ChunkData;
            }
            break;
        }
        case State::ChunkData: {
            const size_t n = std::min(size - i, static_cast<size_t>(remaining_));
            take(data + i, n);
            i += n;
            remaining_ -= static_cast<long long>(n);
            if (remaining_ == 0 && !isFinished())
                state_ = State::ChunkEnd;
            break;
        }
        case State::ChunkEnd: {
            const char c = data[i++];
            if (c == '\n')
                state_ = State::ChunkSize;
            else if (c != '\r')
                state_ = State::Failed;
            break;
        }
        default:
            return;
        }
    }
}

void ResponseReader::take(const char* data, size_t size) {
    const size_t room = maxBody_ > body_.size() ? maxBody_ - body_.size() : 0;
    body_.append(data, std::min(size, room));
    if (body_.size() >= maxBody_)
        state_ = State::Done; // the size bound: what arrived is the body
}

} // namespace platform::http
