// GUIDs as firmware stores them: 16 bytes in EFI_GUID order (Data1, Data2, Data3 little-endian, then the eight
// bytes of Data4 as written), so that the bytes compare equal to a file name read straight out of flash.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace image {

struct Guid {
  std::array<uint8_t, 16> Bytes{};

  // Parses "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (hex digits of either case, optional surrounding braces).
  static constexpr std::optional<Guid> Parse(std::string_view Text);
  // A GUID written in the source; a malformed literal fails to compile.
  static consteval Guid Literal(std::string_view Text);
  // The registry form, upper-case hex, without braces.
  std::string Format() const;

  friend constexpr bool operator==(const Guid &, const Guid &) = default;
  friend constexpr auto operator<=>(const Guid &, const Guid &) = default;
};

struct GuidHash {
  size_t operator()(const Guid &Value) const noexcept;
};

namespace detail {
constexpr int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}
}  // namespace detail

constexpr std::optional<Guid> Guid::Parse(std::string_view Text) {
  if (Text.size() == 38 && Text.front() == '{' && Text.back() == '}') Text = Text.substr(1, 36);
  if (Text.size() != 36 || Text[8] != '-' || Text[13] != '-' || Text[18] != '-' || Text[23] != '-') {
    return std::nullopt;
  }
  // Text position of the high nibble of each stored byte: the first three groups are little-endian fields,
  // so their bytes are stored in reverse of the order they are written.
  constexpr std::array<size_t, 16> Position = {6, 4, 2, 0, 11, 9, 16, 14, 19, 21, 24, 26, 28, 30, 32, 34};
  Guid Result;
  for (size_t I = 0; I < 16; ++I) {
    int High = detail::HexDigit(Text[Position[I]]);
    int Low = detail::HexDigit(Text[Position[I] + 1]);
    if (High < 0 || Low < 0) return std::nullopt;
    Result.Bytes[I] = static_cast<uint8_t>(High << 4 | Low);
  }
  return Result;
}

consteval Guid Guid::Literal(std::string_view Text) {
  std::optional<Guid> Parsed = Parse(Text);
  if (!Parsed) throw "malformed GUID literal";  // in a constant expression this is a compile error
  return *Parsed;
}

// The names this system uses.
namespace guids {
// The ROM hole: the user's compressed logo and the bookkeeping record.
inline constexpr Guid RomHoleFile = Guid::Literal("05CA0201-0FC1-11DC-9011-00173153EBA8");
// Logo table row 1, the default logo (GIF).
inline constexpr Guid DefaultLogoFile = Guid::Literal("7BB28B99-61BB-11D5-9A5D-0090273FC14D");
// The switch file of the second badging instance.
inline constexpr Guid AltLogoFile = Guid::Literal("05CA01FC-0FC1-11DC-9011-00173153EBA8");
// Logo table rows 0, 2, 3, 4 and 5 (BMP logos).
inline constexpr Guid LogoRow0File = Guid::Literal("7C11CDDD-5BEF-4E46-B87D-2ABF91B6FD8B");
inline constexpr Guid LogoRow2File = Guid::Literal("4D3D82AE-2C3A-4C14-99BD-D59644EF6BC0");
inline constexpr Guid LogoRow3File = Guid::Literal("6C9013D0-4059-4723-AF2A-05E63FFECF19");
inline constexpr Guid LogoRow4File = Guid::Literal("DF4E14F2-B24B-47CD-97DF-BC5141E8BB3C");
inline constexpr Guid LogoRow5File = Guid::Literal("C65A623F-2768-4700-BE2C-1D8BA2C43998");
// The file system of a firmware volume holding FFS2 files.
inline constexpr Guid Ffs2FileSystem = Guid::Literal("8C8CE578-8A3D-4F1C-9935-896185C32DD3");
}  // namespace guids

// The name this platform gives one of the GUIDs above ("RomHoleFile", "LogoRow3File", "FFS2"), or "".
const char *knownName(const Guid &Name);

}  // namespace image

template <>
struct std::hash<image::Guid> : image::GuidHash {};
