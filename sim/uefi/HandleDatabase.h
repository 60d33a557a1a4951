// The handle database: handles, the protocol interfaces on them, and the order in which
// they were installed (lookups answer in that order, as firmware does).
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "uefi/Uefi.h"

namespace sim {

bool SameGuid(const EFI_GUID &A, const EFI_GUID &B);

class HandleDatabase {
 public:
  EFI_HANDLE newHandle();
  bool isHandle(EFI_HANDLE Handle) const;
  // The interface of Protocol on Handle, or null.
  void *find(EFI_HANDLE Handle, const EFI_GUID &Protocol) const;
  bool has(EFI_HANDLE Handle, const EFI_GUID &Protocol) const;
  // Adds an interface; the caller has checked that Handle is valid and lacks Protocol.
  void add(EFI_HANDLE Handle, const EFI_GUID &Protocol, void *Interface);

  std::vector<EFI_HANDLE> handlesWith(const EFI_GUID &Protocol) const;  // in installation order
  std::vector<void *> interfacesOf(const EFI_GUID &Protocol) const;     // in installation order

 private:
  struct HandleRecord {
    uint64_t number;
  };
  struct Entry {
    EFI_HANDLE handle;
    EFI_GUID protocol;
    void *interface;
  };
  std::vector<std::unique_ptr<HandleRecord>> Handles_;
  std::set<const void *> Valid_;
  std::vector<Entry> Entries_;  // installation order
};

}  // namespace sim
