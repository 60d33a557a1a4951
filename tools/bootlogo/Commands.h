#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bootlogo {

int BootCommand(const std::vector<std::string> &Args);
int ImageCommand(const std::vector<std::string> &Args);

// The flash image the build made from the project's own logos.
std::vector<uint8_t> DefaultFlashImage();

// Reads a whole file; false with a one-line reason on failure.
bool ReadFile(const std::string &Path, std::vector<uint8_t> &Bytes, std::string &Error);
bool WriteFile(const std::string &Path, const std::vector<uint8_t> &Bytes, std::string &Error);

}  // namespace bootlogo
