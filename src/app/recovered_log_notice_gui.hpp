#pragma once

#include <optional>
#include <string>

namespace narvo {

// The "Recovered Log" window: the notice text and an "OK" button that
// clears the notice. Nothing is drawn without a notice.
void show_recovered_log_notice(std::optional<std::string>& notice);

}  // namespace narvo
