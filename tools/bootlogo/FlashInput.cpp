/*
 * Loads a flash image from a path or from the built-in copy, checks its size, and works out the
 * flash address of its first byte so that its end lines up with 4 GiB.
 */
#include "bootlogo/FlashInput.h"

#include <cstdio>

#include "bootlogo/Commands.h"
#include "image/FlashImage.h"

namespace bootlogo {

bool LoadFlashInput(const std::string &Path, FlashInput &Input, std::string &Error) {
  if (Path.empty()) {
    Input.Bytes = DefaultFlashImage();
    Input.Label = "built-in default flash image";
  } else {
    if (!ReadFile(Path, Input.Bytes, Error)) return false;
    Input.Label = Path;
  }
  constexpr uint64_t Top = uint64_t{1} << 32;
  if (Input.Bytes.size() < image::FlashLayout::WindowSize || Input.Bytes.size() > Top) {
    Error = Input.Label + " is " + std::to_string(Input.Bytes.size()) +
            " bytes; a flash image covers at least the 6 MiB window (6291456 bytes) and at most 4 GiB";
    return false;
  }
  // For a 6 MiB image this is 0x100000000 - 0x600000 = 0xFFA00000; for exactly 4 GiB it is 0. The
  // size check above keeps the result within 32 bits.
  Input.WindowBase = static_cast<uint32_t>(Top - Input.Bytes.size());
  return true;
}

std::string Hex(uint64_t Value, int Digits) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%0*llX", Digits, static_cast<unsigned long long>(Value));
  return Text;
}

}  // namespace bootlogo
