#pragma once
// The providing power source, read from the kernel's power-supply class.

#include <optional>
#include <string>

namespace platform {

inline constexpr const char* kPowerSupplyRoot = "/sys/class/power_supply";

// "Battery Power" when a system battery (not a device's own) discharges and no mains supply is
// online; "AC Power" for any other set of supplies; none when the folder cannot be read.
std::optional<std::string> providing_power_source_type(const std::string& root = kPowerSupplyRoot);

}  // namespace platform
