// A firmware on its own, without a board: the flash window lies between two inaccessible
// pages, so any read the firmware makes outside the window crashes the test.
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "image/FirmwareVolume.h"
#include "uefi/Firmware.h"
#include "uefi/PlatformValues.h"

namespace fwtest {

constexpr uint64_t WindowBase = 0xFFA00000ULL;
constexpr size_t WindowSize = 0x600000;

inline EFI_GUID ToEfi(const image::Guid &G) {
  EFI_GUID Out;
  std::memcpy(&Out, G.Bytes.data(), sizeof(Out));
  return Out;
}

inline bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp(&A, &B, sizeof(A)) == 0; }

// 6 MiB of erased flash with a PROT_NONE page on either side.
class GuardedWindow {
 public:
  GuardedWindow() {
    Page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    Total_ = WindowSize + 2 * Page_;
    void *Map = mmap(nullptr, Total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (Map == MAP_FAILED) throw std::runtime_error("mmap failed");
    Base_ = static_cast<uint8_t *>(Map);
    mprotect(Base_, Page_, PROT_NONE);
    mprotect(Base_ + Page_ + WindowSize, Page_, PROT_NONE);
    std::fill_n(bytes(), WindowSize, 0xFF);
  }
  ~GuardedWindow() { munmap(Base_, Total_); }
  GuardedWindow(const GuardedWindow &) = delete;
  GuardedWindow &operator=(const GuardedWindow &) = delete;

  uint8_t *bytes() { return Base_ + Page_; }
  std::span<const uint8_t> span() { return {bytes(), WindowSize}; }
  void place(uint64_t Address, const image::Bytes &Data) {
    ASSERT_GE(Address, WindowBase);
    ASSERT_LE(Address - WindowBase + Data.size(), WindowSize);
    std::copy(Data.begin(), Data.end(), bytes() + (Address - WindowBase));
  }

 private:
  uint8_t *Base_ = nullptr;
  size_t Page_ = 0;
  size_t Total_ = 0;
};

class FirmwareTest : public ::testing::Test {
 protected:
  sim::Firmware &boot() {
    Fw = std::make_unique<sim::Firmware>(Config, [this]() { return Flash.span(); });
    return *Fw;
  }
  EFI_BOOT_SERVICES *bs() { return Fw->systemTable()->BootServices; }
  EFI_RUNTIME_SERVICES *rt() { return Fw->systemTable()->RuntimeServices; }

  bool hasFault(const std::string &Text) const {
    return std::any_of(Fw->faults().begin(), Fw->faults().end(),
                       [&](const std::string &F) { return F.find(Text) != std::string::npos; });
  }
  bool auditHas(const std::string &Text) const {
    auto Errors = Fw->audit().errors;
    return std::any_of(Errors.begin(), Errors.end(),
                       [&](const std::string &E) { return E.find(Text) != std::string::npos; });
  }
  std::string auditText() const {
    std::string Text;
    for (const std::string &E : Fw->audit().errors) Text += E + "\n";
    return Text;
  }

  GuardedWindow Flash;
  sim::FirmwareConfig Config;
  std::unique_ptr<sim::Firmware> Fw;
};

// A table slot by byte offset, called with no arguments: every stub ignores its arguments,
// and the firmware calling convention leaves the stack to the caller.
using AnyService = EFI_STATUS(EFIAPI *)();
template <typename Table>
AnyService SlotAt(Table *T, size_t Offset) {
  AnyService Service;
  std::memcpy(&Service, reinterpret_cast<uint8_t *>(T) + Offset, sizeof(Service));
  return Service;
}

struct Slot {
  size_t offset;
  const char *name;
  bool returnsStatus = true;  // false for the members that return nothing
};

}  // namespace fwtest
