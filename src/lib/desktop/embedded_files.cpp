/*
 * Serves the UI's files from a GResource built into the program. find_ui_file maps a request path
 * under kUiResourcePath and rejects any path that could step outside it. It pairs the found bytes
 * with a MIME type picked from the file extension. embedded_resource registers the resource once,
 * on first use.
 */
#include "lib/desktop/embedded_files.h"

#include <array>
#include <utility>

extern "C" {
#include "generated_resource.h"  // ostrel_embedded_get_resource, made at build time
}

namespace ostrel::lib::desktop {
namespace {

constexpr std::string_view kUiResourcePath = "/ru/ostrel/desktop/ui";

bool has_dot_segment(std::string_view path) {
  size_t start = 0;
  // The test is <= so the segment after the last slash is still checked: "/a/.." yields "", "a",
  // "..", so the result is true.
  while (start <= path.size()) {
    // find returns npos when no slash is left, and min clamps that to the end.
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string_view segment = path.substr(start, end - start);
    if (segment == "." || segment == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::string content_type_for(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  for (const auto& [extension, type] : kTypes) {
    // Matching is case-sensitive, so "A.PNG" falls through to octet-stream.
    if (name.ends_with(extension)) return std::string(type);
  }
  return "application/octet-stream";
}

GResource* embedded_resource() {
  // A function-local static, so registration runs once even when several threads call this.
  static GResource* const resource = [] {
    ostrel_embedded_register_resource();
    return ostrel_embedded_get_resource();
  }();
  return resource;
}

std::optional<UiFile> find_ui_file(std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  // An embedded NUL would cut c_str short, and a trailing slash names a folder, never a file.
  if (!path.starts_with('/') || path.ends_with('/') || has_dot_segment(path) ||
      path.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string resource_path = std::string(kUiResourcePath) + std::string(path);
  BytesPtr bytes(g_resource_lookup_data(embedded_resource(), resource_path.c_str(),
                                        G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
  // A missing resource comes back null, and errors are not collected.
  if (!bytes) return std::nullopt;
  return UiFile{std::move(bytes), content_type_for(path)};
}

}  // namespace ostrel::lib::desktop
