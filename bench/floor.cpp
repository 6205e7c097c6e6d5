// mime64-floor: the file work of a command with no conversion at all, which compare.sh times as
// the floor under mime64 and its peers.
//
//   mime64-floor INPUT OUTPUT_SIZE OUTPUT
//
// Reads INPUT to its end and writes OUTPUT_SIZE bytes to OUTPUT (made anew, or emptied), both in
// blocks of the commands' size, one process and one buffer of the commands' kind (page-aligned,
// as the system's copies run fastest into): the output keeps pace with the input, as a
// command's does, so the reads and writes alternate as theirs do. What the output holds is
// whatever the buffer holds. A failure prints why and exits with status 1.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "commands/file_commands.h"
#include "platform/byte_buffer.h"

namespace {

constexpr size_t kBlock = mime64::kBlockSize;

[[noreturn]] void Fail(const char* what, const char* name) {
  std::fprintf(stderr, "mime64-floor: %s %s: %s\n", what, name, std::strerror(errno));
  std::exit(1);
}

// Writes `count` bytes of `block` to `fd` whole.
void WriteAll(int fd, const uint8_t* block, size_t count, const char* name) {
  while (count > 0) {
    const ssize_t n = ::write(fd, block, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail("cannot write", name);
    block += n;
    count -= static_cast<size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  char* sizeEnd = nullptr;
  const uint64_t outputSize = argc == 4 ? std::strtoull(argv[2], &sizeEnd, 10) : 0;
  if (argc != 4 || sizeEnd == argv[2] || *sizeEnd != '\0') {
    std::fputs("usage: mime64-floor INPUT OUTPUT_SIZE OUTPUT\n", stderr);
    return 2;
  }
  const char* inputName = argv[1];
  const char* outputName = argv[3];
  const int input = ::open(inputName, O_RDONLY | O_CLOEXEC);
  if (input < 0) Fail("cannot open", inputName);
  const off_t inputSize = ::lseek(input, 0, SEEK_END);
  if (inputSize < 0 || ::lseek(input, 0, SEEK_SET) != 0) Fail("cannot seek", inputName);
  const int output = ::open(outputName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (output < 0) Fail("cannot create", outputName);

  const mime64::ByteBuffer block(kBlock);
  uint64_t read = 0;
  uint64_t written = 0;
  for (;;) {
    const ssize_t n = ::read(input, block.data(), kBlock);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail("cannot read", inputName);
    read += static_cast<uint64_t>(n);
    // The output's share of what has been read, in whole blocks until the input ends.
    const double share = inputSize == 0 ? 1 : static_cast<double>(read) / inputSize;
    const uint64_t due =
        n == 0 || share >= 1 ? outputSize : static_cast<uint64_t>(share * outputSize);
    while (written < due && (n == 0 || due - written >= kBlock)) {
      const size_t count = due - written < kBlock ? static_cast<size_t>(due - written) : kBlock;
      WriteAll(output, block.data(), count, outputName);
      written += count;
    }
    if (n == 0) break;
  }
  if (::close(output) != 0) Fail("cannot close", outputName);
  ::close(input);
  return 0;
}
