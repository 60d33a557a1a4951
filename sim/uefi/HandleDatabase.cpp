/*
 * Keeps the handles and the interfaces installed on them in one flat list, which each protocol
 * lookup scans from the front. A handle is made first, and add then ties a protocol to it without
 * checking either.
 */
#include "uefi/HandleDatabase.h"

#include <cstring>

namespace sim {

bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp(&A, &B, sizeof(EFI_GUID)) == 0; }

// The handle is the address of a heap record, so it stays the same when Handles_ grows and moves
// its pointers.
EFI_HANDLE HandleDatabase::newHandle() {
  Handles_.push_back(std::make_unique<HandleRecord>(HandleRecord{Handles_.size() + 1}));
  EFI_HANDLE Handle = Handles_.back().get();
  Valid_.insert(Handle);
  return Handle;
}

// Only compares addresses and never dereferences Handle, so a null or stray pointer simply answers
// false.
bool HandleDatabase::isHandle(EFI_HANDLE Handle) const { return Valid_.count(Handle) != 0; }

void *HandleDatabase::find(EFI_HANDLE Handle, const EFI_GUID &Protocol) const {
  for (const Entry &E : Entries_) {
    if (E.handle == Handle && SameGuid(E.protocol, Protocol)) {
      return E.interface;
    }
  }
  return nullptr;
}

// Tells a protocol installed with a null interface from one that is not installed; find returns
// null for both.
bool HandleDatabase::has(EFI_HANDLE Handle, const EFI_GUID &Protocol) const {
  for (const Entry &E : Entries_) {
    if (E.handle == Handle && SameGuid(E.protocol, Protocol)) {
      return true;
    }
  }
  return false;
}

void HandleDatabase::add(EFI_HANDLE Handle, const EFI_GUID &Protocol, void *Interface) {
  Entries_.push_back(Entry{Handle, Protocol, Interface});
}

std::vector<EFI_HANDLE> HandleDatabase::handlesWith(const EFI_GUID &Protocol) const {
  std::vector<EFI_HANDLE> Result;
  for (const Entry &E : Entries_) {
    if (SameGuid(E.protocol, Protocol)) {
      Result.push_back(E.handle);
    }
  }
  return Result;
}

std::vector<void *> HandleDatabase::interfacesOf(const EFI_GUID &Protocol) const {
  std::vector<void *> Result;
  for (const Entry &E : Entries_) {
    if (SameGuid(E.protocol, Protocol)) {
      Result.push_back(E.interface);
    }
  }
  return Result;
}

}  // namespace sim
