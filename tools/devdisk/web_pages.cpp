// Minimal Russian HTML pages: "login" (sign in or create an account), "vault"
// (switch the Safe on), "files" and "files/{id}" (list a folder). A browser session
// is a random cookie (HttpOnly, SameSite=Strict, so other sites cannot post forms
// with it); every text from users goes through html_escape.
#include <fmt/format.h>

#include "devdisk/crypto.h"
#include "devdisk/http_util.h"
#include "devdisk/server_impl.h"

namespace ostrel::devdisk {
namespace {

// The name of the cookie that holds the raw session token. Only its hash is kept in sessions.
constexpr const char* kCookie = "devdisk_session";
// The limit is also written out in the vault error text, so the two must change together.
constexpr std::size_t kMinPhraseLength = 8;

// Only the title is escaped here. body and nav are inserted as they are, so callers must escape
// any user text inside body.
std::string page(const std::string& title, const std::string& body, bool signed_in) {
  std::string nav = signed_in ? "<nav><a href=\"/files\">Файлы</a> · <a href=\"/vault\">Сейф</a> · "
                                "<form method=\"post\" action=\"/logout\" style=\"display:inline\">"
                                "<button>Выйти</button></form></nav>"
                              : "<nav><a href=\"/login\">Вход</a></nav>";
  // Doubled braces are literal CSS braces for fmt, and {0} puts the title into both <title> and
  // <h1>.
  return fmt::format(
      "<!doctype html><html lang=\"ru\"><head><meta charset=\"utf-8\"><title>{0}</title>"
      "<style>body{{font-family:sans-serif;max-width:52rem;margin:2rem auto;padding:0 1rem}}"
      "table{{border-collapse:collapse}}td,th{{padding:.2rem .8rem;text-align:left}}"
      "label{{display:block;margin:.4rem 0}}.error{{color:#b00}}code{{font-size:1.3rem}}</style>"
      "</head><body>{1}<h1>{0}</h1>{2}</body></html>",
      html_escape(title), nav, body);
}

void reply_page(httplib::Response& res, const std::string& html, int status = 200) {
  res.status = status;
  res.set_content(html, "text/html; charset=utf-8");
}

// Splits the Cookie header on ';', strips leading spaces, and returns the value of the first pair
// named kCookie. For "a=1; devdisk_session=abc" it returns "abc". It returns an empty string when
// no pair matches.
std::string cookie_value(const httplib::Request& req) {
  std::string header = req.get_header_value("Cookie");
  std::string key = std::string(kCookie) + "=";
  std::size_t start = 0;
  while (start < header.size()) {
    std::size_t end = header.find(';', start);
    if (end == std::string::npos) end = header.size();
    std::string part = header.substr(start, end - start);
    part.erase(0, part.find_first_not_of(' '));
    if (part.rfind(key, 0) == 0) return part.substr(key.size());
    start = end + 1;
  }
  return {};
}

// Sessions are keyed by the hex SHA-256 of the token. An empty cookie returns at once, without
// taking the lock.
std::optional<Id> session_account(Server::Impl& impl, const httplib::Request& req) {
  std::string token = cookie_value(req);
  if (token.empty()) return std::nullopt;
  std::lock_guard lock(impl.sessions_mutex);
  auto it = impl.sessions.find(to_hex(sha256(token)));
  if (it == impl.sessions.end()) return std::nullopt;
  return it->second;
}

Outcome<void> start_session(Server::Impl& impl, httplib::Response& res, Id account) {
  // 32 random bytes give a 64-character hex token. If the random source fails, the error returns
  // before any session is stored or any cookie is set.
  std::string token = to_hex(TRY(random_bytes(32)));
  {
    std::lock_guard lock(impl.sessions_mutex);
    // The lock covers only the map write. The cookie header is set after the lock is released.
    impl.sessions[to_hex(sha256(token))] = account;
  }
  res.set_header("Set-Cookie",
                 fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", kCookie, token));
  return {};
}

// Both forms post to /login, and the hidden action field tells the handler which one was sent.
std::string login_form(const std::string& error) {
  std::string text;
  if (!error.empty()) text += "<p class=\"error\">" + html_escape(error) + "</p>";
  text +=
      "<h2>Вход</h2><form method=\"post\" action=\"/login\">"
      "<input type=\"hidden\" name=\"action\" value=\"signin\">"
      "<label>E-mail <input name=\"email\" type=\"email\" required></label>"
      "<label>Пароль <input name=\"password\" type=\"password\" required></label>"
      "<label>Код из приложения (если подключено) <input name=\"code\" "
      "inputmode=\"numeric\"></label><button>Войти</button></form>"
      "<h2>Создать аккаунт</h2><form method=\"post\" action=\"/login\">"
      "<input type=\"hidden\" name=\"action\" value=\"register\">"
      "<label>Имя <input name=\"name\" required></label>"
      "<label>E-mail <input name=\"email\" type=\"email\" required></label>"
      "<label>Пароль (не короче 8 символов) <input name=\"password\" type=\"password\" "
      "required></label><button>Создать</button></form>";
  return text;
}

// For example, 1023 gives "1023 Б", 1536 gives "1.5 КБ" and 3145728 gives "3.0 МБ".
std::string format_size(std::int64_t size) {
  if (size < 1024) return fmt::format("{} Б", size);
  if (size < 1024 * 1024) return fmt::format("{:.1f} КБ", size / 1024.0);
  return fmt::format("{:.1f} МБ", size / (1024.0 * 1024.0));
}

// Only folders get a link to their listing page, and only files show a size. An empty list still
// produces a table with one explanatory row.
std::string rows(const std::vector<NodeInfo>& nodes) {
  std::string text = "<table><tr><th>Имя</th><th>Размер</th><th>Изменён</th></tr>";
  for (const auto& node : nodes) {
    std::string name = html_escape(node.name);
    if (node.kind == "folder") name = fmt::format("<a href=\"/files/{}\">{}/</a>", node.id, name);
    text +=
        fmt::format("<tr><td>{}</td><td>{}</td><td>{}</td></tr>", name,
                    node.kind == "file" ? format_size(node.size) : "", iso_time(node.updated_at));
  }
  if (nodes.empty()) text += "<tr><td colspan=\"3\">Папка пуста</td></tr>";
  return text + "</table>";
}

// Turns a JSON array from list_folder into NodeInfo values. Only id, kind, name and size are read
// from each item.
std::vector<NodeInfo> items_of(const nlohmann::json& list) {
  std::vector<NodeInfo> nodes;
  for (const auto& item : list) {
    NodeInfo node;
    node.id = item["id"].get<Id>();
    node.kind = item["kind"].get<std::string>();
    node.name = item["name"].get<std::string>();
    node.size = item["size"].get<std::int64_t>();
    nodes.push_back(node);
  }
  return nodes;
}

void login_pages(Server::Impl& impl) {
  // The web pages have an empty route name and pass faulty as false, so they are never counted and
  // fault rules never apply to them.
  impl.add_route("GET", "/", "", false, [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/files", 303);
  });
  impl.add_route("GET", "/login", "", false, [](const httplib::Request&, httplib::Response& res) {
    reply_page(res, page("Диск: вход", login_form(""), false));
  });
  impl.add_route(
      "POST", "/login", "", false, [&impl](const httplib::Request& req, httplib::Response& res) {
        std::string email = req.get_param_value("email");
        std::string password = req.get_param_value("password");
        // Any action other than register or signin keeps this refusal.
        Outcome<Id> account = tl::unexpected(Refusal(400, "Неизвестное действие"));
        if (req.get_param_value("action") == "register") {
          account = impl.disk->create_account(email, password, req.get_param_value("name"));
        } else if (req.get_param_value("action") == "signin") {
          account = impl.disk->check_password(email, password, req.get_param_value("code"));
        }
        Outcome<void> session =
            account ? start_session(impl, res, *account) : tl::unexpected(account.error());
        if (!session) {
          reply_page(res, page("Диск: вход", login_form(session.error().detail), false), 400);
          return;
        }
        res.set_redirect("/files", 303);
      });
  impl.add_route("POST", "/logout", "", false,
                 [&impl](const httplib::Request& req, httplib::Response& res) {
                   std::string token = cookie_value(req);
                   std::lock_guard lock(impl.sessions_mutex);
                   // The erase succeeds whether or not the session exists, and Max-Age=0 tells the
                   // browser to drop its cookie.
                   impl.sessions.erase(to_hex(sha256(token)));
                   res.set_header("Set-Cookie", fmt::format("{}=; Path=/; Max-Age=0", kCookie));
                   res.set_redirect("/login", 303);
                 });
}

std::string vault_form(const std::string& error) {
  std::string text;
  if (!error.empty()) text += "<p class=\"error\">" + html_escape(error) + "</p>";
  return text +
         "<p>«Сейф» шифрует имена и содержимое файлов на вашем компьютере. Придумайте фразу: "
         "без неё и без ключа восстановления файлы не открыть.</p>"
         "<form method=\"post\" action=\"/vault\">"
         "<label>Фраза <input name=\"phrase\" type=\"password\" required></label>"
         "<label>Фраза ещё раз <input name=\"phrase2\" type=\"password\" required></label>"
         "<button>Включить «Сейф»</button></form>";
}

void vault_pages(Server::Impl& impl) {
  impl.add_route(
      "GET", "/vault", "", false, [&impl](const httplib::Request& req, httplib::Response& res) {
        auto account = session_account(impl, req);
        if (!account) return res.set_redirect("/login", 303);
        auto root = impl.disk->vault_root(*account);
        // A lookup error shows its text, an existing vault root shows that the Safe is on, and no
        // root shows the form.
        std::string body = !root ? "<p class=\"error\">" + html_escape(root.error().detail) + "</p>"
                           : *root ? "<p>«Сейф» включён.</p>"
                                   : vault_form("");
        reply_page(res, page("«Сейф»", body, true));
      });
  impl.add_route(
      "POST", "/vault", "", false, [&impl](const httplib::Request& req, httplib::Response& res) {
        auto account = session_account(impl, req);
        if (!account) return res.set_redirect("/login", 303);
        std::string phrase = req.get_param_value("phrase");
        // Every branch below assigns recovery, so this refusal is never shown.
        Outcome<std::string> recovery = tl::unexpected(Refusal(400, ""));
        if (phrase != req.get_param_value("phrase2")) {
          recovery = tl::unexpected(Refusal(400, "Фразы не совпадают"));
        } else if (phrase.size() < kMinPhraseLength) {
          recovery = tl::unexpected(Refusal(400, "Фраза должна быть не короче 8 символов"));
        } else {
          // On success the Outcome holds the recovery key, which is shown once on the page below.
          recovery = impl.disk->enable_vault(*account, phrase);
        }
        if (!recovery) {
          reply_page(res, page("«Сейф»", vault_form(recovery.error().detail), true), 400);
          return;
        }
        reply_page(res, page("«Сейф» включён",
                             "<p>Ключ восстановления — запишите его и храните отдельно. "
                             "Больше он показан не будет:</p><p><code>" +
                                 html_escape(*recovery) + "</code></p>",
                             true));
      });
}

void file_pages(Server::Impl& impl) {
  impl.add_route(
      "GET", "/files", "", false, [&impl](const httplib::Request& req, httplib::Response& res) {
        auto account = session_account(impl, req);
        if (!account) return res.set_redirect("/login", 303);
        Disk& disk = *impl.disk;
        // The top level of the account's personal tree, where nullopt stands for the root.
        auto mine = disk.children(Tree::personal(*account), std::nullopt);
        if (!mine)
          return reply_page(res, page("Ошибка", html_escape(mine.error().detail), true), 500);
        std::string body = rows(*mine);
        auto company = disk.account_company(*account);
        // A failed company lookup, or one that finds no company, leaves out that section without
        // any error. The vault check below works the same way.
        if (company && *company) {
          auto shared = disk.children(Tree::company(**company), std::nullopt);
          if (shared) body += "<h2>Файлы компании</h2>" + rows(*shared);
        }
        auto root = disk.vault_root(*account);
        if (root && *root) {
          body += fmt::format(
              "<h2><a href=\"/files/{}\">«Сейф»</a></h2>"
              "<p>Имена в «Сейфе» зашифрованы.</p>",
              **root);
        }
        reply_page(res, page("Мои файлы", body, true));
      });
  // The pattern also accepts negative ids. An id that parse_int64 cannot read becomes 0, and
  // list_folder decides what to do with it.
  impl.add_route("GET", R"(/files/(-?\d+))", "", false,
                 [&impl](const httplib::Request& req, httplib::Response& res) {
                   auto account = session_account(impl, req);
                   if (!account) return res.set_redirect("/login", 303);
                   auto id = parse_int64(req.matches[1].str());
                   // The signed-in account goes to list_folder along with the id. On failure, the
                   // refusal's own status becomes the page's HTTP status.
                   auto listing = impl.disk->list_folder(*account, id.value_or(0));
                   if (!listing) {
                     return reply_page(res,
                                       page("Папка не найдена",
                                            "<p>" + html_escape(listing.error().detail) +
                                                "</p><p><a href=\"/files\">К моим файлам</a></p>",
                                            true),
                                       listing.error().status);
                   }
                   std::string crumbs = "<p><a href=\"/files\">Мои файлы</a>";
                   // Each step of the listing's "path" becomes a link, which gives breadcrumbs
                   // from the personal root down to this folder.
                   for (const auto& step : items_of((*listing)["path"])) {
                     crumbs += fmt::format(" / <a href=\"/files/{}\">{}</a>", step.id,
                                           html_escape(step.name));
                   }
                   crumbs += "</p>";
                   reply_page(res, page((*listing)["name"].get<std::string>(),
                                        crumbs + rows(items_of((*listing)["items"])), true));
                 });
}

}  // namespace

// Only the web pages are registered here. Server::start registers them after the API and admin
// routes.
void register_web_pages(Server::Impl& impl) {
  login_pages(impl);
  vault_pages(impl);
  file_pages(impl);
}

}  // namespace ostrel::devdisk
