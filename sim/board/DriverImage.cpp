/*
 * Loading turns a path into an owned dlopen handle by way of a uniquely named temporary copy;
 * symbol lookups go through that handle until the destructor closes it, after which pointers got
 * from them must not be used.
 */
#include "board/DriverImage.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace sim {

std::unique_ptr<DriverImage> DriverImage::Load(const std::string &Path, std::string *Error) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    *Error = "cannot read driver image " + Path;
    return nullptr;
  }
  std::vector<char> Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());

  std::string Copy =
      (std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR")) : std::string("/tmp")) + "/BootLogoDxe-XXXXXX.so";
  // mkstemps fills in the six X's in place, so Copy then holds the real name; 3 is the length of
  // the ".so" suffix.
  int Fd = mkstemps(Copy.data(), 3);
  if (Fd < 0) {
    *Error = "cannot create a private copy of the driver image";
    return nullptr;
  }
  bool Written = write(Fd, Bytes.data(), Bytes.size()) == static_cast<ssize_t>(Bytes.size());
  close(Fd);
  // RTLD_NOW makes an unresolved function fail here, not at its first call.
  void *Handle = Written ? dlopen(Copy.c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr;
  // A short write never reaches dlopen, so dlerror would have nothing to report for it.
  std::string Reason = Handle == nullptr ? (Written ? dlerror() : "short write") : "";
  // The mapping stays valid after the file is gone.
  unlink(Copy.c_str());
  if (Handle == nullptr) {
    *Error = "cannot load driver image " + Path + ": " + Reason;
    return nullptr;
  }
  return std::unique_ptr<DriverImage>(new DriverImage(Handle));
}

DriverImage::~DriverImage() { dlclose(Handle_); }

void *DriverImage::Symbol(const char *Name) const { return dlsym(Handle_, Name); }

std::string DefaultDriverPath() {
  // A variable that is set but empty still wins over the built-in path.
  if (const char *Path = std::getenv("BOOTLOGO_DRIVER")) {
    return Path;
  }
  return BOOTLOGO_DRIVER_PATH;
}

}  // namespace sim
