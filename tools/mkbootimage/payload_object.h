// The payload as an ELF64 relocatable object with one section, .payload,
// for the pm_part link (System V gABI ch4).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace mkbootimage {

std::vector<uint8_t> make_payload_object(std::span<const uint8_t> payload);

} // namespace mkbootimage
