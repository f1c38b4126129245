/*
 * Carries out folder, node and upload operations over ApiClient by building request paths and JSON
 * bodies and decoding replies into records through the from_json overloads. download_node_to
 * streams a 2xx body to a sink, and download_node points that sink at a local file. An upload runs
 * in a fixed order. upload_open_file posts /uploads to learn the upload id, part size and part
 * count. send_parts then PUTs the parts one by one, each blocking until its reply. Finally a POST
 * to .../complete finishes the upload, and a DELETE of the upload follows if completion fails.
 */
#include "api/nodes.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

#include "api/json_record.h"
#include "base/c_handle.h"
#include "base/fd_io.h"
#include "base/system_text.h"
#include "base/unique_fd.h"

namespace ostrel::api {
namespace {

tl::unexpected<ApiError> system_failure(int error) {
  return tl::unexpected(ApiError::network(system_text(error)));
}

// The upload id comes from the service and goes into request paths: percent-encoded, so it can
// only ever name one segment.
std::string path_segment(std::string_view text) {
  // The whole id is escaped, "/" included, so "a/b" becomes "a%2Fb" and stays one segment. A null
  // result from curl can only mean no memory, hence bad_alloc.
  CHandle<char, curl_free> escaped(
      curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())));
  if (!escaped) throw std::bad_alloc();
  // Copied into a std::string before CHandle releases the buffer with curl_free.
  return escaped.get();
}

tl::unexpected<ApiError> short_file() {
  return tl::unexpected(ApiError::network("файл короче, чем ожидалось"));
}

// Reads exactly `out.size()` bytes at `offset`; a file that ends earlier is a failure.
tl::expected<void, ApiError> read_exactly(int fd, std::uint64_t offset, std::span<std::byte> out) {
  // A read error carries its system error code, while a read that comes up short means the file
  // ended early.
  const auto got = read_full_at(fd, out, static_cast<off_t>(offset));
  if (!got) return system_failure(got.error());
  if (*got < out.size()) return short_file();
  return {};
}

// `length` bytes of the file from `offset`, read while the request sends them.
StreamedBody file_range(int fd, std::uint64_t offset, std::uint64_t length) {
  // The lambda keeps its own file position `at` and advances it by each read, so successive fill
  // calls walk through the range. A read of 0 means the file ended before the range did.
  return StreamedBody{
      length,
      [fd, at = offset](std::span<std::byte> into) mutable -> tl::expected<std::size_t, ApiError> {
        const ssize_t got = read_some_at(fd, into, static_cast<off_t>(at));
        if (got < 0) return system_failure(errno);
        if (got == 0) return short_file();
        at += static_cast<std::uint64_t>(got);
        return static_cast<std::size_t>(got);
      }};
}

tl::expected<void, ApiError> send_parts(const ApiClient& client, const UploadOut& upload, int fd,
                                        std::uint64_t size, const UploadProgress& progress,
                                        const std::function<bool()>& stop_asked) {
  // With part_bytes 0, every part would have length min(0, size) = 0, so parts=3 over a 10-byte
  // file would send nothing. This is refused as a server error, while an empty file or zero parts
  // is allowed through.
  if (upload.part_bytes == 0 && upload.parts > 0 && size > 0) {
    return tl::unexpected(zero_part_size_error());
  }
  // One part never exceeds the file, and the service does not decide how much memory a part
  // takes: a part larger than the buffer goes out straight from the file.
  std::vector<std::byte> buffer(
      static_cast<size_t>(std::min({upload.part_bytes, size, std::uint64_t{kPartBufferBytes}})));
  // Example: size 10 MiB, part_bytes 4 MiB, parts 3 gives offsets 0, 4 and 8 MiB with lengths 4, 4
  // and 2 MiB.
  for (std::uint64_t index = 0; index < upload.parts; ++index) {
    // Checked only between parts, so a part already sending runs to its reply first.
    if (stop_asked && stop_asked()) return tl::unexpected(ApiError::network("stopped"));
    std::uint64_t offset = 0;
    // A part count claiming more than the file holds overflows or lands past the end, and counts
    // as a short file. An offset equal to size yields a 0-byte part.
    if (__builtin_mul_overflow(index, upload.part_bytes, &offset) || offset > size) {
      return short_file();
    }
    const std::uint64_t length = std::min(upload.part_bytes, size - offset);
    Body body;
    // The buffer can be reused for every part because send blocks until the reply is read, so
    // RawBody's span is no longer needed when the next part is read.
    if (length <= buffer.size()) {
      std::span<std::byte> part(buffer.data(), static_cast<size_t>(length));
      if (auto read = read_exactly(fd, offset, part); !read) return read;
      body = RawBody{part};
    } else {
      body = file_range(fd, offset, length);
    }
    auto sent = client.send(part_request(client, upload.id, index, std::move(body)));
    if (!sent) return tl::unexpected(std::move(sent).error());
    // Reported only after the service accepted the part, as bytes through this part's end out of
    // the file size.
    if (progress) progress(offset + length, size);
  }
  return {};
}

}  // namespace

std::string upload_path(std::string_view upload_id) {
  return "/uploads/" + path_segment(upload_id);
}

Request part_request(const ApiClient& client, std::string_view upload_id, std::uint64_t index,
                     Body body) {
  // Example: upload id "u1", index 2 gives "/uploads/u1/parts/2", run under the transfer time
  // limit.
  return client.request(Method::Put, fmt::format("{}/parts/{}", upload_path(upload_id), index),
                        std::move(body), Timing::transfer);
}

ApiError zero_part_size_error() {
  return ApiError::server("Сервер предложил загружать файл частями по 0 байт");
}

void from_json(const nlohmann::json& j, NodeRef& out) { read_key(j, "id", out.id); }

void from_json(const nlohmann::json& j, FolderItem& out) {
  read_key(j, "id", out.id);
  read_key(j, "kind", out.kind);
  read_key(j, "name", out.name);
  read_key(j, "size", out.size);
  read_key(j, "updated_at", out.updated_at);
}

void from_json(const nlohmann::json& j, FolderOut& out) {
  read_key(j, "path", out.path);
  read_key(j, "items", out.items);
}

void from_json(const nlohmann::json& j, UploadOut& out) {
  read_key(j, "id", out.id);
  read_key(j, "part_bytes", out.part_bytes);
  read_key(j, "parts", out.parts);
  // Escaping leaves "." and ".." unchanged, and in a path they would not name a segment of their
  // own. An empty id would leave the path as "/uploads/".
  if (out.id.empty() || out.id == "." || out.id == "..") {
    throw detail::DecodeError("key 'id': not a usable upload id");
  }
}

void from_json(const nlohmann::json& j, UploadDone& out) {
  read_key(j, "node", out.node);
  read_key(j, "version_id", out.version_id);
}

tl::expected<NodeRef, ApiError> create_folder(const ApiClient& client, std::string_view name,
                                              std::optional<std::int64_t> parent_id) {
  nlohmann::json body = {{"name", name}, {"parent_id", nullable(parent_id)}, {"exist_ok", true}};
  return client.fetch<NodeRef>(Method::Post, "/folders", JsonBody{std::move(body)});
}

tl::expected<FolderOut, ApiError> list_folder(const ApiClient& client, std::int64_t folder_id) {
  return client.fetch<FolderOut>(Method::Get, fmt::format("/folders/{}", folder_id));
}

tl::expected<void, ApiError> rename_node(const ApiClient& client, std::int64_t node_id,
                                         std::string_view new_name) {
  nlohmann::json body = {{"name", new_name}};
  // Only the status matters here, so the 2xx reply body is discarded.
  return client
      .send(client.request(Method::Patch, fmt::format("/nodes/{}", node_id),
                           JsonBody{std::move(body)}))
      .map([](Response&&) {});
}

tl::expected<void, ApiError> move_node(const ApiClient& client, std::int64_t node_id,
                                       std::string_view new_name,
                                       std::optional<std::int64_t> new_parent_id) {
  nlohmann::json body = {
      {"name", new_name}, {"move", true}, {"parent_id", nullable(new_parent_id)}};
  return client
      .send(client.request(Method::Patch, fmt::format("/nodes/{}", node_id),
                           JsonBody{std::move(body)}))
      .map([](Response&&) {});
}

tl::expected<void, ApiError> download_node_to(const ApiClient& client, std::int64_t node_id,
                                              std::optional<std::int64_t> version_id,
                                              const BodySink& sink) {
  // Example: node 5 with version 7 gives "/nodes/5/download?version=7", and without a version
  // "/nodes/5/download".
  const std::string path =
      fmt::format("/nodes/{}/download{}", node_id,
                  version_id ? fmt::format("?version={}", *version_id) : std::string());
  return client.send_streamed(client.request(Method::Get, path, NoBody{}, Timing::transfer), sink);
}

tl::expected<void, ApiError> download_node(const ApiClient& client, std::int64_t node_id,
                                           std::optional<std::int64_t> version_id,
                                           const std::filesystem::path& file) {
  UniqueFd output;
  // The file is opened at the first piece of a 2xx body, so a refusal never touches it.
  const auto open_output = [&]() -> tl::expected<void, ApiError> {
    if (output.valid()) return {};
    // O_TRUNC replaces earlier contents of the file, and the 0666 mode is reduced by the process
    // umask.
    output = UniqueFd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!output.valid()) return system_failure(errno);
    return {};
  };
  auto received =
      download_node_to(client, node_id, version_id,
                       [&](std::span<const std::byte> piece) -> tl::expected<void, ApiError> {
                         if (auto opened = open_output(); !opened) return opened;
                         if (auto written = write_all(output.get(), piece); !written) {
                           return system_failure(written.error());
                         }
                         return {};
                       });
  // A transfer broken off after some pieces leaves the bytes already written in the file, which is
  // not removed here.
  if (!received) return received;
  // A 2xx reply without pieces never ran the sink, yet it must still produce an empty file.
  if (auto opened = open_output(); !opened) return opened;  // an empty body
  // Closed explicitly so that an error reported at close surfaces as a failure instead of being
  // lost.
  if (::close(output.release()) != 0) return system_failure(errno);
  return {};
}

tl::expected<UploadDone, ApiError> upload_file(const ApiClient& client,
                                               const UploadRequest& request,
                                               const UploadProgress& progress) {
  UniqueFd input(::open(request.local_file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!input.valid()) return system_failure(errno);
  return upload_open_file(client, input.get(), request, progress);
}

tl::expected<UploadDone, ApiError> upload_open_file(const ApiClient& client, int file,
                                                    const UploadRequest& request,
                                                    const UploadProgress& progress) {
  struct stat info {};
  if (::fstat(file, &info) != 0) return system_failure(errno);
  // The size is taken once, before the upload starts. A file that shrinks afterwards makes a part
  // read fail as a short file.
  const auto size = static_cast<std::uint64_t>(info.st_size);

  nlohmann::json start = {{"name", request.name},
                          {"size", size},
                          {"parent_id", nullable(request.parent_id)},
                          {"sha256", request.sha256},
                          {"base_version_id", nullable(request.base_version_id)},
                          {"if_absent", request.if_absent}};
  auto upload = client.fetch<UploadOut>(Method::Post, "/uploads", JsonBody{std::move(start)});
  if (!upload) return tl::unexpected(std::move(upload).error());

  if (auto sent = send_parts(client, *upload, file, size, progress, request.stop_asked); !sent) {
    return tl::unexpected(std::move(sent).error());
  }

  const std::string path = upload_path(upload->id);
  auto done = client.fetch<UploadDone>(Method::Post, path + "/complete");
  // This is a best-effort cleanup of the unfinished upload. Its own result is ignored, and the
  // completion error is what the caller receives.
  if (!done) (void)client.send(client.request(Method::Delete, path));
  return done;
}

}  // namespace ostrel::api
