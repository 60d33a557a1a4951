/*
 * Decides whether a flash change may land and records those refused. A process-wide table links
 * each flash array to its protection, so a device holding just the array can find it; an
 * Attachment adds the entry and removes it when destroyed.
 */
#include "chipset/BiosWriteProtect.h"

#include <cstdio>
#include <cstdlib>
#include <map>

namespace sim {

namespace {

// The attached protections, by the array they stand in front of.
std::map<const std::vector<uint8_t> *, BiosWriteProtect *> &Attached() {
  static std::map<const std::vector<uint8_t> *, BiosWriteProtect *> Map;
  return Map;
}

}  // namespace

bool BiosWriteProtect::admits(Access Kind, uint64_t Address, uint64_t Length) {
  if (writable()) {
    return true;
  }
  refusals_.push_back({Kind, Address, Length});
  return false;
}

BiosWriteProtect *BiosWriteProtect::For(const std::vector<uint8_t> &Flash) {
  // The key is the vector object's address, not its contents, so a copy of the array is not found
  // here.
  auto It = Attached().find(&Flash);
  return It == Attached().end() ? nullptr : It->second;
}

BiosWriteProtect::Attachment::Attachment(BiosWriteProtect &Protect, const std::vector<uint8_t> &Flash)
    : flash_(&Flash) {
  // emplace leaves an existing entry untouched and reports false.
  if (!Attached().emplace(&Flash, &Protect).second) {
    std::fprintf(stderr, "BIOS write protection: a second board attached to the same flash array\n");
    std::abort();
  }
}

BiosWriteProtect::Attachment::~Attachment() { Attached().erase(flash_); }

}  // namespace sim
