#include "dbc/model.hpp"

namespace narvo {

const std::vector<ValDescription>* DBC::signal_value_descriptions(std::uint32_t message_id,
                                                                  std::string_view signal_name) const {
    for (const auto& entry : value_descriptions) {
        const auto* sig = std::get_if<ValueDescriptionSignal>(&entry);
        if (sig != nullptr && sig->message_id.value == message_id && sig->signal_name == signal_name) {
            return &sig->value_descriptions;
        }
    }
    return nullptr;
}

std::optional<SignalExtendedValueType> DBC::signal_extended_value_type(std::uint32_t message_id,
                                                                       std::string_view signal_name) const {
    for (const auto& entry : signal_extended_value_type_list) {
        if (entry.message_id.value == message_id && entry.signal_name == signal_name) {
            return entry.signal_extended_value_type;
        }
    }
    return std::nullopt;
}

}  // namespace narvo
