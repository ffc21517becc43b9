#include "wire/registry.hpp"

namespace vesk::wire {

std::vector<RoundTripCase>& round_trip_cases() {
    static std::vector<RoundTripCase> cases;
    return cases;
}

}  // namespace vesk::wire
