// Reading a flash image for the tools: the file's last byte sits just below 4 GiB, as the board maps it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bootlogo {

struct FlashInput {
  std::vector<uint8_t> Bytes;
  uint32_t WindowBase = 0;  // flash address of the file's first byte
  std::string Label;        // for messages: the path, or "built-in default flash image"
};

// The image at Path, or the built-in default image when Path is empty. A file smaller than the 6 MiB window or
// larger than 4 GiB is refused with a one-line reason.
bool LoadFlashInput(const std::string &Path, FlashInput &Input, std::string &Error);

std::string Hex(uint64_t Value, int Digits = 8);

}  // namespace bootlogo
