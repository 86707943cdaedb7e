// The entry libFuzzer calls with each input, which every fuzz target defines and the replay
// program calls for each saved input.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
