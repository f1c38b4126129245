// The Safe's file format "OSV1" and its sizes.
//
//   0   4  "OSV1"
//   4  12  nonce of the file key
//  16  48  the file key (32 random bytes per upload) sealed under the master key
//  64   8  nonce prefix (random per upload)
//  72      chunks: 1 MiB pieces of the content, each sealed under the file key with
//          nonce = prefix ‖ index (32-bit big-endian) and one byte of associated
//          data, 1 for the last chunk and 0 for the others; an empty file has one
//          empty chunk.
//
// Both directions stream: one chunk is held in memory at a time, whatever the size
// of the file. Writer and reader are used by one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "vault/aes_gcm.h"
#include "vault/key.h"
#include "vault/random.h"

namespace ostrel::vault {

inline constexpr std::uint64_t kHeaderSize = 72;
inline constexpr std::uint64_t kChunkPlainSize = 1'048'576;
inline constexpr std::uint64_t kChunkStoredSize = kChunkPlainSize + kTagSize;

inline constexpr const char* kNotSafeFileText = "Это не файл «Сейфа»";
inline constexpr const char* kOtherKeyText = "Файл зашифрован другим ключом";
inline constexpr const char* kIncompleteText = "Файл скачался не полностью: {}";
inline constexpr const char* kDamagedText = "Файл повреждён или изменён";

// The stored (encrypted) size of a plain size: plain + 72 + 16 per chunk.
std::uint64_t stored_size(std::uint64_t plain_size);
// The plain size to show for a stored size (never negative, 0 for anything too short).
std::int64_t plain_size(std::int64_t stored_size);
// How many chunks a download of this stored size reads.
std::uint64_t chunk_count(std::int64_t stored_size);

// Fills all of `out`, or fails with the text to show (e.g. "Файл не прочитан: {}").
using ByteSource = std::function<Result<void>(std::span<unsigned char> out)>;
// Takes all of `bytes`, or fails with the text to show.
using ByteSink = std::function<Result<void>(std::span<const unsigned char> bytes)>;

// The stream of one file, made as its reader asks for it: the header, then each chunk once all
// of it has been read from `read` and sealed. One chunk is held at a time. One thread at a time.
class FileEncryptor {
 public:
  // Draws the file key and nonces now. Fails with kRandomFailedText, or when `plain_size` needs
  // more chunks than the format can number.
  static Result<FileEncryptor> start(const Key& master, std::uint64_t plain_size, ByteSource read,
                                     RandomSource& random = system_random());
  FileEncryptor(FileEncryptor&&) noexcept;
  FileEncryptor& operator=(FileEncryptor&&) noexcept;
  ~FileEncryptor();

  // The next piece of the stream (the header, then one sealed chunk), valid until the next
  // call; empty once the stream is over. Fails with the first failure of `read`.
  Result<std::span<const unsigned char>> next();

 private:
  struct State;
  explicit FileEncryptor(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Writes the header and then the chunks of `plain_size` bytes pulled from `read`, one
// chunk at a time, to `write`. The number of chunks is fixed by `plain_size`; a chunk
// goes to `write` only once all of it has been read and sealed, so a source that comes
// up short fails instead of giving a shorter file. Fails with the first failure of
// `read` or `write`, or with kRandomFailedText.
Result<void> encrypt_file(const Key& master, std::uint64_t plain_size, const ByteSource& read,
                          const ByteSink& write, RandomSource& random = system_random());

// Reads a stored file of a known stored size as it arrives, in pieces of any size, and
// hands its plain content to `write` chunk by chunk. Bytes beyond the stored size are
// ignored. After the first failure every call repeats it.
class FileDecryptor {
 public:
  FileDecryptor(const Key& master, std::int64_t stored_size, ByteSink write);

  // kNotSafeFileText (wrong magic), kOtherKeyText (the file key does not unwrap),
  // kDamagedText (a chunk does not authenticate), or a failure of `write`.
  Result<void> feed(std::span<const unsigned char> bytes);

  // The source ended, cleanly or (with `source_error`, its text) by failing. Fails with
  // kNotSafeFileText before a whole header; kDamagedText when the stored size leaves
  // no room for one chunk, so nothing was authenticated as the end; "Файл скачался не
  // полностью: {}" with the source's error (or the count received) before the stored
  // size was reached. A failure after the stored size was reached does not matter.
  Result<void> finish(std::optional<std::string_view> source_error = std::nullopt);

 private:
  std::size_t chunk_length() const;  // stored bytes of the chunk being gathered
  Result<void> take_header();
  Result<void> take_chunk();
  Result<void> failed(std::string text);

  Key master_;
  ByteSink write_;
  std::uint64_t stored_;               // bytes of chunks the stored size announces
  std::uint64_t remaining_;            // of them, not yet received
  std::uint64_t index_ = 0;            // of the chunk being gathered
  std::vector<unsigned char> buffer_;  // the header, then one chunk
  std::size_t filled_ = 0;
  bool have_header_ = false;
  std::unique_ptr<AesGcm> file_cipher_;
  std::array<unsigned char, 8> prefix_{};
  std::optional<Error> failure_;
};

}  // namespace ostrel::vault
