#include "wire/records/model_info.hpp"

#include "wire/engine.hpp"

namespace vesk::wire {

template <>
struct Describe<ModelInfo> {
    using R = ModelInfo;
    static constexpr std::string_view name = "ModelInfo";
    static constexpr auto fields = std::tuple{
        field<&R::provider>("provider"),
        field<&R::id>("id"),
        field<&R::label>("label"),
        field<&R::tier>("tier"),
        field<&R::context_window>("context_window", optional_defaulted),
        field<&R::source>("source"),
        field<&R::recommended>("recommended", defaulted),
    };
};

}  // namespace vesk::wire

VESK_WIRE_DEFINE(vesk::wire::ModelInfo);
