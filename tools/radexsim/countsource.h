#pragma once
// Counts as a Geiger tube gives them, for the simulator and for pictures of a history: each
// minute's count drawn from a Poisson distribution around the mean of the moment, the mean
// itself wandering (an Ornstein-Uhlenbeck walk pulled back towards the base), so a graph is
// neither flat nor running away. The same seed gives the same counts (on one standard library).
#include <algorithm>
#include <cstdint>
#include <random>

namespace radexsim {

// Dose rate for a count: 0.0057 µSv/h per CPM (175 CPM make 1 µSv/h), the figure usually given
// for the SBM-20 Geiger-Müller tube against Cs-137. It is an assumption of the simulator, not a
// calibration: in 0.01 µSv/h, as the device reports it.
inline std::uint32_t doseRateFor(std::uint32_t cpm) {
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(cpm) * 57 / 100, 0xFFFFFFFFu));
}

class CountSource {
public:
    // drift: how far the mean may wander, in CPM of spread per draw (0: a steady mean).
    CountSource(double mean, double drift, std::uint64_t seed)
        : base_(std::max(0.0, mean)), drift_(std::max(0.0, drift)), mean_(base_), random_(seed) {}

    std::uint32_t next() {
        if (drift_ > 0) {
            std::normal_distribution<double> step(0.0, drift_);
            mean_ += kPull * (base_ - mean_) + step(random_);
            mean_ = std::clamp(mean_, 0.0, 4 * base_ + 10 * drift_);
        }
        if (mean_ <= 0)
            return 0;
        std::poisson_distribution<std::uint32_t> count(mean_);
        return count(random_);
    }
    double mean() const { return mean_; }

private:
    static constexpr double kPull = 0.05; // a twentieth of the way back to the base a draw

    double base_;
    double drift_;
    double mean_;
    std::mt19937_64 random_;
};

} // namespace radexsim
