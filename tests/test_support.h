// Helpers for the tests: the names of table cases, the exception an action throws, a temporary
// directory per test (also as the working directory), the names in it, whole-file reads and
// writes, random content, base64 text, running a peer tool (coreutils, openssl), and failures
// of the system injected for a scope.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <typeinfo>

#include "codec/base64_stream.h"
#include "platform/injected_faults.h"
#include "tests/memory_stream.h"
#include "tests/temp_dir.h"

namespace mime64 {

// The tests keep their table cases in the unnamed namespace of their file, which is this one
// within the file: argument-dependent lookup finds a printer of the cases only here. It prints
// a case's name, so that ctest and failures name the case instead of dumping its bytes.
namespace {
template <typename Case>
requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
}  // namespace

// The test name of a table case: its name.
inline constexpr auto NameOfCase = [](const auto& info) { return std::string(info.param.name); };

// The message of the exception that `action` throws, which must be exactly of type E. A test
// failure when it throws nothing; any other exception passes out and fails the test.
template <class E, class Action>
std::string MessageOf(Action&& action) {
  try {
    action();
  } catch (const E& e) {
    EXPECT_EQ(typeid(e), typeid(E)) << "a subclass of the expected type was thrown";
    return e.Message();
  }
  ADD_FAILURE() << "nothing was thrown";
  return "<nothing thrown>";
}

// A fresh temporary directory as the working directory, the previous one restored afterwards.
class InTempDir {
 public:
  InTempDir() : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir_.Path(""));
  }
  ~InTempDir() { std::filesystem::current_path(previous_); }

 private:
  TempDir dir_;
  std::filesystem::path previous_;
};

// Every name in the working directory, hidden ones included: a failed command leaves no stray.
inline std::set<std::string> Names() {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    names.insert(entry.path().filename());
  }
  return names;
}

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// `count` bytes from a generator of the test's own, so the process-wide one stays untouched.
inline std::string RandomBytes(size_t count, uint32_t seed) {
  std::mt19937 generator(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string bytes(count, '\0');
  for (char& c : bytes) c = static_cast<char>(byte(generator));
  return bytes;
}

// The base64 text of `bytes`, as the encoder writes it.
inline std::string EncodeText(const std::string& bytes) {
  MemoryStream text;
  {
    TBase64EncodingStream encoder(text);
    encoder.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  }
  return text.data;
}

// While it lives, calls of `call` fail with `error` (see InjectFailure).
class InjectedFailure {
 public:
  InjectedFailure(FaultyCall call, int error, int times = -1) : call_(call) {
    InjectFailure(call, error, times);
  }
  ~InjectedFailure() { InjectFailure(call_, 0); }
  InjectedFailure(const InjectedFailure&) = delete;
  InjectedFailure& operator=(const InjectedFailure&) = delete;

 private:
  FaultyCall call_;
};

// Runs a shell command line; the test fails when it does not exit with status 0.
inline void RunShell(const std::string& command) {
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace mime64
