#pragma once

#include <cstddef>

// The capture record's slots as the link library fills them, known to the
// program and to the stand-in library alike: three settings, then the
// samples.
inline constexpr std::size_t SettingSlots = 3;   // slots 0 to 2
inline constexpr std::size_t SampleSlots = 4998; // slots 3 to 5000
inline constexpr std::size_t RecordSlots = SettingSlots + SampleSlots;
