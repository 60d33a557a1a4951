// Decode speed and packed size of the logo format against what a firmware engineer would pick instead, in one
// process. Decoders: the driver's DecompressBuffer as the host build has it (the codec library's copy), as
// BootLogoDxe.efi carries it (clang-14, the firmware target's code and calling convention, the efi build's
// optimisation) and the same at -O3; the plain decoder the tests hold it to (the procedure step for step, host
// build); zlib inflate of the pictures deflated at level 9, libdeflate of them at its level 12, and memcpy of the
// same output. Sizes: the packer in both variants against libdeflate level 12 and the `gzip -9 -n` and zopfli
// commands, run for real (their files cached beside the binary, checked on use), in the default and --best modes;
// compression time of both modes against zlib level 9, each run alone.
//
// Every decode of every contender is checked byte for byte against the picture. The contenders are timed in turn,
// image by image, for several rounds; each keeps its best round. Besides the logo set, a crafted stream of many
// one-symbol blocks measures the decoder's worst case per input byte.
//
// usage: codec_bench [--rounds N] [--batch-ms M]
#include <libdeflate.h>
#include <time.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "LogoSet.h"
#include "PlainDecoder.h"
#include "codec/Compress.h"
#include "decompress/Decompress.h"

// The firmware builds of the decoder (see CMakeLists.txt): PE/COFF code, so called with the firmware's ABI.
extern "C" {
__attribute__((ms_abi)) EFI_STATUS ShippedDecompressBuffer(const VOID *Source, UINT32 SourceSize, VOID *Destination,
                                                           UINT32 DestinationSize, VOID *Scratch,
                                                           UINT32 ScratchSize);
__attribute__((ms_abi)) EFI_STATUS ClangO3DecompressBuffer(const VOID *Source, UINT32 SourceSize, VOID *Destination,
                                                           UINT32 DestinationSize, VOID *Scratch,
                                                           UINT32 ScratchSize);
}

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// gzip's framing around deflate data without a file name: a 10-byte header and an 8-byte trailer.
constexpr size_t GzipFraming = 18;

[[noreturn]] void fail(const std::string &What) {
  std::fprintf(stderr, "codec_bench: %s\n", What.c_str());
  std::exit(1);
}

Bytes rawDeflate9(const Bytes &In) {
  z_stream Z{};
  if (deflateInit2(&Z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) fail("deflateInit2");
  Bytes Out(deflateBound(&Z, In.size()));
  Z.next_in = const_cast<Bytef *>(In.data());
  Z.avail_in = static_cast<uInt>(In.size());
  Z.next_out = Out.data();
  Z.avail_out = static_cast<uInt>(Out.size());
  if (deflate(&Z, Z_FINISH) != Z_STREAM_END) fail("deflate");
  Out.resize(Z.total_out);
  deflateEnd(&Z);
  return Out;
}

// WindowBits -15: raw deflate; 31: a gzip file.
bool inflateInto(const Bytes &In, Bytes &Out, int WindowBits) {
  z_stream Z{};
  if (inflateInit2(&Z, WindowBits) != Z_OK) fail("inflateInit2");
  Z.next_in = const_cast<Bytef *>(In.data());
  Z.avail_in = static_cast<uInt>(In.size());
  Z.next_out = Out.data();
  Z.avail_out = static_cast<uInt>(Out.size());
  const int Result = inflate(&Z, Z_FINISH);
  const bool Whole = Result == Z_STREAM_END && Z.total_out == Out.size();
  inflateEnd(&Z);
  return Whole;
}

Bytes libdeflate12(const Bytes &In) {
  libdeflate_compressor *C = libdeflate_alloc_compressor(12);
  if (C == nullptr) fail("libdeflate_alloc_compressor");
  Bytes Out(libdeflate_deflate_compress_bound(C, In.size()));
  const size_t Size = libdeflate_deflate_compress(C, In.data(), In.size(), Out.data(), Out.size());
  libdeflate_free_compressor(C);
  if (Size == 0) fail("libdeflate_deflate_compress");
  Out.resize(Size);
  return Out;
}

// ---------------------------------------------------------------------------------------------------------------
// gzip -9 -n and zopfli, run as commands; their files are kept in a cache folder by picture content.
// ---------------------------------------------------------------------------------------------------------------

uint64_t fnv1a(const Bytes &Data) {
  uint64_t H = 0xCBF29CE484222325ULL;
  for (uint8_t B : Data) H = (H ^ B) * 0x100000001B3ULL;
  return H;
}

Bytes readFile(const fs::path &Path) {
  std::ifstream F(Path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(F), {});
}

void writeFile(const fs::path &Path, const Bytes &Data) {
  std::ofstream F(Path, std::ios::binary);
  F.write(reinterpret_cast<const char *>(Data.data()), static_cast<std::streamsize>(Data.size()));
  if (!F) fail("cannot write " + Path.string());
}

fs::path cacheFolder() {
  if (const char *Env = std::getenv("CODEC_BENCH_CACHE")) return Env;
  return fs::read_symlink("/proc/self/exe").parent_path() / "codec-bench-cache";
}

// The size of the gzip file Command makes of the picture (its input file is appended), after checking that it
// unpacks to the picture.
size_t gzipFileSize(const std::string &Tool, const std::string &Command, const Bytes &Picture) {
  const fs::path Folder = cacheFolder();
  fs::create_directories(Folder);
  char Key[32];
  std::snprintf(Key, sizeof Key, "%016llx", static_cast<unsigned long long>(fnv1a(Picture)));
  const fs::path Out = Folder / (std::string(Key) + "." + Tool + ".gz");
  Bytes Check(Picture.size());
  if (fs::exists(Out) && inflateInto(readFile(Out), Check, 31) && Check == Picture) return fs::file_size(Out);
  const fs::path In = Folder / (std::string(Key) + "." + Tool + ".bmp");
  const fs::path Partial = Folder / (std::string(Key) + "." + Tool + ".part");
  writeFile(In, Picture);
  const std::string Line = Command + " '" + In.string() + "' > '" + Partial.string() + "'";
  if (std::system(Line.c_str()) != 0) fail("command failed: " + Line);
  fs::remove(In);
  fs::rename(Partial, Out);
  if (!inflateInto(readFile(Out), Check, 31) || Check != Picture)
    fail(Tool + " output does not unpack to the picture");
  return fs::file_size(Out);
}

// ---------------------------------------------------------------------------------------------------------------
// The crafted worst case
// ---------------------------------------------------------------------------------------------------------------

class BitWriter {
 public:
  void put(uint32_t Value, int Count) {
    for (int Bit = Count - 1; Bit >= 0; --Bit) {
      if (Length_ % 8 == 0) Bytes_.push_back(0);
      if ((Value >> Bit) & 1U) Bytes_.back() |= static_cast<uint8_t>(0x80U >> (Length_ % 8));
      ++Length_;
    }
  }
  const Bytes &bytes() const { return Bytes_; }

 private:
  Bytes Bytes_;
  size_t Length_ = 0;
};

constexpr uint32_t CraftedBlocks = 11644;
// Every output buffer holds this before a decode.
constexpr uint8_t Prefill = 0xA5;

// 11,644 blocks of one symbol each, 45 bits apiece: a block size of 1, an extra set of count 0 (every extra code
// is the symbol 0, one zero length, in no bits), a char count of 511 (511 extra symbols read in no bits: an
// empty char code, which keeps the table of the block before), a position set of count 0, and the block's one
// symbol in no bits. Then a block whose extra set fails, so that the first attempt is refused only at the end.
Bytes craftManySingleSymbolBlocks() {
  BitWriter W;
  for (uint32_t Block = 0; Block < CraftedBlocks; ++Block) {
    W.put(1, 16);
    W.put(0, 5), W.put(0, 5);
    W.put(511, 9);
    W.put(0, 5), W.put(0, 5);
  }
  W.put(1, 16);
  W.put(1, 5), W.put(1, 3);  // one extra length of 1 bit: half the code space, a table error
  Bytes Stream(8);
  const uint32_t Compressed = static_cast<uint32_t>(W.bytes().size()), Uncompressed = CraftedBlocks + 1;
  for (int I = 0; I < 4; ++I) {
    Stream[I] = static_cast<uint8_t>(Compressed >> (8 * I));
    Stream[4 + I] = static_cast<uint8_t>(Uncompressed >> (8 * I));
  }
  Stream.insert(Stream.end(), W.bytes().begin(), W.bytes().end());
  return Stream;
}

// ---------------------------------------------------------------------------------------------------------------
// The set
// ---------------------------------------------------------------------------------------------------------------

struct Entry {
  std::string Name;
  std::string Kind;  // flat, text, gradient, photo; crafted for the worst case
  Bytes Picture;     // what every decoder must produce (for the crafted stream: the host build's output)
  Bytes Tiano, Uefi, Deflate9, Deflate12;
  size_t TianoBest = 0, UefiBest = 0;  // sizes of the --best streams
  size_t Gzip9 = 0, Zopfli = 0;
  // Compression seconds, each alone in the process: zlib level 9 (best of 3), the packer's default and best modes.
  double Zlib9Time = 0, TianoTime = 0, UefiTime = 0, TianoBestTime = 0, UefiBestTime = 0;
  // Processor time of the default runs over all the packer's threads: what they cost beside what they took.
  double TianoCpu = 0, UefiCpu = 0;
  EFI_STATUS Status = EFI_SUCCESS;  // what DecompressBuffer must return
  bool crafted() const { return Kind == "crafted"; }
};

Entry entry(std::string Name, std::string Kind, Bytes Picture) {
  Entry E;
  E.Name = std::move(Name);
  E.Kind = std::move(Kind);
  E.Picture = std::move(Picture);
  return E;
}

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double processorTime() {
  timespec T{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &T);
  return static_cast<double>(T.tv_sec) + static_cast<double>(T.tv_nsec) * 1e-9;
}

using DecodeEntry = EFI_STATUS (*)(const VOID *, UINT32, VOID *, UINT32, VOID *, UINT32);

EFI_STATUS hostDecode(const VOID *S, UINT32 SS, VOID *D, UINT32 DS, VOID *X, UINT32 XS) {
  return DecompressBuffer(S, SS, D, DS, X, XS);
}
EFI_STATUS shippedDecode(const VOID *S, UINT32 SS, VOID *D, UINT32 DS, VOID *X, UINT32 XS) {
  return ShippedDecompressBuffer(S, SS, D, DS, X, XS);
}
EFI_STATUS clangO3Decode(const VOID *S, UINT32 SS, VOID *D, UINT32 DS, VOID *X, UINT32 XS) {
  return ClangO3DecompressBuffer(S, SS, D, DS, X, XS);
}

std::vector<Entry> makeSet() {
  std::vector<Entry> Set;
  for (logoset::Logo &L : logoset::makeLogoSet()) {
    const bool Flat = L.Name.rfind("flat", 0) == 0 || L.Name.rfind("logo", 0) == 0;
    const bool Photo = L.Name.rfind("photo", 0) == 0;
    Set.push_back(entry(L.Name, Flat ? "flat" : Photo ? "photo" : "gradient", std::move(L.Bmp)));
  }
  for (logoset::BootLogo &L : logoset::makeBootLogos()) {
    const char *Kind = L.Kind == logoset::Background::Flat       ? "text"
                       : L.Kind == logoset::Background::Gradient ? "text-gradient"
                                                                 : "text-photo";
    Set.push_back(entry(L.Picture.Name, Kind, std::move(L.Picture.Bmp)));
  }
  // The peers' files at once (zopfli is slow, and cached); the packer below, timed, one run at a time.
  std::vector<std::future<void>> Jobs;
  for (Entry &E : Set) {
    Jobs.push_back(std::async(std::launch::async, [&E] {
      E.Deflate9 = rawDeflate9(E.Picture);
      E.Deflate12 = libdeflate12(E.Picture);
      E.Gzip9 = gzipFileSize("gzip9", "gzip -9 -n -c", E.Picture);
    }));
    Jobs.push_back(
        std::async(std::launch::async, [&E] { E.Zopfli = gzipFileSize("zopfli", "zopfli -c", E.Picture); }));
  }
  for (auto &J : Jobs) J.get();
  for (Entry &E : Set) {
    for (int Rep = 0; Rep < 3; ++Rep) {
      const double Start = now();
      if (rawDeflate9(E.Picture).size() != E.Deflate9.size()) fail("deflate level 9 is not repeatable");
      const double Took = now() - Start;
      E.Zlib9Time = Rep == 0 ? Took : std::min(E.Zlib9Time, Took);
    }
    auto timed = [&E](codec::Variant V, bool Best, double &Seconds, double &Processor) {
      codec::Options Opts;
      Opts.Best = Best;
      const double Start = now(), StartProcessor = processorTime();
      Bytes Out = codec::compress(E.Picture, V, Opts);
      Seconds = now() - Start;
      Processor = processorTime() - StartProcessor;
      return Out;
    };
    double Unused = 0;
    E.Tiano = timed(codec::Variant::Tiano, false, E.TianoTime, E.TianoCpu);
    E.Uefi = timed(codec::Variant::Uefi, false, E.UefiTime, E.UefiCpu);
    E.TianoBest = timed(codec::Variant::Tiano, true, E.TianoBestTime, Unused).size();
    E.UefiBest = timed(codec::Variant::Uefi, true, E.UefiBestTime, Unused).size();
  }

  Entry Crafted = entry("crafted-11644-blocks", "crafted", {});
  Crafted.Tiano = craftManySingleSymbolBlocks();
  Crafted.Picture.assign(CraftedBlocks + 1, Prefill);  // a refused stream may leave bytes unwritten
  Bytes Scratch(DECOMPRESS_SCRATCH_SIZE);
  Crafted.Status =
      DecompressBuffer(Crafted.Tiano.data(), static_cast<UINT32>(Crafted.Tiano.size()), Crafted.Picture.data(),
                       static_cast<UINT32>(Crafted.Picture.size()), Scratch.data(), DECOMPRESS_SCRATCH_SIZE);
  Set.push_back(std::move(Crafted));
  return Set;
}

// ---------------------------------------------------------------------------------------------------------------
// Contenders and timing
// ---------------------------------------------------------------------------------------------------------------

struct Contender {
  const char *Name;
  bool DecodesCrafted;
  // Decodes E into Out once; returns false when the result is not the expected one (the caller compares bytes).
  std::function<bool(const Entry &, Bytes &)> Run;
};

std::vector<Contender> contenders() {
  static Bytes Scratch(DECOMPRESS_SCRATCH_SIZE);
  static libdeflate_decompressor *Inflater = libdeflate_alloc_decompressor();
  static plain::Decoder *Plain = new plain::Decoder;
  auto Decoder = [](DecodeEntry Decode) {
    return [Decode](const Entry &E, Bytes &Out) {
      return Decode(E.Tiano.data(), static_cast<UINT32>(E.Tiano.size()), Out.data(),
                    static_cast<UINT32>(Out.size()), Scratch.data(), DECOMPRESS_SCRATCH_SIZE) == E.Status;
    };
  };
  return {
      {"host", true, Decoder(hostDecode)},
      {"shipped", true, Decoder(shippedDecode)},
      {"clang-O3", true, Decoder(clangO3Decode)},
      {"plain", true,
       [](const Entry &E, Bytes &Out) {
         return Plain->decompress(E.Tiano.data(), static_cast<UINT32>(E.Tiano.size()), Out.data(),
                                  static_cast<UINT32>(Out.size()), DECOMPRESS_SCRATCH_SIZE) == E.Status;
       }},
      {"zlib", false, [](const Entry &E, Bytes &Out) { return inflateInto(E.Deflate9, Out, -15); }},
      {"libdeflate", false,
       [](const Entry &E, Bytes &Out) {
         size_t Actual = 0;
         return libdeflate_deflate_decompress(Inflater, E.Deflate12.data(), E.Deflate12.size(), Out.data(),
                                              Out.size(), &Actual) == LIBDEFLATE_SUCCESS &&
                Actual == Out.size();
       }},
      {"memcpy", false,
       [](const Entry &E, Bytes &Out) {
         std::memcpy(Out.data(), E.Picture.data(), Out.size());
         return true;
       }},
      // The UEFI variant's stream: a Tiano attempt that ends with a table error first, then the real one.
      {"host-uefi", false,
       [](const Entry &E, Bytes &Out) {
         return hostDecode(E.Uefi.data(), static_cast<UINT32>(E.Uefi.size()), Out.data(),
                           static_cast<UINT32>(Out.size()), Scratch.data(), DECOMPRESS_SCRATCH_SIZE) == EFI_SUCCESS;
       }},
      {"shipped-uefi", false,
       [](const Entry &E, Bytes &Out) {
         return shippedDecode(E.Uefi.data(), static_cast<UINT32>(E.Uefi.size()), Out.data(),
                              static_cast<UINT32>(Out.size()), Scratch.data(),
                              DECOMPRESS_SCRATCH_SIZE) == EFI_SUCCESS;
       }},
  };
}

struct Timings {
  // Best seconds per decode, [entry][contender]; 0 where a contender does not take part.
  std::vector<std::vector<double>> Best;
};

Timings measure(const std::vector<Entry> &Set, const std::vector<Contender> &C, unsigned Rounds,
                double BatchSeconds) {
  Timings T{std::vector<std::vector<double>>(Set.size(), std::vector<double>(C.size(), 0.0))};
  std::vector<std::vector<unsigned>> Batch(Set.size(), std::vector<unsigned>(C.size(), 0));
  for (unsigned Round = 0; Round < Rounds; ++Round) {
    for (size_t I = 0; I < Set.size(); ++I) {
      const Entry &E = Set[I];
      Bytes Out(E.Picture.size());
      for (size_t K = 0; K < C.size(); ++K) {
        const size_t J = (K + Round) % C.size();  // each round starts with another contender
        if (E.crafted() && !C[J].DecodesCrafted) continue;
        unsigned &N = Batch[I][J];
        std::fill(Out.begin(), Out.end(), Prefill);
        if (N == 0) {  // the first round sizes the batch from one decode
          const double Start = now();
          if (!C[J].Run(E, Out)) fail(std::string(C[J].Name) + " failed on " + E.Name);
          N = static_cast<unsigned>(std::clamp(BatchSeconds / std::max(now() - Start, 1e-9), 1.0, 100000.0));
          std::fill(Out.begin(), Out.end(), Prefill);
        }
        bool Good = true;
        const double Start = now();
        for (unsigned Rep = 0; Rep < N; ++Rep) Good &= C[J].Run(E, Out);
        const double Each = (now() - Start) / N;
        if (!Good || Out != E.Picture) fail(std::string(C[J].Name) + ": wrong output for " + E.Name);
        double &Best = T.Best[I][J];
        Best = Best == 0.0 ? Each : std::min(Best, Each);
      }
    }
  }
  return T;
}

// ---------------------------------------------------------------------------------------------------------------
// Report
// ---------------------------------------------------------------------------------------------------------------

size_t indexOf(const std::vector<Contender> &C, const char *Name) {
  for (size_t J = 0; J < C.size(); ++J)
    if (std::strcmp(C[J].Name, Name) == 0) return J;
  fail(std::string("no contender ") + Name);
}

void report(const std::vector<Entry> &Set, const std::vector<Contender> &C, const Timings &T) {
  const size_t Host = indexOf(C, "host"), Shipped = indexOf(C, "shipped"), O3 = indexOf(C, "clang-O3"),
               Plain = indexOf(C, "plain"), Zlib = indexOf(C, "zlib"), Deflate = indexOf(C, "libdeflate"),
               Copy = indexOf(C, "memcpy");
  auto Mbps = [](const Entry &E, double Seconds) { return Seconds > 0 ? E.Picture.size() / Seconds / 1e6 : 0.0; };

  std::printf("\ndecode, MB/s of output (best round) and ratios of throughput\n");
  std::printf("%-22s %8s %8s %8s %8s %8s %8s %8s | %7s %7s %7s %7s %7s %7s | %8s\n", "image", "host", "shipped",
              "clangO3", "plain", "zlib", "libdefl", "memcpy", "shp/ldf", "O3/ldf", "hst/ldf", "shp/zlb", "shp/cpy",
              "O3/cpy", "ns/inB");
  std::vector<double> Sum(C.size(), 0.0);
  double WorstLdf[3] = {1e9, 1e9, 1e9};
  double WorstCopy[3] = {1e9, 1e9, 1e9};
  for (size_t I = 0; I < Set.size(); ++I) {
    const Entry &E = Set[I];
    if (E.crafted()) continue;
    const std::vector<double> &B = T.Best[I];
    for (size_t J = 0; J < C.size(); ++J) Sum[J] += B[J];
    const size_t Mine[3] = {Shipped, O3, Host};
    for (int M = 0; M < 3; ++M) {
      WorstLdf[M] = std::min(WorstLdf[M], B[Deflate] / B[Mine[M]]);
      if (E.Kind == "flat" || E.Kind == "text") WorstCopy[M] = std::min(WorstCopy[M], B[Copy] / B[Mine[M]]);
    }
    std::printf(
        "%-22s %8.0f %8.0f %8.0f %8.0f %8.0f %8.0f %8.0f | %6.2fx %6.2fx %6.2fx %6.2fx %6.2fx %6.2fx | %8.2f\n",
        E.Name.c_str(), Mbps(E, B[Host]), Mbps(E, B[Shipped]), Mbps(E, B[O3]), Mbps(E, B[Plain]), Mbps(E, B[Zlib]),
        Mbps(E, B[Deflate]), Mbps(E, B[Copy]), B[Deflate] / B[Shipped], B[Deflate] / B[O3], B[Deflate] / B[Host],
        B[Zlib] / B[Shipped], B[Copy] / B[Shipped], B[Copy] / B[O3], B[Shipped] * 1e9 / E.Tiano.size());
  }
  std::printf("%-22s %8s %8s %8s %8s %8s %8s | %6.2fx %6.2fx %6.2fx %6.2fx %6.2fx %6.2fx |\n", "set (time sums)",
              "", "", "", "", "", "", Sum[Deflate] / Sum[Shipped], Sum[Deflate] / Sum[O3], Sum[Deflate] / Sum[Host],
              Sum[Zlib] / Sum[Shipped], Sum[Copy] / Sum[Shipped], Sum[Copy] / Sum[O3]);
  std::printf(
      "worst image vs libdeflate (goal >= 1.0 on every image): shipped %.2fx, clang -O3 %.2fx, host %.2fx\n",
      WorstLdf[0], WorstLdf[1], WorstLdf[2]);
  std::printf("worst flat/text logo vs memcpy (goal >= 0.5): shipped %.2fx, clang -O3 %.2fx, host %.2fx\n",
              WorstCopy[0], WorstCopy[1], WorstCopy[2]);

  // The UEFI variant beside the Tiano one.
  const size_t HostUefi = indexOf(C, "host-uefi"), ShippedUefi = indexOf(C, "shipped-uefi");
  std::printf(
      "\nUEFI variant (a failed Tiano attempt, then the decode), MB/s and throughput against the Tiano stream\n");
  std::printf("%-22s %10s %10s | %9s %9s\n", "image", "host", "shipped", "host", "shipped");
  for (size_t I = 0; I < Set.size(); ++I) {
    const Entry &E = Set[I];
    if (E.crafted()) continue;
    const std::vector<double> &B = T.Best[I];
    std::printf("%-22s %10.0f %10.0f | %8.2fx %8.2fx\n", E.Name.c_str(), Mbps(E, B[HostUefi]),
                Mbps(E, B[ShippedUefi]), B[Host] / B[HostUefi], B[Shipped] / B[ShippedUefi]);
  }

  // Worst case beside the typical: time per input byte of the crafted stream and of the whole set.
  size_t SetInput = 0;
  for (const Entry &E : Set)
    if (!E.crafted()) SetInput += E.Tiano.size();
  for (size_t I = 0; I < Set.size(); ++I) {
    const Entry &E = Set[I];
    if (!E.crafted()) continue;
    std::printf("\n%s: %zu input bytes, %s\n", E.Name.c_str(), E.Tiano.size(),
                E.Status == EFI_SUCCESS ? "decoded" : "refused");
    std::printf("%-10s %10s %14s %14s %10s %10s\n", "decoder", "ms", "ns/input byte", "set ns/in B", "worst/set",
                "vs plain");
    for (size_t J : {Host, Shipped, O3, Plain}) {
      const double Worst = T.Best[I][J] * 1e9 / E.Tiano.size(), Typical = Sum[J] * 1e9 / SetInput;
      std::printf("%-10s %10.2f %14.1f %14.1f %9.1fx %9.2fx\n", C[J].Name, T.Best[I][J] * 1e3, Worst, Typical,
                  Worst / Typical, T.Best[I][J] / T.Best[I][Plain]);
    }
    std::printf(
        "goal: the worst case no slower than the plain procedure (host build against plain, same compiler)\n");
  }

  std::printf(
      "\npacked sizes, bytes (gzip files; libdeflate 12 as deflate + 18 bytes of gzip framing); default "
      "and --best modes of the packer\n");
  std::printf("%-22s %9s %9s %9s %9s %9s %9s %9s %9s | %7s %7s %7s %7s %7s %7s\n", "image", "bytes", "packed",
              "uefi", "best", "uefibest", "gzip -9", "ldefl 12", "zopfli", "pk/gz9", "pk/ldf", "pk/zop", "ue/zop",
              "bs/zop", "ub/zop");
  size_t Total[8] = {};
  // Worst ratio to zopfli: Tiano, UEFI, Tiano best, UEFI best; over the set and over the logos that fit a ROM hole.
  double WorstZop[4] = {0, 0, 0, 0}, WorstHole[4] = {0, 0, 0, 0};
  constexpr size_t RomHoleRoom = 8184;
  for (const Entry &E : Set) {
    if (E.crafted()) continue;
    const size_t Row[8] = {E.Picture.size(),
                           E.Tiano.size(),
                           E.Uefi.size(),
                           E.TianoBest,
                           E.UefiBest,
                           E.Gzip9,
                           E.Deflate12.size() + GzipFraming,
                           E.Zopfli};
    for (int K = 0; K < 8; ++K) Total[K] += Row[K];
    for (int K = 0; K < 4; ++K) {
      const double Ratio = double(Row[1 + K]) / Row[7];
      WorstZop[K] = std::max(WorstZop[K], Ratio);
      if (Row[1 + K] <= RomHoleRoom) WorstHole[K] = std::max(WorstHole[K], Ratio);
    }
    std::printf("%-22s %9zu %9zu %9zu %9zu %9zu %9zu %9zu %9zu | %7.3f %7.3f %7.3f %7.3f %7.3f %7.3f\n",
                E.Name.c_str(), Row[0], Row[1], Row[2], Row[3], Row[4], Row[5], Row[6], Row[7],
                double(Row[1]) / Row[5], double(Row[1]) / Row[6], double(Row[1]) / Row[7], double(Row[2]) / Row[7],
                double(Row[3]) / Row[7], double(Row[4]) / Row[7]);
  }
  std::printf("%-22s %9zu %9zu %9zu %9zu %9zu %9zu %9zu %9zu | %7.3f %7.3f %7.3f %7.3f %7.3f %7.3f\n", "set",
              Total[0], Total[1], Total[2], Total[3], Total[4], Total[5], Total[6], Total[7],
              double(Total[1]) / Total[5], double(Total[1]) / Total[6], double(Total[1]) / Total[7],
              double(Total[2]) / Total[7], double(Total[3]) / Total[7], double(Total[4]) / Total[7]);
  std::printf("worst image vs zopfli (goal <= 0.97): Tiano %.3f, UEFI %.3f, Tiano best %.3f, UEFI best %.3f\n",
              WorstZop[0], WorstZop[1], WorstZop[2], WorstZop[3]);
  std::printf(
      "worst logo that fits a ROM hole (<= %zu bytes) vs zopfli (goal <= 0.95): Tiano %.3f, UEFI %.3f, Tiano best "
      "%.3f, UEFI best %.3f\n",
      RomHoleRoom, WorstHole[0], WorstHole[1], WorstHole[2], WorstHole[3]);

  std::printf(
      "\ncompression, ms of wall time (each run alone; the packer's runs include its check decode) and ratio to "
      "zlib "
      "-9; tiCPU and ueCPU: the default's processor time over all its threads against zlib -9's time\n");
  std::printf("%-22s %9s %9s %9s %9s %9s | %7s %7s %7s %7s | %7s %7s\n", "image", "zlib -9", "tiano", "uefi",
              "best", "uefibest", "ti/zl", "ue/zl", "bs/zl", "ub/zl", "tiCPU", "ueCPU");
  double WorstTime[4] = {0, 0, 0, 0};
  double TimeSum[5] = {};
  double WorstCpu[2] = {0, 0};
  double CpuSum[2] = {0, 0};
  for (const Entry &E : Set) {
    if (E.crafted()) continue;
    const double Row[5] = {E.Zlib9Time, E.TianoTime, E.UefiTime, E.TianoBestTime, E.UefiBestTime};
    for (int K = 0; K < 5; ++K) TimeSum[K] += Row[K];
    for (int K = 0; K < 4; ++K) WorstTime[K] = std::max(WorstTime[K], Row[1 + K] / Row[0]);
    WorstCpu[0] = std::max(WorstCpu[0], E.TianoCpu / Row[0]);
    WorstCpu[1] = std::max(WorstCpu[1], E.UefiCpu / Row[0]);
    CpuSum[0] += E.TianoCpu;
    CpuSum[1] += E.UefiCpu;
    std::printf("%-22s %9.1f %9.1f %9.1f %9.1f %9.1f | %6.1fx %6.1fx %6.1fx %6.1fx | %6.1fx %6.1fx\n",
                E.Name.c_str(), Row[0] * 1e3, Row[1] * 1e3, Row[2] * 1e3, Row[3] * 1e3, Row[4] * 1e3,
                Row[1] / Row[0], Row[2] / Row[0], Row[3] / Row[0], Row[4] / Row[0], E.TianoCpu / Row[0],
                E.UefiCpu / Row[0]);
  }
  std::printf("%-22s %9.1f %9.1f %9.1f %9.1f %9.1f | %6.1fx %6.1fx %6.1fx %6.1fx | %6.1fx %6.1fx\n", "set",
              TimeSum[0] * 1e3, TimeSum[1] * 1e3, TimeSum[2] * 1e3, TimeSum[3] * 1e3, TimeSum[4] * 1e3,
              TimeSum[1] / TimeSum[0], TimeSum[2] / TimeSum[0], TimeSum[3] / TimeSum[0], TimeSum[4] / TimeSum[0],
              CpuSum[0] / TimeSum[0], CpuSum[1] / TimeSum[0]);
  std::printf(
      "worst image vs zlib -9 time (goal for the default <= 10x): Tiano %.1fx, UEFI %.1fx, best %.1fx, UEFI "
      "best %.1fx\n",
      WorstTime[0], WorstTime[1], WorstTime[2], WorstTime[3]);
  std::printf(
      "processor time of the default over all its threads against zlib -9's, worst image: Tiano %.1fx, UEFI "
      "%.1fx\n",
      WorstCpu[0], WorstCpu[1]);
}

}  // namespace

int main(int argc, char **argv) {
  unsigned Rounds = 7;
  double BatchMs = 20;
  for (int I = 1; I + 1 < argc; I += 2) {
    if (std::strcmp(argv[I], "--rounds") == 0) {
      Rounds = static_cast<unsigned>(std::max(1, std::atoi(argv[I + 1])));
    } else if (std::strcmp(argv[I], "--batch-ms") == 0) {
      BatchMs = std::max(0.0, std::atof(argv[I + 1]));
    } else {
      fail(std::string("unknown option ") + argv[I]);
    }
  }
  const std::vector<Entry> Set = makeSet();
  const std::vector<Contender> C = contenders();
  std::printf("%zu images and a crafted stream, %zu contenders, %u rounds, batches of %.0f ms\n", Set.size() - 1,
              C.size(), Rounds, BatchMs);
  report(Set, C, measure(Set, C, Rounds, BatchMs / 1e3));
  return 0;
}
