#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/Compress.h"

namespace bootlogo {

int BootCommand(const std::vector<std::string> &Args);
int ImageCommand(const std::vector<std::string> &Args);
int CompressCommand(const std::vector<std::string> &Args);
int DecompressCommand(const std::vector<std::string> &Args);
int PackCommand(const std::vector<std::string> &Args);
int InspectCommand(const std::vector<std::string> &Args);
int ReliabilityCommand(const std::vector<std::string> &Args);

// "tiano" or "uefi"; false for anything else.
bool ParseVariant(const std::string &Text, codec::Variant &Variant);
const char *VariantName(codec::Variant Variant);

// The flash image the build made from the project's own logos.
std::vector<uint8_t> DefaultFlashImage();

// Reads a whole file; false with a one-line reason on failure.
bool ReadFile(const std::string &Path, std::vector<uint8_t> &Bytes, std::string &Error);
bool WriteFile(const std::string &Path, const std::vector<uint8_t> &Bytes, std::string &Error);

}  // namespace bootlogo
