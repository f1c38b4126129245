// The Safe's file format over a stream of SIZE_MIB mebibytes, without touching a disk:
// the writer encrypts content copied from a 1 MiB buffer, and every piece it emits goes
// straight into the reader, which decrypts it and throws the plain bytes away. Prints
// the encryption and decryption rates (bytes per second, each over its own time only)
// and the process's peak resident size, one "key value" per line:
//
//   ostrel_vault_bench SIZE_MIB
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "process_figures.h"
#include "vault/file_format.h"
#include "vault/random.h"

namespace {

// The calling thread's processor time.
struct Clock {
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<Clock, duration>;
  static time_point now() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return time_point(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::atol(argv[1]) <= 0) {
    std::fprintf(stderr, "usage: %s SIZE_MIB\n", argv[0]);
    return 2;
  }
  const std::uint64_t size = static_cast<std::uint64_t>(std::atol(argv[1])) << 20;
  using namespace ostrel;

  vault::Key master;
  if (!vault::system_random().fill(std::span(master.data(), vault::Key::kSize))) return 1;
  std::vector<unsigned char> pattern(vault::kChunkPlainSize);
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<unsigned char>(i * 7);

  std::uint64_t read_at = 0;
  std::uint64_t plain_out = 0;
  Clock::duration decrypting{};
  vault::FileDecryptor reader(master, static_cast<std::int64_t>(vault::stored_size(size)),
                              [&](std::span<const unsigned char> plain) {
                                plain_out += plain.size();
                                return Result<void>{};
                              });
  const auto start = Clock::now();
  auto written = vault::encrypt_file(
      master, size,
      [&](std::span<unsigned char> out) {
        std::copy_n(pattern.begin() + static_cast<std::ptrdiff_t>(read_at % pattern.size()),
                    out.size(), out.begin());
        read_at += out.size();
        return Result<void>{};
      },
      [&](std::span<const unsigned char> stored) {
        const auto before = Clock::now();
        auto fed = reader.feed(stored);
        decrypting += Clock::now() - before;
        return fed;
      });
  const auto before_finish = Clock::now();
  auto finished = written.and_then([&] { return reader.finish(); });
  decrypting += Clock::now() - before_finish;
  const auto total = Clock::now() - start;
  if (!finished || plain_out != size) {
    std::fprintf(stderr, "vault bench: %s\n",
                 finished ? "plain size differs" : finished.error().text.c_str());
    return 1;
  }
  const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  std::printf("encrypt_bytes_per_second %.0f\n",
              static_cast<double>(size) / seconds(total - decrypting));
  std::printf("decrypt_bytes_per_second %.0f\n", static_cast<double>(size) / seconds(decrypting));
  std::printf("peak_resident_kib %ld\n", ostrel::bench::status_kb("VmHWM"));
  return 0;
}
