// The admin JSON API under /admin, mirroring Server's C++ admin calls. Every call
// needs "Authorization: Bearer <admin token>".
#include <fmt/format.h>

#include "devdisk/crypto.h"
#include "devdisk/http_util.h"
#include "devdisk/server_impl.h"

namespace ostrel::devdisk {
namespace {

using Reply = Outcome<void>;
using AdminHandler = std::function<Reply(const httplib::Request&, httplib::Response&)>;

// Maps the enum to the word that the routes and the JSON use. The return after the switch covers a
// value outside the three named cases, so a caller always gets a non-null string.
const char* tree_kind_name(TreeKind kind) {
  switch (kind) {
    case TreeKind::personal:
      return "personal";
    case TreeKind::company:
      return "company";
    case TreeKind::vault:
      return "vault";
  }
  return "personal";
}

// The feed's form of the node with where it lives and when it last changed.
nlohmann::json node_json(const NodeInfo& node) {
  // Starts from the sync feed's JSON for the node and adds four fields: the tree kind as a word,
  // the tree owner's id, the change sequence number and the update time as ISO text.
  nlohmann::json json = sync_node_json(node);
  json["tree"] = tree_kind_name(node.tree.kind);
  json["owner"] = node.tree.owner;
  json["seq"] = node.seq;
  json["updated_at"] = iso_time(node.updated_at);
  return json;
}

// An empty vector yields an empty JSON array, never null, so a client can iterate the reply
// without a check.
nlohmann::json nodes_json(const std::vector<NodeInfo>& nodes) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& node : nodes) list.push_back(node_json(node));
  return list;
}

// Tree routes look like /admin/trees/{kind}/{owner}/...
Outcome<Tree> tree_param(const httplib::Request& req) {
  // Group 1 is the kind and group 2 the owner, both from the tree pattern registered in trees().
  // An owner that parse_int64 rejects, such as one with too many digits for 64 bits, answers 404
  // as if the tree did not exist.
  std::string kind = req.matches[1].str();
  auto owner = parse_int64(req.matches[2].str());
  if (!owner) return tl::unexpected(Refusal(404, "Не найдено"));
  if (kind == "personal") return Tree::personal(*owner);
  if (kind == "company") return Tree::company(*owner);
  if (kind == "vault") return Tree::vault(*owner);
  return tl::unexpected(Refusal(404, "Не найдено"));
}

// Writes the body through reply_json and reports success, so a handler can end with return
// json_reply(...). The status defaults to 200.
Reply json_reply(httplib::Response& res, const nlohmann::json& body, int status = 200) {
  reply_json(res, status, body);
  return {};
}

// Only "path" and "action" are required. Every other field falls back to a default: method "*",
// times 1, status 500, an empty body, and 0 for delay_ms, cut_after and piece_bytes. A field of
// the wrong type refuses through TRY before the rule is returned, so a partly filled rule is never
// handed back. For example, {"path":"/api/v1/uploads","action":"status"} gives a rule with status
// 500, times 1 and method "*".
Outcome<FaultRule> fault_from_json(const nlohmann::json& body) {
  FaultRule rule;
  rule.method = TRY(optional_text(body, "method")).value_or("*");
  rule.path_glob = TRY(required_text(body, "path"));
  std::string action = TRY(required_text(body, "action"));
  if (action == "status") {
    rule.action = FaultRule::Action::status;
  } else if (action == "delay") {
    rule.action = FaultRule::Action::delay;
  } else if (action == "cut") {
    rule.action = FaultRule::Action::cut;
  } else if (action == "slow") {
    rule.action = FaultRule::Action::slow;
  } else {
    // The match is exact and case-sensitive, so "Status" is refused with 400.
    return tl::unexpected(Refusal(400, "Поле «action»: status, delay, cut или slow"));
  }
  rule.times = static_cast<int>(TRY(optional_int(body, "times")).value_or(1));
  rule.status = static_cast<int>(TRY(optional_int(body, "status")).value_or(500));
  rule.body = TRY(optional_text(body, "body")).value_or("");
  rule.delay_ms = static_cast<int>(TRY(optional_int(body, "delay_ms")).value_or(0));
  rule.cut_after = static_cast<std::size_t>(TRY(optional_int(body, "cut_after")).value_or(0));
  rule.piece_bytes = static_cast<std::size_t>(TRY(optional_int(body, "piece_bytes")).value_or(0));
  return rule;
}

// Registers the admin routes on a Server::Impl. It holds references to impl and its Disk, and each
// group method below adds one family of routes through add().
class AdminRoutes {
 public:
  // Binds disk_ to *impl.disk, so the disk must already exist when the routes are built.
  explicit AdminRoutes(Server::Impl& impl) : impl_(impl), disk_(*impl.disk) {}

  // Every route gets the /admin prefix and the token check. The handler runs only when the check
  // passes, and any refusal from either one becomes the error response.
  void add(const std::string& method, const std::string& pattern, AdminHandler handler) {
    // Keeps a pointer to the token stored in impl, not a copy, so each request compares against
    // the token impl holds at that moment. impl must therefore outlive the registered routes.
    const std::string* token = &impl_.admin_token;
    impl_.add_route(
        method, "/admin" + pattern, "", false,
        [token, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
          std::string given = req.get_header_value("Authorization");
          // The whole header is compared with "Bearer " plus the token through equal_secret. A
          // missing header reads as an empty string and fails with 401.
          Reply done = equal_secret(given, "Bearer " + *token)
                           ? handler(req, res)
                           : tl::unexpected(Refusal(401, "Нужен токен администратора"));
          // On success the handler has already written the response, so only a refusal is rendered
          // here.
          if (!done) reply_refusal(res, done.error());
        });
  }

  void accounts();
  void companies();
  void trees();
  void nodes();
  void faults();

 private:
  Server::Impl& impl_;
  Disk& disk_;
};

void AdminRoutes::accounts() {
  // The lambdas capture this local reference to the Disk rather than this. The AdminRoutes object
  // is a local in register_admin_routes and is gone once registration ends, while the Disk lives
  // on in impl.
  Disk& disk = disk_;
  add("POST", "/accounts",
      [&disk = disk](const httplib::Request& req, httplib::Response& res) -> Reply {
        auto body = TRY(body_object(req));
        // Email, password and name are all required. A missing one refuses before create_account
        // runs, so no partial account is made; success answers 201 with the new id.
        Id id = TRY(disk.create_account(TRY(required_text(body, "email")),
                                        TRY(required_text(body, "password")),
                                        TRY(required_text(body, "name"))));
        return json_reply(res, {{"id", id}}, 201);
      });
  add("GET", "/accounts",
      [&disk = disk](const httplib::Request& req, httplib::Response& res) -> Reply {
        // A missing email query reads as an empty string and still goes to find_account. An empty
        // result gives 404, and an error from the lookup itself passes through.
        auto id = TRY(disk.find_account(req.get_param_value("email")));
        if (!id) return tl::unexpected(Refusal(404, "Аккаунт не найден"));
        return json_reply(res, {{"id", *id}});
      });
  // The id pattern accepts a leading minus, so a negative id still routes here and is handed to
  // id_param.
  add("PUT", R"(/accounts/(-?\d+)/totp)",
      [&disk = disk](const httplib::Request& req, httplib::Response& res) -> Reply {
        auto body = TRY(body_object(req));
        TRY(disk.set_totp_secret(TRY(id_param(req, 1)), TRY(required_text(body, "secret"))));
        return json_reply(res, nlohmann::json::object());
      });
  add("GET", R"(/accounts/(-?\d+)/totp)",
      [&disk = disk](const httplib::Request& req, httplib::Response& res) -> Reply {
        // Replies with the code that the disk reports as current for the account.
        return json_reply(res, {{"code", TRY(disk.current_totp(TRY(id_param(req, 1))))}});
      });
  add("PUT", R"(/accounts/(-?\d+)/factors)",
      [&disk = disk](const httplib::Request& req, httplib::Response& res) -> Reply {
        auto body = TRY(body_object(req));
        // "factors" must be an array of strings. One non-string element refuses the whole request
        // before set_confirmation_factors runs, while an empty array is passed on as an empty
        // list.
        auto list = body.find("factors");
        if (list == body.end() || !list->is_array()) {
          return tl::unexpected(Refusal(400, "Нужно поле «factors»"));
        }
        std::vector<std::string> factors;
        for (const auto& f : *list) {
          if (!f.is_string()) return tl::unexpected(Refusal(400, "Поле «factors» задано неверно"));
          factors.push_back(f.get<std::string>());
        }
        TRY(disk.set_confirmation_factors(TRY(id_param(req, 1)), factors));
        return json_reply(res, nlohmann::json::object());
      });
  add("GET", R"(/accounts/(-?\d+)/codes)",
      [&disk = disk](const httplib::Request& req, httplib::Response& res) -> Reply {
        // Returns the latest confirmation id and the email and new-email codes that the disk holds
        // for the account.
        auto codes = TRY(disk.latest_codes(TRY(id_param(req, 1))));
        return json_reply(res, {{"confirmation_id", codes.confirmation_id},
                                {"email", codes.email},
                                {"new_email", codes.new_email}});
      });
  add("POST", R"(/accounts/(-?\d+)/vault)",
      [&disk = disk](const httplib::Request& req, httplib::Response& res) -> Reply {
        auto body = TRY(body_object(req));
        Id account = TRY(id_param(req, 1));
        // The vault is enabled first and its root looked up afterwards, so the reply carries the
        // root that was just made. A missing root is reported as 0.
        auto recovery = TRY(disk.enable_vault(account, TRY(required_text(body, "phrase"))));
        auto root = TRY(disk.vault_root(account));
        return json_reply(res, {{"recovery_key", recovery}, {"root_id", root.value_or(0)}}, 201);
      });
}

void AdminRoutes::companies() {
  Disk& disk = disk_;
  add("POST", "/companies",
      [&disk = disk](const httplib::Request& req, httplib::Response& res) -> Reply {
        auto body = TRY(body_object(req));
        // "editable" defaults to true when the body leaves it out.
        Id id = TRY(disk.create_company(TRY(required_text(body, "name")),
                                        TRY(flag(body, "editable", true))));
        return json_reply(res, {{"id", id}}, 201);
      });
  add("POST", R"(/companies/(-?\d+)/members)",
      [&disk = disk](const httplib::Request& req, httplib::Response& res) -> Reply {
        auto body = TRY(body_object(req));
        // optional_int gives an empty value when the field is absent, and that is refused here
        // with 400.
        auto account = TRY(optional_int(body, "account_id"));
        if (!account) return tl::unexpected(Refusal(400, "Нужно поле «account_id»"));
        TRY(disk.add_company_member(TRY(id_param(req, 1)), *account));
        return json_reply(res, nlohmann::json::object());
      });
  add("PATCH", R"(/companies/(-?\d+))",
      [&disk = disk](const httplib::Request& req, httplib::Response& res) -> Reply {
        auto body = TRY(body_object(req));
        Id company = TRY(id_param(req, 1));
        // Each field is applied only when it is present, so a body of {} changes nothing and still
        // answers 200. "editable" is applied before "scope", and a failure in the first stops the
        // second.
        if (body.contains("editable")) {
          TRY(disk.set_company_editable(company, TRY(flag(body, "editable", true))));
        }
        if (auto scope = TRY(optional_text(body, "scope"))) {
          TRY(disk.set_company_scope(company, *scope));
        }
        return json_reply(res, nlohmann::json::object());
      });
}

void AdminRoutes::trees() {
  Disk& disk = disk_;
  // Shared prefix for the tree routes. Group 1 limits the kind to the three names and group 2 is
  // the owner id; tree_param reads both.
  const std::string tree = R"(/trees/(personal|company|vault)/(-?\d+))";
  add("GET", tree + "/children",
      [&disk = disk](const httplib::Request& req, httplib::Response& res) -> Reply {
        // parent_id is optional, and when it is absent the empty value goes to children as it is.
        auto parent = TRY(int_query(req, "parent_id"));
        return json_reply(res, nodes_json(TRY(disk.children(TRY(tree_param(req)), parent))));
      });
  add("GET", tree + "/path",
      [&disk = disk](const httplib::Request& req, httplib::Response& res) -> Reply {
        // The path comes from the query string and is empty when absent. No node at that path
        // gives 404.
        auto node = TRY(disk.find_path(TRY(tree_param(req)), req.get_param_value("path")));
        if (!node) return tl::unexpected(Refusal(404, "Не найдено"));
        return json_reply(res, node_json(*node));
      });
  add("GET", tree + "/trash",
      [&disk = disk](const httplib::Request& req, httplib::Response& res) -> Reply {
        return json_reply(res, nodes_json(TRY(disk.trash(TRY(tree_param(req))))));
      });
  add("POST", tree + "/folders",
      [&disk = disk](const httplib::Request& req, httplib::Response& res) -> Reply {
        auto body = TRY(body_object(req));
        Id id = TRY(disk.make_folder(TRY(tree_param(req)), TRY(optional_int(body, "parent_id")),
                                     TRY(required_text(body, "name"))));
        return json_reply(res, {{"id", id}}, 201);
      });
  // The raw body is the content; parent_id and name come in the query.
  add("PUT", tree + "/files",
      [&disk = disk](const httplib::Request& req, httplib::Response& res) -> Reply {
        // A missing name reads as an empty string and is passed on. The reply carries both the
        // node id and the id of the version that the write produced.
        auto written = TRY(disk.put_file(TRY(tree_param(req)), TRY(int_query(req, "parent_id")),
                                         req.get_param_value("name"), req.body));
        return json_reply(res, {{"node_id", written.node_id}, {"version_id", written.version_id}});
      });
}

void AdminRoutes::nodes() {
  Disk& disk = disk_;
  add("GET", R"(/nodes/(-?\d+))",
      [&disk = disk](const httplib::Request& req, httplib::Response& res) -> Reply {
        // An id that the disk does not return a node for answers 404.
        auto node = TRY(disk.node(TRY(id_param(req, 1))));
        if (!node) return tl::unexpected(Refusal(404, "Не найдено"));
        return json_reply(res, node_json(*node));
      });
  add("GET", R"(/nodes/(-?\d+)/versions)",
      [&disk = disk](const httplib::Request& req, httplib::Response& res) -> Reply {
        nlohmann::json list = nlohmann::json::array();
        // Lists each version with its size, digest and creation time in ISO form. A node without
        // versions gives an empty array.
        for (const auto& v : TRY(disk.versions(TRY(id_param(req, 1))))) {
          list.push_back({{"id", v.id},
                          {"node_id", v.node_id},
                          {"size", v.size},
                          {"sha256", v.sha256},
                          {"created_at", iso_time(v.created_at)}});
        }
        return json_reply(res, list);
      });
  add("GET", R"(/nodes/(-?\d+)/content)",
      [&disk = disk](const httplib::Request& req, httplib::Response& res) -> Reply {
        // The version is optional. The content goes back as raw octet-stream bytes rather than
        // JSON, so the status is set here instead of through json_reply.
        auto bytes = TRY(disk.content(TRY(id_param(req, 1)), TRY(int_query(req, "version"))));
        res.status = 200;
        res.set_content(std::move(bytes), "application/octet-stream");
        return {};
      });
  add("PUT", R"(/nodes/(-?\d+)/readonly)",
      [&disk = disk](const httplib::Request& req, httplib::Response& res) -> Reply {
        auto body = TRY(body_object(req));
        // Leaving out "readonly" marks the folder read-only, because the flag defaults to true.
        TRY(disk.set_folder_readonly(TRY(id_param(req, 1)), TRY(flag(body, "readonly", true))));
        return json_reply(res, nlohmann::json::object());
      });
  add("PATCH", R"(/nodes/(-?\d+))",
      [&disk = disk](const httplib::Request& req, httplib::Response& res) -> Reply {
        auto body = TRY(body_object(req));
        Id id = TRY(id_param(req, 1));
        // "name" is required on both branches. With "move" true, the node goes to the optional
        // parent_id under that name; otherwise only its name changes.
        auto name = TRY(required_text(body, "name"));
        if (TRY(flag(body, "move", false))) {
          TRY(disk.move_node(id, TRY(optional_int(body, "parent_id")), name));
        } else {
          TRY(disk.rename_node(id, name));
        }
        return json_reply(res, nlohmann::json::object());
      });
  add("DELETE", R"(/nodes/(-?\d+))",
      [&disk = disk](const httplib::Request& req, httplib::Response& res) -> Reply {
        // Answers 200 with {} once delete_node succeeds.
        TRY(disk.delete_node(TRY(id_param(req, 1))));
        return json_reply(res, nlohmann::json::object());
      });
}

void AdminRoutes::faults() {
  // These handlers capture impl by reference for the same reason the others capture the Disk: this
  // object does not outlive registration.
  Server::Impl& impl = impl_;
  add("POST", "/faults",
      [&impl = impl](const httplib::Request& req, httplib::Response& res) -> Reply {
        auto body = TRY(body_object(req));
        // A body that fault_from_json rejects adds nothing. A valid rule goes to impl.faults and
        // the reply is 201.
        impl.faults.add(TRY(fault_from_json(body)));
        return json_reply(res, nlohmann::json::object(), 201);
      });
  add("DELETE", "/faults",
      [&impl = impl](const httplib::Request&, httplib::Response& res) -> Reply {
        // Clears every fault rule at once and answers {}.
        impl.faults.clear();
        return json_reply(res, nlohmann::json::object());
      });
  add("GET", "/counters", [&impl = impl](const httplib::Request&, httplib::Response& res) -> Reply {
    // Serialises whatever all() returns through nlohmann's JSON conversion.
    return json_reply(res, nlohmann::json(impl.counters.all()));
  });
  add("DELETE", "/counters",
      [&impl = impl](const httplib::Request&, httplib::Response& res) -> Reply {
        // Resets impl's counters and answers {}.
        impl.counters.reset();
        return json_reply(res, nlohmann::json::object());
      });
}

}  // namespace

// The AdminRoutes object lives only for this call. The handlers it registers keep references to
// impl, its token and its Disk, so impl must outlive the server.
void register_admin_routes(Server::Impl& impl) {
  AdminRoutes routes(impl);
  routes.accounts();
  routes.companies();
  routes.trees();
  routes.nodes();
  routes.faults();
}

}  // namespace ostrel::devdisk
