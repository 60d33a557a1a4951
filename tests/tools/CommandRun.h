// The bootlogo command run as a person runs it: the built binary in a scratch folder of the test's
// own, its exit status, stdout and stderr, and the files it reads and writes.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace commandtest {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

struct Outcome {
  int Status = -1;
  std::string Out, Err;
};

inline std::string slurp(const fs::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

inline Bytes readBytes(const fs::path &Path) {
  std::string S = slurp(Path);
  return Bytes(S.begin(), S.end());
}

inline void writeBytes(const fs::path &Path, const Bytes &B) {
  std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char *>(B.data()), std::streamsize(B.size()));
}

inline size_t lines(const std::string &Text) {
  return static_cast<size_t>(std::count(Text.begin(), Text.end(), '\n'));
}

// A scratch folder named after the area and the test, removed afterwards.
class CommandTest : public ::testing::Test {
 protected:
  explicit CommandTest(std::string Area) : Area_(std::move(Area)) {}

  void SetUp() override {
    Dir = fs::temp_directory_path() / ("bootlogo-" + Area_ + "-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Dir);
    fs::create_directories(Dir);
  }
  void TearDown() override { fs::remove_all(Dir); }

  fs::path file(const std::string &Name) const { return Dir / Name; }
  std::string path(const std::string &Name) const { return "'" + file(Name).string() + "'"; }

  Outcome run(const std::string &Args) const {
    Outcome R;
    const std::string Line = std::string("'") + BOOTLOGO_EXE + "' " + Args + " >'" + file("stdout").string() +
                             "' 2>'" + file("stderr").string() + "'";
    const int Raw = std::system(Line.c_str());
    R.Status = WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -1;
    R.Out = slurp(file("stdout"));
    R.Err = slurp(file("stderr"));
    return R;
  }

  fs::path Dir;

 private:
  std::string Area_;
};

}  // namespace commandtest
