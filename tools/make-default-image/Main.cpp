// Writes the default flash image that the bootlogo tool carries built in.
#include <cstdio>
#include <fstream>

#include "image/FlashImage.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fputs("usage: make-default-image OUTPUT\n", stderr);
    return 2;
  }
  std::vector<uint8_t> Image = image::buildDefaultFlashImage();
  std::ofstream Out(argv[1], std::ios::binary);
  Out.write(reinterpret_cast<const char *>(Image.data()), static_cast<std::streamsize>(Image.size()));
  if (!Out) {
    std::fprintf(stderr, "make-default-image: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
