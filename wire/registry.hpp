#pragma once
// Every described type enrols itself here (VESK_WIRE_DEFINE); the
// round-trip test runs them all, so it grows as types are added.

#include <string>
#include <string_view>
#include <vector>

namespace vesk::wire {

struct RoundTripCase {
    std::string_view type;
    std::vector<std::string> (*run)();  // the failures, empty when all is well
};

std::vector<RoundTripCase>& round_trip_cases();

struct RoundTripRegistration {
    RoundTripRegistration(std::string_view type, std::vector<std::string> (*run)()) {
        round_trip_cases().push_back({type, run});
    }
};

}  // namespace vesk::wire
