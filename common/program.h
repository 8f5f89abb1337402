#pragma once

inline constexpr const char* kApplicationTitle = "Halvex - Radex ONE";
inline constexpr const char* kVersionText = "v1.02";
