// Decode speed and packed size of the logo format on a generated logo set, against zlib in the same run:
// DecompressBuffer vs inflate of the same pictures deflated at level 9 vs memcpy of the same output, and packed
// size vs gzip -9. The ratios are printed after the run.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "LogoSet.h"
#include "codec/Compress.h"
#include "decompress/Decompress.h"

namespace {

using Bytes = std::vector<uint8_t>;

// gzip's framing around the deflate data: a 10-byte header (no file name when reading a pipe) and an 8-byte
// trailer (CRC-32 and size).
constexpr size_t GzipFraming = 18;

Bytes rawDeflate9(const Bytes &In) {
  z_stream Z{};
  if (deflateInit2(&Z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  Bytes Out(deflateBound(&Z, In.size()));
  Z.next_in = const_cast<Bytef *>(In.data());
  Z.avail_in = static_cast<uInt>(In.size());
  Z.next_out = Out.data();
  Z.avail_out = static_cast<uInt>(Out.size());
  if (deflate(&Z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  Out.resize(Z.total_out);
  deflateEnd(&Z);
  return Out;
}

void rawInflate(const Bytes &In, Bytes &Out) {
  z_stream Z{};
  if (inflateInit2(&Z, -15) != Z_OK) throw std::runtime_error("inflateInit2");
  Z.next_in = const_cast<Bytef *>(In.data());
  Z.avail_in = static_cast<uInt>(In.size());
  Z.next_out = Out.data();
  Z.avail_out = static_cast<uInt>(Out.size());
  const int Result = inflate(&Z, Z_FINISH);
  inflateEnd(&Z);
  if (Result != Z_STREAM_END || Z.total_out != Out.size()) throw std::runtime_error("inflate");
}

struct Entry {
  logoset::Logo Logo;
  Bytes Tiano;
  Bytes Uefi;
  Bytes Deflated;
};

const std::vector<Entry> &logoSet() {
  static const std::vector<Entry> Set = [] {
    std::vector<Entry> S;
    for (logoset::Logo &L : logoset::makeLogoSet()) {
      Entry E{std::move(L), {}, {}, {}};
      E.Tiano = codec::compress(E.Logo.Bmp, codec::Variant::Tiano);
      E.Uefi = codec::compress(E.Logo.Bmp, codec::Variant::Uefi);
      E.Deflated = rawDeflate9(E.Logo.Bmp);
      S.push_back(std::move(E));
    }
    return S;
  }();
  return Set;
}

void decodeOnce(const Bytes &Packed, Bytes &Out, Bytes &Scratch) {
  if (DecompressBuffer(Packed.data(), static_cast<UINT32>(Packed.size()), Out.data(),
                       static_cast<UINT32>(Out.size()), Scratch.data(),
                       static_cast<UINT32>(Scratch.size())) != EFI_SUCCESS) {
    throw std::runtime_error("DecompressBuffer failed");
  }
}

void sizeCounters(benchmark::State &State, const Entry &E) {
  State.counters["packed"] = static_cast<double>(E.Tiano.size());
  State.counters["packed_uefi"] = static_cast<double>(E.Uefi.size());
  State.counters["gzip9"] = static_cast<double>(E.Deflated.size() + GzipFraming);
  State.counters["packed/gzip9"] = static_cast<double>(E.Tiano.size()) / (E.Deflated.size() + GzipFraming);
}

void Decode(benchmark::State &State, size_t Index, codec::Variant V) {
  const Entry &E = logoSet()[Index];
  const Bytes &Packed = V == codec::Variant::Tiano ? E.Tiano : E.Uefi;
  Bytes Out(E.Logo.Bmp.size());
  Bytes Scratch(DECOMPRESS_SCRATCH_SIZE);
  decodeOnce(Packed, Out, Scratch);
  if (Out != E.Logo.Bmp) throw std::runtime_error("decoded picture differs");
  for (auto _ : State) {
    decodeOnce(Packed, Out, Scratch);
    benchmark::DoNotOptimize(Out.data());
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Out.size()));
  sizeCounters(State, E);
}

void Inflate(benchmark::State &State, size_t Index) {
  const Entry &E = logoSet()[Index];
  Bytes Out(E.Logo.Bmp.size());
  for (auto _ : State) {
    rawInflate(E.Deflated, Out);
    benchmark::DoNotOptimize(Out.data());
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Out.size()));
}

void Memcpy(benchmark::State &State, size_t Index) {
  const Entry &E = logoSet()[Index];
  Bytes Out(E.Logo.Bmp.size());
  for (auto _ : State) {
    std::memcpy(Out.data(), E.Logo.Bmp.data(), Out.size());
    benchmark::DoNotOptimize(Out.data());
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Out.size()));
}

// Collects the time per iteration of every run and prints the ratios the decoder is held to.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &Runs) override {
    ConsoleReporter::ReportRuns(Runs);
    for (const Run &R : Runs) {
      if (R.run_type == Run::RT_Iteration && !R.error_occurred)
        Seconds_[R.benchmark_name()] = R.GetAdjustedRealTime();
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    const std::vector<Entry> &Set = logoSet();
    double DecodeTime = 0, InflateTime = 0;
    size_t Packed = 0, PackedUefi = 0, Gzip = 0;
    std::printf("\n%-20s %10s %10s %10s %8s %10s %10s\n", "logo", "bytes", "packed", "gzip -9", "size", "decode/",
                "decode/");
    std::printf("%-20s %10s %10s %10s %8s %10s %10s\n", "", "", "", "", "ratio", "inflate", "memcpy");
    for (const Entry &E : Set) {
      const double D = time("Decode/" + E.Logo.Name), I = time("Inflate/" + E.Logo.Name),
                   M = time("Memcpy/" + E.Logo.Name);
      DecodeTime += D;
      InflateTime += I;
      Packed += E.Tiano.size();
      PackedUefi += E.Uefi.size();
      Gzip += E.Deflated.size() + GzipFraming;
      std::printf("%-20s %10zu %10zu %10zu %8.3f %9.2fx %9.2fx\n", E.Logo.Name.c_str(), E.Logo.Bmp.size(),
                  E.Tiano.size(), E.Deflated.size() + GzipFraming,
                  static_cast<double>(E.Tiano.size()) / (E.Deflated.size() + GzipFraming), I / D, M / D);
    }
    const Entry &Flat = Set[logoset::MostRepetitive];
    std::printf("\nset: decode throughput %.2fx inflate (goal >= 1.0)\n", InflateTime / DecodeTime);
    std::printf("set: packed %zu bytes (UEFI variant %zu), gzip -9 %zu bytes, ratio %.3f (goal <= 1.0)\n", Packed,
                PackedUefi, Gzip, static_cast<double>(Packed) / Gzip);
    std::printf("%s: decode throughput %.2fx memcpy (goal >= 0.4)\n", Flat.Logo.Name.c_str(),
                time("Memcpy/" + Flat.Logo.Name) / time("Decode/" + Flat.Logo.Name));
  }

 private:
  double time(const std::string &Name) const {
    auto It = Seconds_.find(Name);
    return It == Seconds_.end() ? 0.0 : It->second;
  }
  std::map<std::string, double> Seconds_;
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  const std::vector<Entry> &Set = logoSet();
  for (size_t I = 0; I < Set.size(); ++I) {
    const std::string &Name = Set[I].Logo.Name;
    benchmark::RegisterBenchmark(("Decode/" + Name).c_str(), Decode, I, codec::Variant::Tiano);
    benchmark::RegisterBenchmark(("DecodeUefi/" + Name).c_str(), Decode, I, codec::Variant::Uefi);
    benchmark::RegisterBenchmark(("Inflate/" + Name).c_str(), Inflate, I);
    benchmark::RegisterBenchmark(("Memcpy/" + Name).c_str(), Memcpy, I);
  }
  RatioReporter Reporter;
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  benchmark::Shutdown();
  return 0;
}
