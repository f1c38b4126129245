/*
 * Tracks two conditions, a metered network and running on battery, in one heap-held Watch whose
 * address is the user data of every GLib callback. The constructor connects to the default network
 * monitor's metered notification, takes a first reading, then asks for a UPower proxy on the
 * system bus without waiting. When that proxy arrives, its property and name-owner signals feed
 * the same read(). read() rebuilds both facts and calls the owner's callback only when they differ
 * from the stored ones. The destructor cancels the proxy request and disconnects the handlers
 * before the Watch is freed.
 */
#include "platform/network_conditions.h"

#include <gio/gio.h>

#include "platform/glib_ptr.h"

namespace ostrel::platform {
namespace {

constexpr const char* kUpowerName = "org.freedesktop.UPower";
constexpr const char* kUpowerPath = "/org/freedesktop/UPower";

// A missing proxy, a missing cached OnBattery, or a value that is not boolean all count as not on
// battery.
bool cached_on_battery(GDBusProxy* proxy) {
  if (proxy == nullptr) return false;
  CHandle<GVariant, g_variant_unref> value(g_dbus_proxy_get_cached_property(proxy, "OnBattery"));
  return value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) &&
         g_variant_get_boolean(value.get());
}

}  // namespace

struct NetworkConditionsWatch::Watch {
  Changed changed;
  NetworkConditions now;
  GNetworkMonitor* monitor = nullptr;  // the process's, never ours to free
  gulong metered_handler = 0;
  GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
  GObjectPtr<GDBusProxy> upower;

  void read() {
    NetworkConditions read;
    read.metered = monitor != nullptr && g_network_monitor_get_network_metered(monitor);
    read.on_battery = cached_on_battery(upower.get());
    // Unchanged readings are dropped, so a signal that changes nothing never reaches the callback.
    if (read == now) return;
    now = read;
    if (changed) changed(now);
  }

  static void on_metered(GObject*, GParamSpec*, gpointer self) noexcept {
    static_cast<Watch*>(self)->read();
  }

  // Both a property change and UPower coming or going (its name's owner) are read again.
  static void on_upower_changed(gpointer self) noexcept { static_cast<Watch*>(self)->read(); }

  static void on_upower_ready(GObject*, GAsyncResult* result, gpointer self) noexcept {
    GErrorOut error;
    GDBusProxy* proxy = g_dbus_proxy_new_for_bus_finish(result, error.out());
    // Cancelled: the watch is gone. Any other failure: no system bus, so never on battery.
    if (proxy == nullptr) return;
    auto* watch = static_cast<Watch*>(self);
    // The watch takes over the proxy's reference; the destructor uses it to find and disconnect
    // this watch's handlers.
    watch->upower.reset(proxy);
    g_signal_connect_swapped(proxy, "g-properties-changed", G_CALLBACK(on_upower_changed), watch);
    g_signal_connect_swapped(proxy, "notify::g-name-owner", G_CALLBACK(on_upower_changed), watch);
    watch->read();
  }
};

NetworkConditionsWatch::NetworkConditionsWatch(Changed changed)
    : watch_(std::make_unique<Watch>()) {
  watch_->monitor = g_network_monitor_get_default();
  if (watch_->monitor != nullptr) {
    watch_->metered_handler = g_signal_connect(watch_->monitor, "notify::network-metered",
                                               G_CALLBACK(Watch::on_metered), watch_.get());
  }
  watch_->read();
  // Set after the first reading, which the owner takes from current().
  watch_->changed = std::move(changed);
  g_dbus_proxy_new_for_bus(G_BUS_TYPE_SYSTEM, G_DBUS_PROXY_FLAGS_GET_INVALIDATED_PROPERTIES,
                           nullptr, kUpowerName, kUpowerPath, kUpowerName,
                           watch_->cancellable.get(), Watch::on_upower_ready, watch_.get());
}

NetworkConditionsWatch::~NetworkConditionsWatch() {
  // Cancelling first makes a still-pending proxy request finish with no proxy, so on_upower_ready
  // returns before touching the freed Watch.
  g_cancellable_cancel(watch_->cancellable.get());
  if (watch_->metered_handler != 0) {
    g_signal_handler_disconnect(watch_->monitor, watch_->metered_handler);
  }
  if (watch_->upower) g_signal_handlers_disconnect_by_data(watch_->upower.get(), watch_.get());
}

NetworkConditions NetworkConditionsWatch::current() const { return watch_->now; }

}  // namespace ostrel::platform
