// Node calls of the disk service: folders, listings, renames and moves, downloads and the
// three-step chunked upload.
//
// Every call blocks its thread for its whole run and keeps no state between calls, so clones of
// one ApiClient may run them on several threads at once. Failures are the ApiError of the reply
// (Unauthorized, Conflict, ...); local file failures in a transfer are reported as Network with
// the system's text, so the sync loop shows them like a lost connection.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "api/api_client.h"
#include "api/api_error.h"

namespace ostrel::api {

struct NodeRef {
  std::int64_t id = 0;
  bool operator==(const NodeRef&) const = default;
};

// One child of a folder, or one folder on the path to it.
struct FolderItem {
  std::int64_t id = 0;
  std::string kind;  // "file" or "folder"
  std::string name;  // as stored (for Safe nodes: the encrypted name)
  std::int64_t size = 0;
  std::string updated_at;  // the service's own text form, passed through
  bool operator==(const FolderItem&) const = default;
};

struct FolderOut {
  std::vector<FolderItem> path;  // the folders leading to the listed one, as the service sends them
  std::vector<FolderItem> items;
};

struct UploadOut {
  std::string id;
  std::uint64_t part_bytes = 0;
  std::uint64_t parts = 0;
};

struct UploadDone {
  NodeRef node;
  std::int64_t version_id = 0;
};

void from_json(const nlohmann::json& j, NodeRef& out);
void from_json(const nlohmann::json& j, FolderItem& out);
void from_json(const nlohmann::json& j, FolderOut& out);
// Fails (as an undecodable reply) on an empty id or one that is "." or "..", which could not name
// one path segment of the following calls.
void from_json(const nlohmann::json& j, UploadOut& out);
void from_json(const nlohmann::json& j, UploadDone& out);

// POST /folders with "exist_ok" true: the id of the new folder or of the one already there.
tl::expected<NodeRef, ApiError> create_folder(const ApiClient& client, std::string_view name,
                                              std::optional<std::int64_t> parent_id);

// GET /folders/{id}.
tl::expected<FolderOut, ApiError> list_folder(const ApiClient& client, std::int64_t folder_id);

// PATCH /nodes/{id} with the new name; the reply body is not read.
tl::expected<void, ApiError> rename_node(const ApiClient& client, std::int64_t node_id,
                                         std::string_view new_name);

// PATCH /nodes/{id} with the new name and parent (none: the top of the disk).
tl::expected<void, ApiError> move_node(const ApiClient& client, std::int64_t node_id,
                                       std::string_view new_name,
                                       std::optional<std::int64_t> new_parent_id);

// GET /nodes/{id}/download (with "?version={}" when a version is given), timed as a transfer,
// streamed into `file`
// in pieces of at most 8 KiB. The file is created (0666 before the umask) or truncated only once
// a 2xx reply has arrived: any refusal leaves an existing file untouched. A body that breaks
// off leaves what was written. The file is neither synced nor renamed here.
tl::expected<void, ApiError> download_node(const ApiClient& client, std::int64_t node_id,
                                           std::optional<std::int64_t> version_id,
                                           const std::filesystem::path& file);

// As download_node, but every piece of the 2xx body goes to `sink`, whose error stops the
// transfer and becomes the result.
tl::expected<void, ApiError> download_node_to(const ApiClient& client, std::int64_t node_id,
                                              std::optional<std::int64_t> version_id,
                                              const BodySink& sink);

struct UploadRequest {
  std::optional<std::int64_t> parent_id{};  // none: the top of the disk
  std::string name{};
  std::filesystem::path local_file{};  // its size is measured when the upload starts
  std::string sha256{};                // lowercase hex of the content, computed by the caller
  std::optional<std::int64_t> base_version_id{};
  bool if_absent = false;
  // Asked before every part, when given: true breaks the upload off there with Network, leaving
  // it on the service as a failed part does.
  std::function<bool()> stop_asked{};
};

// Called after every part with (bytes sent so far, total size), on the uploading thread.
using UploadProgress = std::function<void(std::uint64_t sent, std::uint64_t total)>;

// "/uploads/{id}" with the id percent-encoded, so that an id chosen by the service always names
// one path segment. For callers that run the upload steps themselves (the Safe).
std::string upload_path(std::string_view upload_id);

// PUT "/uploads/{id}/parts/{index}" with the part's bytes (RawBody or StreamedBody), timed as a
// transfer. The bytes are not copied: they must outlive the call.
Request part_request(const ApiClient& client, std::string_view upload_id, std::uint64_t index,
                     Body body);

// The failure of an upload whose "part_bytes" is 0 while there are bytes to send: no part could
// ever carry them.
ApiError zero_part_size_error();

// The most of one part upload_file holds in memory; a larger part is read from the file while it
// is sent.
inline constexpr std::size_t kPartBufferBytes = 8 * 1024 * 1024;

// POST /uploads, then every announced part read by offset and sent by PUT, then the completion.
// The part layout is the service's: exactly the announced parts are sent, a part starting at the
// end of the file is sent empty, and one starting beyond it fails with Network (the read comes up
// short). Parts of 0 bytes for a file that has bytes fail with zero_part_size_error() before any
// part is sent. A local open/read failure gives Network; a failed part gives its error and leaves
// the upload on the service. A failed completion is followed by one DELETE of the upload, whose
// outcome is ignored, and gives the completion's error. At most one part, and never more than
// kPartBufferBytes, is held in memory; a file that ends before a part streamed from it does
// fails with Network.
tl::expected<UploadDone, ApiError> upload_file(const ApiClient& client,
                                               const UploadRequest& request,
                                               const UploadProgress& progress = {});

// As upload_file, from a file the caller has opened (read by offset; its size is measured now);
// `request.local_file` is not used.
tl::expected<UploadDone, ApiError> upload_open_file(const ApiClient& client, int file,
                                                    const UploadRequest& request,
                                                    const UploadProgress& progress = {});

}  // namespace ostrel::api
