/*
 * Converts between a Picture and GIF bytes through giflib, whose callbacks here write to and read
 * from memory. Encoding maps the pixels to palette indices, exactly when there are few enough
 * colours and by giflib's reduction otherwise, then sends the rows and closes the handle to finish
 * the file. Decoding walks the records to the first image, checks its size, reads its indices and
 * paints them over the background. Encoding reports giflib's failures by exception, decoding by
 * the text in Decoded.
 */
#include "image/Gif.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>

namespace image {
namespace {

// Larger than any logo, small enough that a hostile screen size cannot ask for gigabytes.
constexpr uint64_t MaxPixels = 1u << 26;

struct Writer {
  Bytes Out;
};

// giflib calls this for each piece of output, with the pointer given to EGifOpen in UserData. A
// returned count other than Length would tell it that the write failed.
int writeBytes(GifFileType *Gif, const GifByteType *Data, int Length) {
  auto *W = static_cast<Writer *>(Gif->UserData);
  W->Out.insert(W->Out.end(), Data, Data + Length);
  return Length;
}

struct Reader {
  ByteView In;
  size_t At = 0;
};

// Hands over at most what is left, so At never passes the end of In. At the end the count falls
// short, which giflib takes as a read failure.
int readBytes(GifFileType *Gif, GifByteType *Data, int Length) {
  auto *R = static_cast<Reader *>(Gif->UserData);
  size_t Count = std::min<size_t>(static_cast<size_t>(Length), R->In.size() - R->At);
  std::memcpy(Data, R->In.data() + R->At, Count);
  R->At += Count;
  return static_cast<int>(Count);
}

struct MapDeleter {
  void operator()(ColorMapObject *Map) const { GifFreeMapObject(Map); }
};
using ColourMap = std::unique_ptr<ColorMapObject, MapDeleter>;

std::string gifError(const char *What, int Code) {
  const char *Text = GifErrorString(Code);
  return std::string("GIF: ") + What + ": " + (Text ? Text : "unknown error");
}

// Indices and a power-of-two colour table for the picture.
ColourMap quantise(const Picture &Image, std::vector<GifByteType> &Indices) {
  const size_t Count = static_cast<size_t>(Image.Width) * Image.Height;
  Indices.resize(Count);
  std::map<uint32_t, GifByteType> Exact;
  // Collects the distinct colours as 0xRRGGBB keys and stops at the 257th, since an exact table is
  // then ruled out. The zeros are placeholders until the table is built.
  for (size_t I = 0; I < Count && Exact.size() <= 256; ++I) {
    const uint8_t *P = &Image.Pixels[I * 3];
    Exact.emplace(static_cast<uint32_t>(P[0]) << 16 | P[1] << 8 | P[2], 0);
  }
  if (Exact.size() <= 256) {
    // giflib makes only maps whose size is a power of two: 5 colours need 3 bits and get 8
    // entries, a single colour gets 2.
    int Size = std::max(2, 1 << GifBitSize(static_cast<int>(Exact.size())));
    ColourMap Map(GifMakeMapObject(Size, nullptr));
    if (!Map) throw std::bad_alloc();
    int Next = 0;
    for (auto &[Colour, Index] : Exact) {
      Map->Colors[Next] = {static_cast<GifByteType>(Colour >> 16), static_cast<GifByteType>(Colour >> 8),
                           static_cast<GifByteType>(Colour)};
      Index = static_cast<GifByteType>(Next++);
    }
    for (size_t I = 0; I < Count; ++I) {
      const uint8_t *P = &Image.Pixels[I * 3];
      Indices[I] = Exact.at(static_cast<uint32_t>(P[0]) << 16 | P[1] << 8 | P[2]);
    }
    return Map;
  }
  std::vector<GifByteType> Red(Count), Green(Count), Blue(Count);
  for (size_t I = 0; I < Count; ++I) {
    Red[I] = Image.Pixels[I * 3];
    Green[I] = Image.Pixels[I * 3 + 1];
    Blue[I] = Image.Pixels[I * 3 + 2];
  }
  ColourMap Map(GifMakeMapObject(256, nullptr));
  if (!Map) throw std::bad_alloc();
  int Size = 256;
  if (GifQuantizeBuffer(Image.Width, Image.Height, &Size, Red.data(), Green.data(), Blue.data(), Indices.data(),
                        Map->Colors) != GIF_OK) {
    throw std::runtime_error("GIF: colour reduction failed");
  }
  return Map;
}

}  // namespace

Bytes encodeGif(const Picture &Image, bool Interlaced) {
  if (Image.Width == 0 || Image.Height == 0 || Image.Width > 0xFFFF || Image.Height > 0xFFFF) {
    throw std::invalid_argument("GIF: dimensions must be 1 to 65535");
  }
  std::vector<GifByteType> Indices;
  ColourMap Map = quantise(Image, Indices);

  Writer W;
  int Error = 0;
  GifFileType *Gif = EGifOpen(&W, writeBytes, &Error);
  if (!Gif) throw std::runtime_error(gifError("cannot start", Error));
  const int Width = static_cast<int>(Image.Width), Height = static_cast<int>(Image.Height);
  bool Ok = EGifPutScreenDesc(Gif, Width, Height, Map->BitsPerPixel, 0, Map.get()) == GIF_OK &&
            EGifPutImageDesc(Gif, 0, 0, Width, Height, Interlaced, nullptr) == GIF_OK;
  // Interlaced rows go out in four passes: every 8th from 0, every 8th from 4, every 4th from 2, every 2nd from 1.
  const int Start[] = {0, 4, 2, 1}, Step[] = {8, 8, 4, 2};
  // giflib writes rows in the order it gets them and the interlace flag only announces that order,
  // so the two must agree. With 10 rows the passes send 0 8, then 4, then 2 6, then 1 3 5 7 9.
  for (int Pass = 0; Ok && Pass < (Interlaced ? 4 : 1); ++Pass) {
    for (int Y = Interlaced ? Start[Pass] : 0; Ok && Y < Height; Y += Interlaced ? Step[Pass] : 1) {
      Ok = EGifPutLine(Gif, &Indices[static_cast<size_t>(Y) * Image.Width], Width) == GIF_OK;
    }
  }
  // The close below frees the handle, so its error has to be fetched first.
  if (!Ok) Error = Gif->Error;
  int CloseError = 0;
  // Closing is needed after a failure too, to release the handle. It also writes the trailer, so
  // its own error counts when nothing failed before.
  if (EGifCloseFile(Gif, &CloseError) != GIF_OK && Ok) {
    Ok = false;
    Error = CloseError;
  }
  if (!Ok) throw std::runtime_error(gifError("cannot write", Error));
  return std::move(W.Out);
}

// Reads records up to the first image, so that the image's size is checked before anything is allocated for it.
Decoded decodeGif(ByteView File) {
  Reader R{File};
  int Error = 0;
  GifFileType *Gif = DGifOpen(&R, readBytes, &Error);
  if (!Gif) return {std::nullopt, gifError("not a GIF", Error)};
  // Closes the handle on each return path below. It is declared after R, so it runs while the
  // reader still exists, and a message from Malformed is built before the handle is freed.
  struct Closer {
    GifFileType *Gif;
    ~Closer() {
      int Ignored = 0;
      DGifCloseFile(Gif, &Ignored);  // nothing is left to report once the picture is read or refused
    }
  } Close{Gif};
  auto Malformed = [Gif] { return Decoded{std::nullopt, gifError("malformed", Gif->Error)}; };

  // Multiplied in 64 bits, where two 16-bit sizes cannot overflow. 8192 x 8192 equals MaxPixels
  // and still passes; 8193 x 8192 is refused.
  const uint64_t ScreenW = static_cast<uint64_t>(Gif->SWidth), ScreenH = static_cast<uint64_t>(Gif->SHeight);
  if (ScreenW == 0 || ScreenH == 0 || ScreenW * ScreenH > MaxPixels) {
    return {std::nullopt, "GIF: empty or too large a screen"};
  }
  GraphicsControlBlock Control{};
  // Left at zero, this field would make index 0 transparent in files without a control block.
  Control.TransparentColor = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType Record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(Gif, &Record) != GIF_OK) return Malformed();
    if (Record == TERMINATE_RECORD_TYPE) return {std::nullopt, "GIF: no image"};
    if (Record == EXTENSION_RECORD_TYPE) {
      int Code = 0;
      GifByteType *Block = nullptr;
      if (DGifGetExtension(Gif, &Code, &Block) != GIF_OK) return Malformed();
      // The graphics control block before the image says which index is transparent.
      if (Code == GRAPHICS_EXT_FUNC_CODE && Block && Block[0] >= 4)
        DGifExtensionToGCB(Block[0], Block + 1, &Control);
      // The remaining sub-blocks have to be read up to the null that ends the extension, or the
      // next record type would be taken from the middle of it.
      while (Block) {
        if (DGifGetExtensionNext(Gif, &Block) != GIF_OK) return Malformed();
      }
      continue;
    }
    if (Record != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(Gif) != GIF_OK) return Malformed();
    break;
  }

  const GifImageDesc &Desc = Gif->Image;
  const uint64_t FrameW = static_cast<uint64_t>(Desc.Width), FrameH = static_cast<uint64_t>(Desc.Height);
  if (FrameW == 0 || FrameH == 0 || FrameW * FrameH > MaxPixels)
    return {std::nullopt, "GIF: empty or too large an image"};
  const ColorMapObject *Map = Desc.ColorMap ? Desc.ColorMap : Gif->SColorMap;
  if (!Map) return {std::nullopt, "GIF: no colour table"};

  std::vector<GifPixelType> Raster(FrameW * FrameH);
  // Interlaced rows come in four passes: every 8th from 0, every 8th from 4, every 4th from 2, every 2nd from 1.
  const uint64_t Start[] = {0, 4, 2, 1}, Step[] = {8, 8, 4, 2};
  for (int Pass = 0; Pass < (Desc.Interlace ? 4 : 1); ++Pass) {
    for (uint64_t Y = Desc.Interlace ? Start[Pass] : 0; Y < FrameH; Y += Desc.Interlace ? Step[Pass] : 1) {
      if (DGifGetLine(Gif, &Raster[Y * FrameW], static_cast<int>(FrameW)) != GIF_OK) return Malformed();
    }
  }

  Rgb Background{};
  if (Gif->SColorMap && Gif->SBackGroundColor >= 0 && Gif->SBackGroundColor < Gif->SColorMap->ColorCount) {
    const GifColorType &C = Gif->SColorMap->Colors[Gif->SBackGroundColor];
    Background = {C.Red, C.Green, C.Blue};
  }
  Picture Image(static_cast<uint32_t>(ScreenW), static_cast<uint32_t>(ScreenH), Background);
  for (uint64_t Y = 0; Y < FrameH; ++Y) {
    for (uint64_t X = 0; X < FrameW; ++X) {
      int Index = Raster[Y * FrameW + X];
      // Tested before the range check, so a transparent index may lie beyond the table. Any other
      // index that is too large refuses the file, even where its pixel falls off the screen.
      if (Index == Control.TransparentColor) continue;
      if (Index >= Map->ColorCount) return {std::nullopt, "GIF: pixel refers beyond the colour table"};
      // A frame may reach beyond the screen; only what lies on it is shown.
      uint64_t Sx = static_cast<uint64_t>(Desc.Left) + X, Sy = static_cast<uint64_t>(Desc.Top) + Y;
      if (Sx >= ScreenW || Sy >= ScreenH) continue;
      const GifColorType &C = Map->Colors[Index];
      Image.set(static_cast<uint32_t>(Sx), static_cast<uint32_t>(Sy), {C.Red, C.Green, C.Blue});
    }
  }
  return {std::move(Image), {}};
}

}  // namespace image
