#pragma once
// What a server needs to live through running out of file descriptors: a
// higher limit at start, a reserve descriptor to shed connections with, and
// pauses of its accept loop instead of a spin.
#include <chrono>
#include <cstddef>
#include <optional>

namespace vesk {

struct DescriptorLimitRaise {
    std::size_t before = 0;
    std::size_t after = 0;
};

// Lifts the soft limit to the hard one; none when it already was there or
// could not be changed.
std::optional<DescriptorLimitRaise> raise_descriptor_limit();

// The soft limit now (SIZE_MAX when there is none).
std::size_t descriptor_limit();

// Whether an accept's errno says the process or the system is out of descriptors.
bool out_of_descriptors(int error_number);

// One descriptor held back, given up for a moment to take the oldest waiting
// connection off a listener and close it: the client fails at once instead
// of waiting in the backlog, and the listener stops reading as ready.
class DescriptorReserve {
public:
    DescriptorReserve();
    ~DescriptorReserve();
    DescriptorReserve(const DescriptorReserve&) = delete;
    DescriptorReserve& operator=(const DescriptorReserve&) = delete;
    void shed_one(int listener);

private:
    void open();
    int fd_ = -1;
};

// The pause of an accept loop after a failed accept, doubling from `min` to `max`.
class AcceptBackoff {
public:
    static constexpr std::chrono::milliseconds min{10};
    static constexpr std::chrono::milliseconds max{1000};
    std::chrono::milliseconds next();
    void reset() { pause_ = min; }

private:
    std::chrono::milliseconds pause_ = min;
};

}  // namespace vesk
