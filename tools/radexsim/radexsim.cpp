#include "tools/radexsim/radexsim.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#if __has_include(<pty.h>)
#include <pty.h>
#else
#include <util.h> // openpty on macOS and the BSDs
#endif
#include <stdexcept>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace radexsim {

namespace {

constexpr std::size_t kFrameSize = 18;
constexpr std::size_t kMostRequestLength = 64;

std::uint16_t checkWord(const std::vector<std::uint16_t>& words) {
    std::uint32_t sum = 0;
    for (std::uint16_t w : words)
        sum += w;
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(0xFFFF - sum);
}

std::vector<std::uint16_t> words(const Bytes& bytes) {
    std::vector<std::uint16_t> words;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        words.push_back(static_cast<std::uint16_t>(bytes[i] | bytes[i + 1] << 8));
    return words;
}

void putWord(Bytes& out, std::uint16_t w) {
    out.push_back(static_cast<std::uint8_t>(w & 0xFF));
    out.push_back(static_cast<std::uint8_t>(w >> 8));
}

void putLong(Bytes& out, std::uint32_t v) {
    putWord(out, static_cast<std::uint16_t>(v & 0xFFFF));
    putWord(out, static_cast<std::uint16_t>(v >> 16));
}

bool isCountRequest(const Bytes& frame) {
    return frame[12] == 0x00 && frame[13] == 0x08;
}

// A line that nobody reads takes about 20 kB; what does not fit within a second is lost, as a
// UART overruns, rather than holding the simulator (and its lock) forever.
void writeAll(int fd, const Bytes& bytes) {
    std::size_t done = 0;
    int waits = 0;
    while (done < bytes.size() && waits < 100) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            waits = 0;
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 10);
            ++waits;
        } else if (!(n < 0 && errno == EINTR)) {
            return;
        }
    }
}

constexpr auto kNoiseStep = std::chrono::milliseconds(10);

[[noreturn]] void fail(const char* what) {
    throw std::runtime_error(std::string("radexsim: ") + what + ": " + std::strerror(errno));
}

} // namespace

Bytes Simulator::framed(std::uint16_t sequence, const Bytes& payload) {
    const auto length = static_cast<std::uint16_t>(payload.size() + 2);
    Bytes answer;
    for (std::uint16_t w :
         {std::uint16_t(0xFF7A), std::uint16_t(0x8020), length, sequence, std::uint16_t(0x0000)})
        putWord(answer, w);
    putWord(answer, checkWord(words(answer)));
    answer.insert(answer.end(), payload.begin(), payload.end());
    putWord(answer, checkWord(words(payload)));
    return answer;
}

Bytes Simulator::answerTo(const Bytes& request, std::uint32_t cpm, std::uint32_t dose,
                          std::optional<std::uint32_t> doseRate) {
    Bytes payload;
    if (isCountRequest(request)) {
        payload = {0x00, 0x08, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00};
        putLong(payload, doseRate.value_or(doseRateFor(cpm)));
        putLong(payload, dose);
        putLong(payload, cpm);
    } else {
        payload = {request[12], request[13], 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00};
    }
    return framed(static_cast<std::uint16_t>(request[6] | request[7] << 8), payload);
}

// The answers to the requests between reading cycles: the command word, 00 00, the data's
// length, 00 00, the data padded to whole words. The bare acknowledgement has no data words.
Bytes Simulator::answerToRequest(const Bytes& frame) {
    const auto command = static_cast<std::uint16_t>(frame[12] | frame[13] << 8);
    const auto sequence = static_cast<std::uint16_t>(frame[6] | frame[7] << 8);
    Bytes payload;
    putWord(payload, command);
    putWord(payload, 0x0000);
    const auto withData = [&](const Bytes& data) {
        putWord(payload, static_cast<std::uint16_t>(data.size()));
        putWord(payload, 0x0000);
        payload.insert(payload.end(), data.begin(), data.end());
        if (data.size() % 2 != 0)
            payload.push_back(0x00);
    };
    const auto settingsData = [](const DeviceSettings& settings) {
        Bytes data{settings.flags};
        putLong(data, settings.threshold);
        return data;
    };
    switch (command) {
    case kIdentityCommand: {
        Bytes data(12, 0x00); // the device's own words, which the program does not read
        data.push_back(firmwareMajor_);
        data.push_back(firmwareMinor_);
        data.insert(data.end(), serial_.begin(), serial_.end());
        withData(data);
        break;
    }
    case kReadSettingsCommand:
        withData(settingsData(settings_));
        break;
    case kWriteSettingsCommand:
        if (frame.size() >= 26 && !ignoreWrites_)
            settings_ = {frame[20], std::uint32_t(frame[21]) | std::uint32_t(frame[22]) << 8 |
                                        std::uint32_t(frame[23]) << 16 |
                                        std::uint32_t(frame[24]) << 24};
        break;
    case kResetDoseCommand:
        dose_ = 0;
        variedDose_ = 0;
        ++doseResets_;
        break;
    default:
        return answerTo(frame, cpm_, dose_, doseRate_);
    }
    return framed(sequence, payload);
}

Simulator::Simulator() {
    termios raw{};
    cfmakeraw(&raw);
    cfsetispeed(&raw, B9600);
    cfsetospeed(&raw, B9600);
    if (openpty(&master_, &slaveKeep_, nullptr, &raw, nullptr) != 0)
        fail("openpty");
    const char* name = ptsname(master_);
    if (!name) {
        const int e = errno;
        ::close(master_);
        ::close(slaveKeep_);
        errno = e;
        fail("ptsname");
    }
    slavePath_ = name;
    char dir[] = "/tmp/radexsim-XXXXXX";
    if (!mkdtemp(dir)) {
        closeLine();
        fail("mkdtemp");
    }
    chmod(dir, 0755); // tests open the port as an ordinary user too
    nodeDir_ = dir;
    nodePath_ = nodeDir_ + "/tty";
    if (::symlink(slavePath_.c_str(), nodePath_.c_str()) != 0) {
        closeLine();
        fail("symlink");
    }
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slaveKeep_, F_SETFD, FD_CLOEXEC);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    int wake[2];
    if (pipe(wake) != 0) {
        closeLine();
        fail("pipe");
    }
    for (int fd : wake) {
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];
    vanished_ = false;
    thread_ = std::thread([this] { run(); });
}

Simulator::~Simulator() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake();
    thread_.join();
    closeLine();
    ::rmdir(nodeDir_.c_str());
    ::close(wakeRead_);
    ::close(wakeWrite_);
}

void Simulator::wake() {
    const std::uint8_t b = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeWrite_, &b, 1);
}

void Simulator::closeLine() {
    if (!nodePath_.empty())
        ::unlink(nodePath_.c_str());
    if (master_ >= 0)
        ::close(master_);
    if (slaveKeep_ >= 0)
        ::close(slaveKeep_);
    master_ = slaveKeep_ = -1;
    vanished_ = true;
}

void Simulator::setCpm(std::uint32_t cpm) {
    std::lock_guard lock(mutex_);
    cpm_ = cpm;
    varied_.reset();
}

void Simulator::setVaried(double mean, double drift, std::uint64_t seed) {
    std::lock_guard lock(mutex_);
    varied_.emplace(mean, drift, seed);
    doseRate_.reset(); // the rate follows each count drawn
    variedDose_ = dose_;
    lastCountAt_.reset();
}

void Simulator::setDose(std::uint32_t doseRate, std::uint32_t dose) {
    std::lock_guard lock(mutex_);
    dose_ = dose;
    variedDose_ = dose;
    if (!varied_)
        doseRate_ = doseRate;
}

std::uint32_t Simulator::cpm() const {
    std::lock_guard lock(mutex_);
    return cpm_;
}

void Simulator::setMode(Mode mode, int param) {
    std::lock_guard lock(mutex_);
    mode_ = {mode, param};
}

void Simulator::setFrameRule(int frameNo, Mode mode, int param) {
    std::lock_guard lock(mutex_);
    frameRules_[frameNo] = {mode, param};
}

void Simulator::setCommandMode(std::uint16_t command, Mode mode, int param) {
    std::lock_guard lock(mutex_);
    commandRules_[command] = {mode, param};
}

void Simulator::setIdentity(std::string serial, std::uint8_t major, std::uint8_t minor) {
    std::lock_guard lock(mutex_);
    serial_ = std::move(serial);
    firmwareMajor_ = major;
    firmwareMinor_ = minor;
}

void Simulator::setSettings(DeviceSettings settings) {
    std::lock_guard lock(mutex_);
    settings_ = settings;
}

DeviceSettings Simulator::settings() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

void Simulator::ignoreWrites(bool ignore) {
    std::lock_guard lock(mutex_);
    ignoreWrites_ = ignore;
}

int Simulator::doseResets() const {
    std::lock_guard lock(mutex_);
    return doseResets_;
}

void Simulator::setCountAnswer(Bytes bytes) {
    std::lock_guard lock(mutex_);
    countAnswer_ = std::move(bytes);
}

void Simulator::setEveryAnswer(Bytes bytes) {
    std::lock_guard lock(mutex_);
    everyAnswer_ = std::move(bytes);
}

void Simulator::setNoise(Bytes pattern, int bytesPerSecond) {
    {
        std::lock_guard lock(mutex_);
        noisePattern_ = std::move(pattern);
        noiseAt_ = 0;
        noiseRate_ = std::max(0, bytesPerSecond);
        noiseNext_ = Clock::now();
    }
    wake();
}

void Simulator::sendNoise() {
    const std::size_t count =
        std::max<std::size_t>(1, static_cast<std::size_t>(noiseRate_) * kNoiseStep.count() / 1000);
    Bytes chunk(count);
    for (auto& b : chunk) {
        if (noisePattern_.empty()) {
            noiseState_ ^= noiseState_ << 13;
            noiseState_ ^= noiseState_ >> 17;
            noiseState_ ^= noiseState_ << 5;
            b = static_cast<std::uint8_t>(noiseState_);
        } else {
            b = noisePattern_[noiseAt_++ % noisePattern_.size()];
        }
    }
    // One try: a full line drops the rest.
    [[maybe_unused]] const ssize_t n = ::write(master_, chunk.data(), chunk.size());
}

void Simulator::vanishAfter(int frames, int delayMs) {
    std::lock_guard lock(mutex_);
    vanishAfter_ = frames;
    vanishDelayMs_ = delayMs;
}

bool Simulator::vanished() const {
    std::lock_guard lock(mutex_);
    return vanished_;
}

void Simulator::send(const Bytes& bytes) {
    std::lock_guard lock(mutex_);
    if (master_ >= 0)
        writeAll(master_, bytes);
}

std::vector<ReceivedFrame> Simulator::frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

std::vector<SentAnswer> Simulator::answers() const {
    std::lock_guard lock(mutex_);
    return answers_;
}

std::size_t Simulator::frameCount() const {
    std::lock_guard lock(mutex_);
    return frames_.size();
}

bool Simulator::waitForFrames(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return framesChanged_.wait_for(lock, timeout, [&] { return frames_.size() >= count; });
}

void Simulator::clearRecords() {
    std::lock_guard lock(mutex_);
    frames_.clear();
    answers_.clear();
    frameRules_.clear();
    pending_.clear();
    input_.clear();
}

Bytes Simulator::noise(int frameNo) const {
    std::uint32_t x = 2463534242u ^ static_cast<std::uint32_t>(frameNo) * 2654435761u;
    Bytes noise(34);
    for (auto& b : noise) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
    }
    return noise;
}

void Simulator::onFrame(const Bytes& frame, Clock::time_point at) {
    frames_.push_back({frame, at});
    const int frameNo = static_cast<int>(frames_.size());
    framesChanged_.notify_all();
    if (vanishAfter_ > 0 && frameNo == vanishAfter_) {
        vanishDue_ = true;
        vanishAt_ = at + std::chrono::milliseconds(vanishDelayMs_);
        return;
    }
    const auto command = static_cast<std::uint16_t>(frame[12] | frame[13] << 8);
    const auto rule = frameRules_.find(frameNo);
    const auto commandRule = commandRules_.find(command);
    const Rule r = rule != frameRules_.end()            ? rule->second
                   : commandRule != commandRules_.end() ? commandRule->second
                                                        : mode_;

    const bool count = isCountRequest(frame);
    if (count && varied_) {
        cpm_ = varied_->next();
        const double hours =
            lastCountAt_ ? std::chrono::duration<double>(at - *lastCountAt_).count() / 3600 : 0;
        variedDose_ += doseRateFor(cpm_) * hours;
        dose_ = static_cast<std::uint32_t>(variedDose_);
        lastCountAt_ = at;
    }
    Bytes answer = !everyAnswer_.empty()            ? everyAnswer_
                   : count && !countAnswer_.empty() ? countAnswer_
                                                    : answerToRequest(frame);
    if (count && !varied_)
        ++dose_;
    Clock::time_point due = at;
    switch (r.mode) {
    case Mode::Normal:
        break;
    case Mode::Silent:
        return;
    case Mode::Late:
        due += std::chrono::milliseconds(r.param);
        break;
    case Mode::Short:
        answer.resize(std::min<std::size_t>(answer.size(), static_cast<std::size_t>(r.param)));
        break;
    case Mode::Long: {
        const std::size_t total = r.param > 64 ? static_cast<std::size_t>(r.param) : 100;
        Bytes stream;
        while (stream.size() < total)
            stream.insert(stream.end(), answer.begin(), answer.end());
        stream.resize(total);
        answer = std::move(stream);
        break;
    }
    case Mode::Garbage:
        answer = noise(frameNo);
        break;
    case Mode::Echo:
        answer = frame;
        break;
    case Mode::BadCheck: {
        const auto off = static_cast<std::uint16_t>(r.param != 0 ? r.param : 1);
        const auto check =
            static_cast<std::uint16_t>(answer[answer.size() - 2] | answer[answer.size() - 1] << 8);
        answer.resize(answer.size() - 2);
        putWord(answer, static_cast<std::uint16_t>(check + off));
        break;
    }
    case Mode::Foreign: {
        // The count request's answer, or to a count request the identity's.
        Bytes other = frame;
        other.resize(kFrameSize);
        other[12] = count ? 0x01 : 0x00;
        other[13] = count ? 0x00 : 0x08;
        answer = count ? answerToRequest(other) : answerTo(other, cpm_, dose_, doseRate_);
        break;
    }
    case Mode::Trickle:
        for (std::size_t i = 0; i < answer.size(); ++i) {
            const auto byteDue = due + std::chrono::milliseconds(r.param) * static_cast<int>(i);
            const auto pos =
                std::upper_bound(pending_.begin(), pending_.end(), byteDue,
                                 [](Clock::time_point t, const Pending& p) { return t < p.due; });
            pending_.insert(pos, Pending{byteDue, frameNo, Bytes{answer[i]}});
        }
        return;
    }
    const auto pos =
        std::upper_bound(pending_.begin(), pending_.end(), due,
                         [](Clock::time_point t, const Pending& p) { return t < p.due; });
    pending_.insert(pos, Pending{due, frameNo, std::move(answer)});
}

void Simulator::run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        int timeout = -1;
        const auto now = Clock::now();
        const auto until = [&](Clock::time_point t) {
            const auto us = std::chrono::duration_cast<std::chrono::microseconds>(t - now).count();
            return us <= 0 ? 0 : static_cast<int>((us + 999) / 1000);
        };
        if (!pending_.empty() && master_ >= 0)
            timeout = until(pending_.front().due);
        if (vanishDue_) {
            const int v = until(vanishAt_);
            timeout = timeout < 0 ? v : std::min(timeout, v);
        }
        if (noiseRate_ > 0 && master_ >= 0) {
            const int v = until(noiseNext_);
            timeout = timeout < 0 ? v : std::min(timeout, v);
        }
        pollfd fds[2] = {{wakeRead_, POLLIN, 0}, {master_, POLLIN, 0}};
        const nfds_t count = master_ >= 0 ? 2 : 1;
        lock.unlock();
        poll(fds, count, timeout);
        lock.lock();

        if (fds[0].revents & POLLIN) {
            std::uint8_t drain[64];
            while (::read(wakeRead_, drain, sizeof drain) > 0) {
            }
        }
        if (count == 2 && master_ >= 0 && (fds[1].revents & POLLIN)) {
            std::uint8_t buf[256];
            ssize_t n;
            while ((n = ::read(master_, buf, sizeof buf)) > 0)
                input_.insert(input_.end(), buf, buf + n);
            const auto at = Clock::now();
            for (;;) {
                std::size_t lead = 0;
                while (lead < input_.size() &&
                       !(input_[lead] == 0x7B &&
                         (lead + 1 == input_.size() || input_[lead + 1] == 0xFF)))
                    ++lead;
                input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(lead));
                if (input_.size() < 6)
                    break;
                // A request says its length (the settings write is longer than the rest).
                const std::size_t length = input_[4] | input_[5] << 8;
                const std::size_t size =
                    length >= 6 && length <= kMostRequestLength ? 12 + length : kFrameSize;
                if (input_.size() < size)
                    break;
                Bytes frame(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(size));
                input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(size));
                onFrame(frame, at);
            }
        } else if (count == 2 && (fds[1].revents & (POLLHUP | POLLERR))) {
            // Not expected while the simulator holds the slave open; do not spin.
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            lock.lock();
        }

        const auto later = Clock::now();
        if (vanishDue_ && later >= vanishAt_) {
            vanishDue_ = false;
            pending_.clear();
            closeLine();
        }
        if (noiseRate_ > 0 && master_ >= 0 && later >= noiseNext_) {
            sendNoise();
            noiseNext_ = std::max(noiseNext_ + kNoiseStep, later);
        }
        while (master_ >= 0 && !pending_.empty() && pending_.front().due <= later) {
            Pending p = std::move(pending_.front());
            pending_.pop_front();
            writeAll(master_, p.bytes);
            answers_.push_back({p.frameNo, std::move(p.bytes), Clock::now()});
        }
    }
}

} // namespace radexsim
