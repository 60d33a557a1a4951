// The driver's host image, loaded as firmware loads an image: every load is a fresh copy
// with fresh module globals, and unloading it drops everything but what it wrote to flash.
#pragma once

#include <memory>
#include <string>

namespace sim {

class DriverImage {
 public:
  // Copies the shared object at Path to a private file and loads that copy, so a second load
  // of the same image never shares its globals with the first. Null and Error on failure.
  static std::unique_ptr<DriverImage> Load(const std::string &Path, std::string *Error);
  ~DriverImage();
  DriverImage(const DriverImage &) = delete;
  DriverImage &operator=(const DriverImage &) = delete;

  // A symbol of the image by name (C linkage), or null.
  void *Symbol(const char *Name) const;
  template <class T>
  T *Get(const char *Name) const {
    return static_cast<T *>(Symbol(Name));
  }

 private:
  explicit DriverImage(void *Handle) : Handle_(Handle) {}
  void *Handle_;
};

// Where the build put the driver's host image.
std::string DefaultDriverPath();

}  // namespace sim
