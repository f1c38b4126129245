// The service's JSON API under /api/v1: parsing bodies, calling the disk, replying.
#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <span>

#include "base/fd_io.h"
#include "devdisk/http_util.h"
#include "devdisk/server_impl.h"

namespace ostrel::devdisk {
namespace {

using Reply = Outcome<void>;
using ApiHandler = std::function<Reply(const Caller&, const httplib::Request&, httplib::Response&)>;

// "/nodes/{}/download" → "/api/v1/nodes/([^/]+)/download".
std::string route_pattern(const std::string& path) {
  // Copies path after the /api/v1 prefix, turning each "{}" into a capture group that stops at the
  // next slash; the extra ++i skips the closing brace. For example, "/uploads/{}/parts/{}" becomes
  // "/api/v1/uploads/([^/]+)/parts/([^/]+)", and handlers read its groups 1 and 2 by number.
  std::string out = "/api/v1";
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path.compare(i, 2, "{}") == 0) {
      out += "([^/]+)";
      ++i;
    } else {
      out.push_back(path[i]);
    }
  }
  return out;
}

// 256 << 10 is 262144 bytes, the most read from a content file in one provider call.
constexpr std::size_t kPieceBytes = 256 << 10;

// A content kept in a file streams from it, a piece at a time; one that ends early breaks the
// reply off.
void reply_content(httplib::Response& res, StoredContent content) {
  // A content held as a row is sent whole from memory, and only a content backed by a file is
  // streamed.
  res.status = 200;
  if (!content.file.valid()) {
    res.set_content(std::move(content.bytes), "application/octet-stream");
    return;
  }
  // Shared pointers are used because httplib keeps and copies the provider after this function
  // returns. The descriptor closes when the last copy goes, and the piece buffer is reused across
  // calls.
  auto file = std::make_shared<UniqueFd>(std::move(content.file));
  auto piece = std::make_shared<std::string>();
  res.set_content_provider(
      static_cast<std::size_t>(content.size), "application/octet-stream",
      [file, piece](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        // Each call reads at most kPieceBytes at the requested offset. For a 600000-byte file with
        // the full remaining length requested each time, that is 262144, 262144 and then 75712
        // bytes.
        piece->resize(std::min(length, kPieceBytes));
        auto read = read_full_at(file->get(), std::as_writable_bytes(std::span(*piece)),
                                 static_cast<off_t>(offset));
        // A read error, or 0 bytes before the announced size is reached, returns false. That makes
        // httplib abandon the response rather than send a short body under the full
        // Content-Length.
        if (!read || *read == 0) return false;
        return sink.write(piece->data(), *read);
      });
}

// The header must begin with "Bearer " exactly, case included, and a missing header is empty and
// fails with 401. Everything after the prefix goes to disk.authenticate, which yields the caller
// or the refusal.
Outcome<Caller> caller_of(Disk& disk, const httplib::Request& req) {
  const std::string header = req.get_header_value("Authorization");
  constexpr std::string_view kBearer = "Bearer ";
  if (header.compare(0, kBearer.size(), kBearer) != 0) {
    return tl::unexpected(Refusal(401, "Требуется вход"));
  }
  return disk.authenticate(std::string_view(header).substr(kBearer.size()));
}

void api(Server::Impl& impl, const std::string& method, const std::string& path,
         ApiHandler handler) {
  // Captures the raw Disk pointer, so impl.disk must keep the same object for as long as the
  // routes exist.
  Disk* disk = impl.disk.get();
  impl.add_route(
      method, route_pattern(path), method + " " + path, true,
      [disk, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
        auto caller = caller_of(*disk, req);
        // The handler runs only for an authenticated caller, and a refusal from caller_of is
        // rendered exactly like one from the handler.
        Reply done = caller ? handler(*caller, req, res) : tl::unexpected(caller.error());
        if (!done) reply_refusal(res, done.error());
      });
}

// Takes a disk call's Outcome directly, so handlers pass the result without unpacking it. An error
// passes through untouched for the caller to render.
Reply json_reply(httplib::Response& res, Outcome<nlohmann::json> body, int status = 200) {
  if (!body) return tl::unexpected(body.error());
  reply_json(res, status, *body);
  return {};
}

// Success answers 204 with no body, and an error passes through.
Reply no_content(httplib::Response& res, Outcome<void> done) {
  if (!done) return tl::unexpected(done.error());
  res.status = 204;
  return {};
}

// Login is registered without api() because it cannot require a caller: caller_of would refuse a
// request that has no bearer token. The run lambda collects every parsing refusal and the login
// result into one Outcome.
void register_login(Server::Impl& impl) {
  Disk* disk = impl.disk.get();
  impl.add_route("POST", route_pattern("/devices/login"), "POST /devices/login", true,
                 [disk](const httplib::Request& req, httplib::Response& res) {
                   auto run = [&]() -> Outcome<nlohmann::json> {
                     auto body = TRY(body_object(req));
                     LoginRequest login;
                     login.email = TRY(required_text(body, "email"));
                     login.password = TRY(required_text(body, "password"));
                     // totp stays optional, so an absent code reaches the disk as empty rather
                     // than as text. name and platform default to empty text.
                     login.totp = TRY(optional_text(body, "totp"));
                     login.name = TRY(optional_text(body, "name")).value_or("");
                     login.platform = TRY(optional_text(body, "platform")).value_or("");
                     return disk->login(login);
                   };
                   // json_reply writes the login result with 200, and any refusal from parsing or
                   // from login is rendered here.
                   auto done = json_reply(res, run());
                   if (!done) reply_refusal(res, done.error());
                 });
}

void register_devices(Server::Impl& impl, Disk& disk) {
  api(impl, "GET", "/devices",
      [&disk = disk](const Caller& caller, const httplib::Request&, httplib::Response& res) {
        return json_reply(res, disk.list_devices(caller));
      });
  // The device id comes from group 1 through id_param, and a successful revoke answers 204.
  api(impl, "DELETE", "/devices/{}",
      [&disk = disk](const Caller& caller, const httplib::Request& req, httplib::Response& res)
          -> Reply { return no_content(res, disk.revoke_device(caller, TRY(id_param(req, 1)))); });
}

void register_confirmations(Server::Impl& impl, Disk& disk) {
  api(impl, "POST", "/confirmations",
      [&disk = disk](const Caller& caller, const httplib::Request& req,
                     httplib::Response& res) -> Reply {
        auto body = TRY(body_object(req));
        // Only the kind "delete" is accepted, and any other kind is refused before node_ids is
        // examined.
        if (TRY(required_text(body, "kind")) != "delete") {
          return tl::unexpected(Refusal(400, "Неизвестный вид подтверждения"));
        }
        auto ids = body.find("node_ids");
        std::vector<Id> nodes;
        // node_ids must be an array of integers. One non-integer element refuses the whole
        // request, while an empty array goes on to request_delete.
        if (ids == body.end() || !ids->is_array()) {
          return tl::unexpected(Refusal(400, "Нужно поле «node_ids»"));
        }
        for (const auto& id : *ids) {
          if (!id.is_number_integer())
            return tl::unexpected(Refusal(400, "Поле «node_ids» задано неверно"));
          nodes.push_back(id.get<Id>());
        }
        return json_reply(res, disk.request_delete(caller, nodes));
      });
  api(impl, "GET", "/confirmations/{}",
      [&disk = disk](const Caller& caller, const httplib::Request& req, httplib::Response& res) {
        // The confirmation id is the raw text of group 1 and is not parsed as a number.
        return json_reply(res, disk.confirmation(caller, req.matches[1].str()));
      });
  api(impl, "POST", "/confirmations/{}/factors",
      [&disk = disk](const Caller& caller, const httplib::Request& req,
                     httplib::Response& res) -> Reply {
        auto body = TRY(body_object(req));
        auto factor = TRY(required_text(body, "factor"));
        auto code = TRY(required_text(body, "code"));
        return json_reply(res, disk.submit_factor(caller, req.matches[1].str(), factor, code));
      });
  api(impl, "POST", "/confirmations/{}/cancel",
      [&disk = disk](const Caller& caller, const httplib::Request& req, httplib::Response& res) {
        return json_reply(res, disk.cancel_confirmation(caller, req.matches[1].str()));
      });
}

void register_nodes(Server::Impl& impl, Disk& disk) {
  api(impl, "POST", "/folders",
      [&disk = disk](const Caller& caller, const httplib::Request& req,
                     httplib::Response& res) -> Reply {
        auto body = TRY(body_object(req));
        auto name = TRY(required_text(body, "name"));
        auto parent = TRY(optional_int(body, "parent_id"));
        bool exist_ok = TRY(flag(body, "exist_ok", false));
        // With exist_ok, create_folder can hand back an existing folder, and "created" tells
        // which. The status is 201 only for a new folder and 200 otherwise, with the id in both
        // cases.
        auto made = TRY(disk.create_folder(caller, name, parent, exist_ok));
        int status = made["created"].get<bool>() ? 201 : 200;
        return json_reply(res, nlohmann::json{{"id", made["id"]}}, status);
      });
  api(impl, "GET", "/folders/{}",
      [&disk = disk](const Caller& caller, const httplib::Request& req,
                     httplib::Response& res) -> Reply {
        // Lists by the caller's account alone rather than the whole caller.
        return json_reply(res, disk.list_folder(caller.account, TRY(id_param(req, 1))));
      });
  api(impl, "PATCH", "/nodes/{}",
      [&disk = disk](const Caller& caller, const httplib::Request& req,
                     httplib::Response& res) -> Reply {
        auto body = TRY(body_object(req));
        MoveRequest move;
        move.name = TRY(required_text(body, "name"));
        // "move" defaults to false and parent_id is optional. patch_node receives all three fields
        // together.
        move.move = TRY(flag(body, "move", false));
        move.parent_id = TRY(optional_int(body, "parent_id"));
        return json_reply(res, disk.patch_node(caller, TRY(id_param(req, 1)), move));
      });
  api(impl, "GET", "/nodes/{}/download",
      [&disk = disk](const Caller& caller, const httplib::Request& req,
                     httplib::Response& res) -> Reply {
        // The version is optional. download's StoredContent goes to reply_content, which streams
        // it when it is file-backed.
        auto version = TRY(int_query(req, "version"));
        reply_content(res, TRY(disk.download(caller, TRY(id_param(req, 1)), version)));
        return {};
      });
}

void register_uploads(Server::Impl& impl, Disk& disk) {
  api(impl, "POST", "/uploads",
      [&disk = disk](const Caller& caller, const httplib::Request& req,
                     httplib::Response& res) -> Reply {
        auto body = TRY(body_object(req));
        UploadRequest upload;
        upload.name = TRY(required_text(body, "name"));
        auto size = TRY(optional_int(body, "size"));
        // "size" must be present and is refused with 400 when missing. parent_id, sha256 and
        // base_version_id stay empty when absent, and if_absent defaults to false.
        if (!size) return tl::unexpected(Refusal(400, "Нужно поле «size»"));
        upload.size = *size;
        upload.parent_id = TRY(optional_int(body, "parent_id"));
        upload.sha256 = TRY(optional_text(body, "sha256"));
        upload.base_version_id = TRY(optional_int(body, "base_version_id"));
        upload.if_absent = TRY(flag(body, "if_absent", false));
        return json_reply(res, disk.start_upload(caller, upload));
      });
  api(impl, "PUT", "/uploads/{}/parts/{}",
      [&disk = disk](const Caller& caller, const httplib::Request& req,
                     httplib::Response& res) -> Reply {
        // Group 2 is the part index and must parse as a 64-bit integer, or the request gets 404.
        // Group 1, the upload id, is passed on as raw text, and the raw request body is the part's
        // bytes.
        auto index = parse_int64(req.matches[2].str());
        if (!index) return tl::unexpected(Refusal(404, "Не найдено"));
        return no_content(res, disk.put_part(caller, req.matches[1].str(), *index, req.body));
      });
  api(impl, "POST", "/uploads/{}/complete",
      [&disk = disk](const Caller& caller, const httplib::Request& req, httplib::Response& res) {
        return json_reply(res, disk.complete_upload(caller, req.matches[1].str()));
      });
  api(impl, "DELETE", "/uploads/{}",
      [&disk = disk](const Caller& caller, const httplib::Request& req, httplib::Response& res) {
        return no_content(res, disk.abort_upload(caller, req.matches[1].str()));
      });
}

void register_feeds(Server::Impl& impl, Disk& disk) {
  api(impl, "GET", "/sync/changes",
      [&disk = disk](const Caller& caller, const httplib::Request& req,
                     httplib::Response& res) -> Reply {
        // A missing since becomes 0; a malformed one is refused through TRY.
        auto since = TRY(int_query(req, "since")).value_or(0);
        return json_reply(res, disk.changes(caller, since));
      });
  api(impl, "GET", "/sync/company/changes",
      [&disk = disk](const Caller& caller, const httplib::Request& req,
                     httplib::Response& res) -> Reply {
        auto since = TRY(int_query(req, "since")).value_or(0);
        return json_reply(res, disk.company_changes(caller, since));
      });
  api(impl, "GET", "/vault",
      [&disk = disk](const Caller& caller, const httplib::Request&, httplib::Response& res) {
        // Returns the vault keys for the caller's account.
        return json_reply(res, disk.vault_keys(caller.account));
      });
}

}  // namespace

// All the groups share the one Disk held by impl, and login is the only route here that does not
// go through caller_of.
void register_api_routes(Server::Impl& impl) {
  Disk& disk = *impl.disk;
  register_login(impl);
  register_devices(impl, disk);
  register_confirmations(impl, disk);
  register_nodes(impl, disk);
  register_uploads(impl, disk);
  register_feeds(impl, disk);
}

}  // namespace ostrel::devdisk
