// A desktop notification server for the tests: owns org.freedesktop.Notifications on the
// session bus, writes every notification it receives as one JSON line to the file given as
// its argument, and clicks one on request (ru.ostrel.test.Notifications.Click(id, action)
// emits ActionInvoked the way a desktop does when the user clicks it). Prints "ready" once
// the name is its own; ends on SIGTERM or SIGINT.
#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

namespace {

// Both interfaces are registered at this path, and ActionInvoked is emitted from it.
constexpr const char* kPath = "/org/freedesktop/Notifications";
// main parses this introspection data and registers every interface with the same vtable, so
// on_call tells the calls apart by method name.
constexpr const char* kInterfaces = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg direction="in" type="s" name="app_name"/>
      <arg direction="in" type="u" name="replaces_id"/>
      <arg direction="in" type="s" name="app_icon"/>
      <arg direction="in" type="s" name="summary"/>
      <arg direction="in" type="s" name="body"/>
      <arg direction="in" type="as" name="actions"/>
      <arg direction="in" type="a{sv}" name="hints"/>
      <arg direction="in" type="i" name="expire_timeout"/>
      <arg direction="out" type="u" name="id"/>
    </method>
    <method name="CloseNotification"><arg direction="in" type="u" name="id"/></method>
    <method name="GetCapabilities"><arg direction="out" type="as" name="capabilities"/></method>
    <method name="GetServerInformation">
      <arg direction="out" type="s" name="name"/>
      <arg direction="out" type="s" name="vendor"/>
      <arg direction="out" type="s" name="version"/>
      <arg direction="out" type="s" name="spec_version"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
  <interface name="ru.ostrel.test.Notifications">
    <method name="Click">
      <arg direction="in" type="u" name="id"/>
      <arg direction="in" type="s" name="action"/>
    </method>
  </interface>
</node>)";

// One Server is shared with every callback through user_data. last_id numbers new notifications.
// owned tells a name lost after owning it from one never obtained.
struct Server {
  std::string record_path;
  guint32 last_id = 0;
  GMainLoop* loop = nullptr;
  bool owned = false;
};

void record(const Server& server, const nlohmann::json& line) {
  // The file is opened in append mode and closed at the end of each call. Because of that, a line
  // is complete on disk before handle_notify replies.
  std::ofstream out(server.record_path, std::ios::app);
  out << line.dump() << '\n';
}

void handle_notify(Server& server, GVariant* parameters, GDBusMethodInvocation* invocation) {
  const gchar* app_name = nullptr;
  guint32 replaces_id = 0;
  const gchar* icon = nullptr;
  const gchar* summary = nullptr;
  const gchar* body = nullptr;
  GVariantIter* actions = nullptr;
  GVariant* hints = nullptr;
  gint32 timeout = 0;
  // The "&s" strings are borrowed from parameters and stay valid while it lives. "as" yields a new
  // iterator, and "@a{sv}" yields a new reference. Both are released below.
  g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app_name, &replaces_id, &icon, &summary, &body,
                &actions, &hints, &timeout);
  nlohmann::json line{{"app_name", app_name}, {"replaces_id", replaces_id},
                      {"icon", icon},         {"summary", summary},
                      {"body", body},         {"actions", nlohmann::json::array()}};
  const gchar* action = nullptr;
  while (g_variant_iter_next(actions, "&s", &action)) line["actions"].push_back(action);
  g_variant_iter_free(actions);
  const gchar* entry = nullptr;
  // desktop_entry is added only when the hint is present with a string value.
  if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) line["desktop_entry"] = entry;
  g_variant_unref(hints);
  // A nonzero replaces_id is reused as the id. Otherwise the counter supplies the next id: two new
  // notifications get 1 and 2, while one replacing 7 gets 7 and leaves the counter alone.
  const guint32 id = replaces_id != 0 ? replaces_id : ++server.last_id;
  line["id"] = id;
  record(server, line);
  // The reply comes after the line is recorded, so a test that sees Notify return will find the
  // line.
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
}

// The function is noexcept because GLib calls it from C, where exceptions cannot pass. The
// standard methods are matched by name alone, while Click also checks its interface.
void on_call(GDBusConnection* connection, const gchar*, const gchar*, const gchar* interface,
             const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
             gpointer data) noexcept {
  auto& server = *static_cast<Server*>(data);
  const std::string name = method;
  if (name == "Notify") {
    handle_notify(server, parameters, invocation);
  } else if (name == "CloseNotification") {
    // Closing is acknowledged only. Nothing is recorded, and no NotificationClosed signal is sent.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (name == "GetCapabilities") {
    // The ^as format takes a NULL-terminated array of strings.
    const gchar* capabilities[] = {"actions", "body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(ssss)", "ostrel-test", "ostrel", "1", "1.2"));
  } else if (std::string(interface) == "ru.ostrel.test.Notifications" && name == "Click") {
    guint32 id = 0;
    const gchar* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    // A null destination broadcasts the signal. It carries the standard interface name, so
    // listeners take it for a user's click. The id and action are not checked against recorded
    // notifications.
    g_dbus_connection_emit_signal(connection, nullptr, kPath, "org.freedesktop.Notifications",
                                  "ActionInvoked", g_variant_new("(us)", id, action), nullptr);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "no such method");
  }
}

// Only method calls are handled. There is no property getter or setter.
const GDBusInterfaceVTable kVTable = {on_call, nullptr, nullptr, {}};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s RECORD-FILE\n", argv[0]);
    return 2;
  }
  Server server{argv[1]};
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  // The node is parsed only if the bus connected. If either step fails, node stays null and error
  // holds the message.
  GDBusNodeInfo* node = bus ? g_dbus_node_info_new_for_xml(kInterfaces, &error) : nullptr;
  if (node == nullptr) {
    std::fprintf(stderr, "%s\n", error->message);
    return 1;
  }
  for (GDBusInterfaceInfo** interface = node->interfaces; *interface != nullptr; ++interface) {
    g_dbus_connection_register_object(bus, kPath, *interface, &kVTable, &server, nullptr, nullptr);
  }
  server.loop = g_main_loop_new(nullptr, FALSE);
  // With no flags, an existing owner of the name is not replaced. The callbacks run inside the
  // main loop, so "ready" is printed only after g_main_loop_run starts.
  g_bus_own_name_on_connection(
      bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, gpointer data) noexcept {
        static_cast<Server*>(data)->owned = true;
        std::printf("ready\n");
        std::fflush(stdout);
      },
      +[](GDBusConnection*, const gchar* name, gpointer data) noexcept {
        auto& server = *static_cast<Server*>(data);
        // Losing the name without ever owning it means it could not be obtained. Either way the
        // loop ends.
        if (!server.owned) std::fprintf(stderr, "could not own %s\n", name);
        g_main_loop_quit(server.loop);
      },
      &server, nullptr);
  // Both signal handlers return G_SOURCE_REMOVE, so the first signal quits the loop.
  for (const int signal : {SIGINT, SIGTERM}) {
    g_unix_signal_add(
        signal,
        +[](gpointer loop) noexcept -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        server.loop);
  }
  // The loop runs until the name is lost or SIGINT or SIGTERM arrives.
  g_main_loop_run(server.loop);
  g_main_loop_unref(server.loop);
  g_dbus_node_info_unref(node);
  g_object_unref(bus);
  return 0;
}
