#include "wire/records/worker_result.hpp"

#include "wire/engine.hpp"

namespace vesk::wire {

template <>
struct Describe<WorkerResult> {
    using R = WorkerResult;
    static constexpr std::string_view name = "WorkerResult";
    static constexpr auto fields = std::tuple{
        field<&R::success>("success", optional_defaulted),
        field<&R::result>("result", optional_defaulted),
        field<&R::reported_at>("reported_at"),
        field<&R::reported_via>("reported_via", defaulted),
    };
};

}  // namespace vesk::wire

VESK_WIRE_DEFINE(vesk::wire::WorkerResult);
