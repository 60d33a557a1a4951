// Catalogue rows are looked up by name as a person types it: the same letters in any case.
#pragma once

#include <cctype>
#include <string_view>

namespace sim {

inline bool SameCatalogueName(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I) {
    if (std::tolower(static_cast<unsigned char>(A[I])) != std::tolower(static_cast<unsigned char>(B[I]))) {
      return false;
    }
  }
  return true;
}

}  // namespace sim
