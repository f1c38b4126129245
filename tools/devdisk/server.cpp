// Start and stop, the route wrapper (counters, faults, failures), the admin C++ API.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "devdisk/crypto.h"
#include "devdisk/http_util.h"
#include "devdisk/server_impl.h"

namespace ostrel::devdisk {
namespace {

constexpr int kServerThreads = 16;
// Requests one connection serves before the server closes it. The library's default of 5 made
// every client open a new connection for every few calls, which real servers do not ask of it.
constexpr std::size_t kRequestsPerConnection = 1000;
// Marks a reply made by a fault rule, so that an empty body stays empty.
constexpr const char* kFaultHeader = "X-Devdisk-Fault";

// A body that streams from a provider, read whole into the reply, so that a fault can take it
// as it takes any other.
void gather_body(httplib::Response& res) {
  if (!res.content_provider_) return;
  std::string body;
  body.reserve(res.content_length_);
  httplib::DataSink sink;
  sink.write = [&body](const char* data, std::size_t length) {
    body.append(data, length);
    return true;
  };
  sink.is_writable = [] { return true; };
  // A provider that stops, or gives nothing, ends the body where it is.
  while (body.size() < res.content_length_) {
    const std::size_t before = body.size();
    if (!res.content_provider_(before, res.content_length_ - before, sink)) break;
    if (body.size() == before) break;
  }
  res.content_provider_ = nullptr;
  res.content_length_ = 0;
  res.body = std::move(body);
}

// Announces the whole body but sends only its first `keep` bytes; returning false
// from the provider makes the server drop the connection.
void cut_body(httplib::Response& res, std::size_t keep) {
  gather_body(res);
  auto body = std::make_shared<std::string>(std::move(res.body));
  res.body.clear();
  std::string type = res.get_header_value("Content-Type");
  res.headers.erase("Content-Type");
  res.set_content_provider(body->size(), type.empty() ? "application/octet-stream" : type.c_str(),
                           [body, keep](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                             if (offset >= keep || offset >= body->size()) return false;
                             return sink.write(body->data() + offset,
                                               std::min(keep, body->size()) - offset);
                           });
}

// Sends the whole body, `piece` bytes at a time with `pause` before every piece but the first.
void slow_body(httplib::Response& res, std::size_t piece, std::chrono::milliseconds pause) {
  gather_body(res);
  auto body = std::make_shared<std::string>(std::move(res.body));
  res.body.clear();
  std::string type = res.get_header_value("Content-Type");
  res.headers.erase("Content-Type");
  piece = std::max<std::size_t>(piece, 1);
  res.set_content_provider(
      body->size(), type.empty() ? "application/octet-stream" : type.c_str(),
      [body, piece, pause](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        if (offset > 0) std::this_thread::sleep_for(pause);
        return sink.write(body->data() + offset, std::min(piece, body->size() - offset));
      });
}

void answer_fault(httplib::Response& res, const FaultRule& rule) {
  res.status = rule.status;
  res.set_header(kFaultHeader, "status");
  bool json = nlohmann::json::accept(rule.body);
  res.set_content(rule.body, json ? "application/json" : "text/plain; charset=utf-8");
}

}  // namespace

void Server::Impl::add_route(const std::string& method, const std::string& pattern,
                             std::string route, bool faulty, Handler handler) {
  Handler wrapped = [this, route = std::move(route), faulty, handler = std::move(handler)](
                        const httplib::Request& req, httplib::Response& res) {
    if (!route.empty()) counters.hit(route);
    std::optional<FaultRule> fault;
    if (faulty) fault = faults.take(req.method, req.path);
    if (fault && fault->on_match) fault->on_match();
    if (fault && fault->action == FaultRule::Action::status) {
      answer_fault(res, *fault);
      return;
    }
    if (fault && fault->action == FaultRule::Action::delay) {
      std::this_thread::sleep_for(std::chrono::milliseconds(fault->delay_ms));
    }
    try {
      handler(req, res);
    } catch (const std::exception& e) {
      reply_refusal(res, Refusal(500, fmt::format("Внутренняя ошибка: {}", e.what())));
    }
    if (fault && fault->action == FaultRule::Action::cut) cut_body(res, fault->cut_after);
    if (fault && fault->action == FaultRule::Action::slow) {
      slow_body(res, fault->piece_bytes, std::chrono::milliseconds(fault->delay_ms));
    }
  };
  if (method == "GET") {
    http.Get(pattern, wrapped);
  } else if (method == "POST") {
    http.Post(pattern, wrapped);
  } else if (method == "PUT") {
    http.Put(pattern, wrapped);
  } else if (method == "PATCH") {
    http.Patch(pattern, wrapped);
  } else if (method == "DELETE") {
    http.Delete(pattern, wrapped);
  }
}

Result<std::unique_ptr<Server>> Server::start(Options options) {
  if (options.part_size == 0 || options.page_size == 0 || options.kdf_iterations == 0) {
    return fail("Размер части, размер страницы и число итераций должны быть больше нуля");
  }
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  impl->disk = TRY(Disk::open(options));
  impl->admin_token = options.admin_token;
  if (impl->admin_token.empty()) impl->admin_token = to_hex(TRY(random_bytes(16)));

  auto& http = impl->http;
  http.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
  http.set_keep_alive_max_count(kRequestsPerConnection);
  // Small replies must not wait for the client's delayed acknowledgement.
  http.set_tcp_nodelay(true);
  // The library's default adds SO_REUSEPORT, which lets a second server share a busy
  // port and take half of its requests; a busy port must fail instead.
  http.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  http.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
    if (!res.body.empty() || res.content_provider_ || res.has_header(kFaultHeader)) return;
    if (req.path.rfind("/api/", 0) == 0 || req.path.rfind("/admin/", 0) == 0) {
      reply_refusal(res, Refusal(res.status, res.status == 404 ? "Не найдено" : "Ошибка запроса"));
    } else {
      res.set_content("<!doctype html><meta charset=\"utf-8\"><p>Страница не найдена</p>",
                      "text/html; charset=utf-8");
    }
  });
  // HTTP/1.1 gives a request without Content-Length or Transfer-Encoding no body, but
  // this httplib would wait for one until the peer closes; say so explicitly. The
  // request object itself is not const, only the handler's view of it.
  http.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    if (!req.has_header("Content-Length") && !req.has_header("Transfer-Encoding")) {
      const_cast<httplib::Request&>(req).set_header("Content-Length", "0");
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  register_api_routes(*impl);
  register_admin_routes(*impl);
  register_web_pages(*impl);

  impl->port = options.port == 0
                   ? http.bind_to_any_port("127.0.0.1")
                   : (http.bind_to_port("127.0.0.1", options.port) ? options.port : -1);
  if (impl->port <= 0) {
    return fail(fmt::format("Не удалось занять порт {} на 127.0.0.1", options.port));
  }
  Impl* raw = impl.get();
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  impl->thread = std::thread([raw, stopped] {
    raw->http.listen_after_bind();
    *stopped = true;
  });
  // Requests are accepted only once the listening loop runs.
  while (!http.is_running() && !*stopped) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (*stopped) {
    impl->thread.join();
    return fail("Сервер не смог начать приём запросов");
  }
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
  impl_->http.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string Server::url() const { return fmt::format("http://127.0.0.1:{}", impl_->port); }
int Server::port() const { return impl_->port; }
const std::string& Server::admin_token() const { return impl_->admin_token; }

Outcome<Id> Server::create_account(const std::string& email, const std::string& password,
                                   const std::string& name) {
  return impl_->disk->create_account(email, password, name);
}
Outcome<std::optional<Id>> Server::find_account(const std::string& email) {
  return impl_->disk->find_account(email);
}
Outcome<void> Server::set_totp_secret(Id account, const std::string& base32_secret) {
  return impl_->disk->set_totp_secret(account, base32_secret);
}
Outcome<std::string> Server::current_totp(Id account) { return impl_->disk->current_totp(account); }
Outcome<void> Server::set_confirmation_factors(Id account,
                                               const std::vector<std::string>& factors) {
  return impl_->disk->set_confirmation_factors(account, factors);
}
Outcome<ConfirmationCodes> Server::latest_codes(Id account) {
  return impl_->disk->latest_codes(account);
}
Outcome<Id> Server::create_company(const std::string& name, bool editable) {
  return impl_->disk->create_company(name, editable);
}
Outcome<void> Server::add_company_member(Id company, Id account) {
  return impl_->disk->add_company_member(company, account);
}
Outcome<void> Server::set_company_editable(Id company, bool editable) {
  return impl_->disk->set_company_editable(company, editable);
}
Outcome<void> Server::set_company_scope(Id company, const std::string& scope) {
  return impl_->disk->set_company_scope(company, scope);
}
Outcome<void> Server::set_folder_readonly(Id node, bool readonly) {
  return impl_->disk->set_folder_readonly(node, readonly);
}
Outcome<std::string> Server::enable_vault(Id account, const std::string& phrase) {
  return impl_->disk->enable_vault(account, phrase);
}
Outcome<std::optional<Id>> Server::vault_root(Id account) {
  return impl_->disk->vault_root(account);
}
Outcome<std::optional<NodeInfo>> Server::node(Id id) { return impl_->disk->node(id); }
Outcome<std::vector<NodeInfo>> Server::children(Tree tree, std::optional<Id> parent) {
  return impl_->disk->children(tree, parent);
}
Outcome<std::optional<NodeInfo>> Server::find_path(Tree tree, const std::string& path) {
  return impl_->disk->find_path(tree, path);
}
Outcome<std::vector<VersionInfo>> Server::versions(Id node) { return impl_->disk->versions(node); }
Outcome<std::string> Server::content(Id node, std::optional<Id> version) {
  return impl_->disk->content(node, version);
}
Outcome<std::vector<NodeInfo>> Server::trash(Tree tree) { return impl_->disk->trash(tree); }
Outcome<Id> Server::make_folder(Tree tree, std::optional<Id> parent, const std::string& name) {
  return impl_->disk->make_folder(tree, parent, name);
}
Outcome<FileWritten> Server::put_file(Tree tree, std::optional<Id> parent, const std::string& name,
                                      const std::string& content) {
  return impl_->disk->put_file(tree, parent, name, content);
}
Outcome<void> Server::rename_node(Id id, const std::string& name) {
  return impl_->disk->rename_node(id, name);
}
Outcome<void> Server::move_node(Id id, std::optional<Id> parent, const std::string& name) {
  return impl_->disk->move_node(id, parent, name);
}
Outcome<void> Server::delete_node(Id id) { return impl_->disk->delete_node(id); }

void Server::add_fault(FaultRule rule) { impl_->faults.add(std::move(rule)); }
void Server::clear_faults() { impl_->faults.clear(); }
std::int64_t Server::request_count(const std::string& route) const {
  return impl_->counters.count(route);
}
std::map<std::string, std::int64_t> Server::request_counts() const { return impl_->counters.all(); }
void Server::reset_counters() { impl_->counters.reset(); }

}  // namespace ostrel::devdisk
