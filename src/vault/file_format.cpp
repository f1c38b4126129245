/*
 * Defines the stored form of a vault file and streams it both ways. The header holds the magic, a
 * random file key sealed under the master key with its nonce and tag, and a random nonce prefix.
 * The body is a run of chunks, each sealed with the file key; its nonce is the prefix plus the
 * chunk index, and its associated data is a one-byte flag marking the last chunk. FileEncryptor
 * hands out the header, then one sealed chunk per call. FileDecryptor takes bytes in any pieces,
 * verifies each chunk before writing its plain bytes, and reports in finish what is missing.
 */
#include "vault/file_format.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace ostrel::vault {
namespace {

constexpr std::string_view kMagic = "OSV1";
constexpr std::size_t kKeyNonceAt = 4;
// The sealed file key runs from here for Key::kSize bytes, and its tag follows directly after it.
constexpr std::size_t kSealedKeyAt = 16;
constexpr std::size_t kPrefixAt = 64;
constexpr std::size_t kPrefixSize = 8;
// Pieces of a chunk handled at a time: small enough to stay in the processor's cache.
constexpr std::size_t kSlice = 64 * 1024;
// Chunk indexes are 32 bits in the nonce; more chunks would repeat a nonce.
constexpr std::uint64_t kMaxChunks = std::uint64_t{1} << 32;

// Rounds up: ceil_div(10, 4) is 3 and ceil_div(8, 4) is 2.
std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0); }

std::array<unsigned char, kNonceSize> chunk_nonce(
    std::span<const unsigned char, kPrefixSize> prefix, std::uint64_t index) {
  std::array<unsigned char, kNonceSize> nonce{};
  std::copy(prefix.begin(), prefix.end(), nonce.begin());
  // The index fills the last four bytes, most significant first, after the eight prefix bytes, so
  // chunk 258 ends in 00 00 01 02.
  for (int i = 0; i < 4; ++i) {
    nonce[kPrefixSize + static_cast<std::size_t>(i)] =
        static_cast<unsigned char>(index >> (8 * (3 - i)));
  }
  return nonce;
}

}  // namespace

// Every file has at least one chunk, so even an empty one stores a tag: 0 plain bytes give
// kHeaderSize + 16. One byte more than two full chunks gives three tags.
std::uint64_t stored_size(std::uint64_t plain_size) {
  return plain_size + kHeaderSize +
         kTagSize * std::max<std::uint64_t>(1, ceil_div(plain_size, kChunkPlainSize));
}

// Inverts stored_size by counting one tag per stored chunk, a partial last chunk included. Sizes
// at or below the header, or too small to hold their tags, give 0.
std::int64_t plain_size(std::int64_t stored_size) {
  const std::uint64_t body = stored_size > static_cast<std::int64_t>(kHeaderSize)
                                 ? static_cast<std::uint64_t>(stored_size) - kHeaderSize
                                 : 0;
  const std::uint64_t tags =
      kTagSize * std::max<std::uint64_t>(1, ceil_div(body, kChunkStoredSize));
  return body > tags ? static_cast<std::int64_t>(body - tags) : 0;
}

// Counts stored chunks from the body length, giving 0 when nothing follows the header.
std::uint64_t chunk_count(std::int64_t stored_size) {
  const std::uint64_t body = stored_size > static_cast<std::int64_t>(kHeaderSize)
                                 ? static_cast<std::uint64_t>(stored_size) - kHeaderSize
                                 : 0;
  return ceil_div(body, kChunkStoredSize);
}

struct FileEncryptor::State {
  State(Key key, std::uint64_t plain, std::uint64_t count, ByteSource source)
      : file_key(std::move(key)),
        cipher(file_key, AesGcm::Mode::Seal),
        left(plain),
        chunks(count),
        read(std::move(source)),
        chunk(std::min(plain, kChunkPlainSize) + kTagSize) {}

  std::array<unsigned char, kHeaderSize> header{};
  Key file_key;
  AesGcm cipher;
  std::uint64_t left;  // plain bytes not read yet
  const std::uint64_t chunks;
  std::uint64_t index = 0;  // of the next chunk
  bool header_given = false;
  ByteSource read;
  // Reused for each chunk: the plain bytes are read into it and sealed in place, and the tag goes
  // right after them. It is sized for the largest chunk.
  std::vector<unsigned char> chunk;
};

FileEncryptor::FileEncryptor(std::unique_ptr<State> state) : state_(std::move(state)) {}
FileEncryptor::FileEncryptor(FileEncryptor&&) noexcept = default;
FileEncryptor& FileEncryptor::operator=(FileEncryptor&&) noexcept = default;
FileEncryptor::~FileEncryptor() = default;

Result<FileEncryptor> FileEncryptor::start(const Key& master, std::uint64_t plain_size,
                                           ByteSource read, RandomSource& random) {
  // An empty file still gets one chunk, so its stream is the header and a lone tag.
  const std::uint64_t chunks = std::max<std::uint64_t>(1, ceil_div(plain_size, kChunkPlainSize));
  if (chunks > kMaxChunks) return fail("Файл слишком большой для «Сейфа»");

  Key file_key;
  std::array<unsigned char, kHeaderSize> header{};
  std::memcpy(header.data(), kMagic.data(), kMagic.size());
  const auto key_nonce = std::span(header).subspan<kKeyNonceAt, kNonceSize>();
  const auto sealed_key = std::span(header).subspan<kSealedKeyAt, Key::kSize>();
  const auto key_tag = std::span(header).subspan<kSealedKeyAt + Key::kSize, kTagSize>();
  const auto prefix = std::span(header).subspan<kPrefixAt, kPrefixSize>();
  // The key, the key nonce and the prefix are fresh random bytes on each call, so each file gets
  // its own key and its own run of nonces.
  TRY(random.fill(std::span(file_key.data(), Key::kSize)));
  TRY(random.fill(key_nonce));
  TRY(random.fill(prefix));
  // The file key is copied into the header and sealed there in place under the master key, and the
  // key tag is written next to it.
  std::copy(file_key.bytes().begin(), file_key.bytes().end(), sealed_key.begin());
  AesGcm(master, AesGcm::Mode::Seal).seal(key_nonce, {}, sealed_key, key_tag);

  auto state = std::make_unique<State>(std::move(file_key), plain_size, chunks, std::move(read));
  state->header = header;
  return FileEncryptor(std::move(state));
}

// The first call gives the header, then each call gives one sealed chunk, then an empty span marks
// the end. A chunk span points into a buffer that the next call overwrites, so it must be written
// out before asking again.
Result<std::span<const unsigned char>> FileEncryptor::next() {
  State& s = *state_;
  if (!s.header_given) {
    s.header_given = true;
    return std::span<const unsigned char>(s.header);
  }
  if (s.index == s.chunks) return std::span<const unsigned char>();
  // Only the last chunk is sealed with flag 1, so a chunk sealed as a middle one cannot verify as
  // the end of a file cut short.
  const bool last = s.index + 1 == s.chunks;
  // The last chunk takes whatever is left, from 0 up to kChunkPlainSize bytes. With a plain size
  // of exactly two chunks, it is a full one.
  const auto length = static_cast<std::size_t>(last ? s.left : kChunkPlainSize);
  const unsigned char flag = last ? 1 : 0;
  const auto prefix = std::span<const unsigned char>(s.header).subspan<kPrefixAt, kPrefixSize>();
  s.cipher.begin(chunk_nonce(prefix, s.index), std::span(&flag, 1));
  // Each slice is encrypted while the read has just brought it into the cache; the chunk goes
  // out only once all of it has been read and sealed.
  for (std::size_t at = 0; at < length; at += kSlice) {
    const auto slice = std::span(s.chunk).subspan(at, std::min(kSlice, length - at));
    TRY(s.read(slice));
    s.cipher.update(slice);
  }
  // The tag lands right after the chunk's plain bytes in the same buffer, so the returned span is
  // the length plus 16.
  s.cipher.finish_seal(std::span(s.chunk).subspan(length).first<kTagSize>());
  s.left -= length;
  ++s.index;
  return std::span<const unsigned char>(s.chunk).first(length + kTagSize);
}

Result<void> encrypt_file(const Key& master, std::uint64_t plain_size, const ByteSource& read,
                          const ByteSink& write, RandomSource& random) {
  FileEncryptor stream = TRY(FileEncryptor::start(master, plain_size, read, random));
  for (;;) {
    const std::span<const unsigned char> piece = TRY(stream.next());
    // An empty piece is the end of the stream, which comes after the header and every chunk.
    if (piece.empty()) return {};
    TRY(write(piece));
  }
}

// stored_ counts only the bytes after the header, and is 0 when the stated size does not exceed
// the header. The buffer first collects the header.
FileDecryptor::FileDecryptor(const Key& master, std::int64_t stored_size, ByteSink write)
    : master_(master.clone()),
      write_(std::move(write)),
      stored_(stored_size > static_cast<std::int64_t>(kHeaderSize)
                  ? static_cast<std::uint64_t>(stored_size) - kHeaderSize
                  : 0),
      remaining_(stored_),
      buffer_(kHeaderSize) {}

// The first error is kept, so every later feed and finish returns it again.
Result<void> FileDecryptor::failed(std::string text) {
  failure_ = Error{text};
  return fail(std::move(text));
}

Result<void> FileDecryptor::feed(std::span<const unsigned char> bytes) {
  while (!bytes.empty()) {
    if (failure_) return tl::unexpected(*failure_);
    if (!have_header_) {
      const std::size_t take = std::min(kHeaderSize - filled_, bytes.size());
      std::copy_n(bytes.begin(), take, buffer_.begin() + static_cast<std::ptrdiff_t>(filled_));
      filled_ += take;
      bytes = bytes.subspan(take);
      if (filled_ == kHeaderSize) TRY(take_header());
      continue;
    }
    if (remaining_ == 0) return {};  // beyond the stored size
    const std::size_t want = chunk_length();
    // A chunk's cipher starts at its first byte. The flag is 1 when what is left fits in one
    // chunk, which matches the encryptor's last-chunk flag. A chunk shorter than a tag is never
    // started and fails in take_chunk.
    if (filled_ == 0 && want >= kTagSize) {
      const unsigned char flag = remaining_ <= kChunkStoredSize ? 1 : 0;
      file_cipher_->begin(chunk_nonce(prefix_, index_), std::span(&flag, 1));
    }
    const std::size_t take = std::min(want - filled_, bytes.size());
    // The sealed bytes are decrypted on their way into the buffer and the tag is copied;
    // nothing is handed on before the tag verifies.
    const std::size_t sealed_end = want >= kTagSize ? want - kTagSize : 0;
    // Only the part of this piece before the chunk's last 16 bytes is decrypted. For example, with
    // filled_ at sealed_end − 4 and take at 10, 4 bytes are decrypted and 6 tag bytes are copied.
    const std::size_t sealed = filled_ < sealed_end ? std::min(take, sealed_end - filled_) : 0;
    if (sealed > 0) {
      file_cipher_->update(bytes.first(sealed), std::span(buffer_).subspan(filled_, sealed));
    }
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(sealed), take - sealed,
                buffer_.begin() + static_cast<std::ptrdiff_t>(filled_ + sealed));
    filled_ += take;
    bytes = bytes.subspan(take);
    if (filled_ == want) TRY(take_chunk());
  }
  if (failure_) return tl::unexpected(*failure_);
  return {};
}

// Every chunk is full size except the last, which is whatever stored bytes remain.
std::size_t FileDecryptor::chunk_length() const {
  return static_cast<std::size_t>(std::min(remaining_, kChunkStoredSize));
}

// A wrong magic gives kNotSafeFileText, and a sealed key that does not open under this master
// gives kOtherKeyText. Only after both checks pass is the decryptor set up for chunks.
Result<void> FileDecryptor::take_header() {
  if (std::memcmp(buffer_.data(), kMagic.data(), kMagic.size()) != 0) {
    return failed(kNotSafeFileText);
  }
  const auto header = std::span(buffer_).first<kHeaderSize>();
  Key file_key;
  std::copy_n(header.begin() + kSealedKeyAt, Key::kSize, file_key.data());
  if (!AesGcm(master_, AesGcm::Mode::Open)
           .open(header.subspan<kKeyNonceAt, kNonceSize>(), {},
                 std::span(file_key.data(), Key::kSize),
                 header.subspan<kSealedKeyAt + Key::kSize, kTagSize>())) {
    return failed(kOtherKeyText);
  }
  std::copy_n(header.begin() + kPrefixAt, kPrefixSize, prefix_.begin());
  file_cipher_ = std::make_unique<AesGcm>(file_key, AesGcm::Mode::Open);
  master_.wipe();  // no longer needed
  have_header_ = true;
  filled_ = 0;
  // The buffer is sized for the first chunk, the largest one, so every later chunk fits.
  buffer_.assign(chunk_length(), 0);
  return {};
}

// The plain bytes reach write_ only after the tag verifies, and a failed write becomes the
// decryptor's kept failure.
Result<void> FileDecryptor::take_chunk() {
  if (filled_ < kTagSize) return failed(kDamagedText);
  const auto plain = std::span(buffer_).first(filled_ - kTagSize);
  const auto tag = std::span(buffer_).subspan(filled_ - kTagSize).first<kTagSize>();
  if (!file_cipher_->finish_open(tag)) return failed(kDamagedText);
  remaining_ -= filled_;
  ++index_;
  filled_ = 0;
  if (auto written = write_(plain); !written) return failed(std::move(written).error().text);
  return {};
}

// Success needs a header and every stored chunk verified. A header with no body counts as damage,
// since every file holds at least one tag. Missing bytes are reported with the source's error when
// one is given, otherwise as a count. For example, with stored_ 100, remaining_ 40 and filled_ 10,
// 70 of 100 body bytes arrived, shown with kHeaderSize added to both.
Result<void> FileDecryptor::finish(std::optional<std::string_view> source_error) {
  if (failure_) return tl::unexpected(*failure_);
  if (!have_header_) return failed(kNotSafeFileText);
  if (stored_ == 0) return failed(kDamagedText);
  if (remaining_ > 0) {
    const std::string reason =
        source_error
            ? std::string(*source_error)
            : fmt::format("получено {} байт из {}", kHeaderSize + stored_ - remaining_ + filled_,
                          kHeaderSize + stored_);
    return failed(fmt::format(fmt::runtime(kIncompleteText), reason));
  }
  return {};
}

}  // namespace ostrel::vault
