// Firmware images for the tool's tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Deterministic image bytes with a revision text at offset 0x10, where a reader
// in flash code (scripted or emulated) takes the revision it reports.
inline std::vector<uint8_t> MakeImage(size_t size, const char* revision = "9.87") {
    constexpr size_t kRevisionAt = 0x10;
    constexpr size_t kRevisionLength = 4;
    std::vector<uint8_t> image(size);
    uint32_t state = 0x12345678u;
    for (auto& b : image) {
        state = state * 1103515245u + 12345u;
        b = static_cast<uint8_t>(state >> 16);
    }
    for (size_t i = 0; i < kRevisionLength && kRevisionAt + i < size; ++i) {
        image[kRevisionAt + i] = static_cast<uint8_t>(revision[i]);
    }
    return image;
}
