// NetworkManager through its D-Bus API, spoken directly with GDBus: GIO is
// linked already through GTK, its synchronous calls take a time-out each and
// may be made from any thread without a main loop, and the dozen properties
// read here do not need a client library that mirrors all of NetworkManager's
// objects in the background.

#include <gio/gio.h>

#include <mutex>
#include <optional>
#include <utility>

#include "platform/linux/network_manager_service.hpp"

namespace kestrelvane::platform {
namespace {

// NM_NAME and NM_IFACE hold the same text in two roles: the bus name every request is addressed
// to, and the interface of the manager object at NM_PATH.
constexpr const char* NM_NAME = "org.freedesktop.NetworkManager";
constexpr const char* NM_PATH = "/org/freedesktop/NetworkManager";
constexpr const char* NM_SETTINGS_PATH = "/org/freedesktop/NetworkManager/Settings";
constexpr const char* NM_IFACE = "org.freedesktop.NetworkManager";
constexpr const char* NM_SETTINGS_IFACE = "org.freedesktop.NetworkManager.Settings";
constexpr const char* NM_CONNECTION_IFACE = "org.freedesktop.NetworkManager.Settings.Connection";
constexpr const char* NM_DEVICE_IFACE = "org.freedesktop.NetworkManager.Device";
constexpr const char* NM_WIRELESS_IFACE = "org.freedesktop.NetworkManager.Device.Wireless";
constexpr const char* NM_AP_IFACE = "org.freedesktop.NetworkManager.AccessPoint";
constexpr const char* NM_IP4_IFACE = "org.freedesktop.NetworkManager.IP4Config";
// Serves twice in a profile: as the value of the connection's `type`, and as the name of the
// settings section that holds the SSID.
constexpr const char* WIFI_TYPE = "802-11-wireless";

constexpr guint32 DEVICE_TYPE_WIFI = 2;
// From IP_CONFIG to ACTIVATED the device is on its network: a Wi-Fi device
// is associated with its access point, with or without an address yet.
constexpr guint32 DEVICE_STATE_IP_CONFIG = 70;
// The upper bound matters as much as the lower one: 110 (deactivating) and 120 (failed) lie above
// it and must not count as connected.
constexpr guint32 DEVICE_STATE_ACTIVATED = 100;

// Owns one reference to a variant. The constructor takes over the reference it is given without
// adding or sinking one, and the declared moves rule out copying, so each reference is dropped
// once.
struct VariantRef {
  GVariant* value = nullptr;
  VariantRef() = default;
  explicit VariantRef(GVariant* v) : value(v) {}
  VariantRef(VariantRef&& other) noexcept : value(std::exchange(other.value, nullptr)) {}
  // After the swap the old value sits in `other` and is released when that is destroyed, so
  // assigning over a held value leaks nothing.
  VariantRef& operator=(VariantRef&& other) noexcept {
    std::swap(value, other.value);
    return *this;
  }
  ~VariantRef() {
    if (value) g_variant_unref(value);
  }
  explicit operator bool() const { return value != nullptr; }
};

// A saved Wi-Fi connection: its object path, name and uuid.
struct SavedConnection {
  std::string path;
  std::string id;
  std::string uuid;
};

// Receives the GError of one call through `&error.error`. GLib expects that pointer to be null on
// entry, so each call needs an ErrorRef of its own.
struct ErrorRef {
  GError* error = nullptr;
  ~ErrorRef() {
    if (error) g_error_free(error);
  }
  std::string message() const { return error ? error->message : "unknown error"; }
};

// The reply of one call, or the error it ended with.
struct Reply {
  VariantRef value;
  bool reached = true;  // false: the bus or the service was not there to answer
  std::string error;
};

// Tells a service that is gone or silent from one that answered with a refusal. A time-out counts
// as gone; an access-denied error is not listed, so activate_wifi_profile reports it as started
// but not accepted.
bool unreachable(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_DISCONNECTED) ||
         g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
         g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
}

// The settings of the controller's access point: a WPA personal Wi-Fi
// connection named `ssid`, joined only when asked and only for this user.
// `uuid` is the saved connection's own when it replaces one. A floating
// reference.
GVariant* wifi_profile_settings(std::string_view ssid, std::string_view pass_phrase, const std::string& uuid) {
  GVariantBuilder settings;
  g_variant_builder_init(&settings, G_VARIANT_TYPE("a{sa{sv}}"));

  // A string_view need not end in a zero byte, which g_variant_new_string requires, hence the copy
  // here and the one of the pass phrase below.
  const std::string name(ssid);
  const std::string owner = std::string("user:") + g_get_user_name();
  const char* permissions[] = {owner.c_str(), nullptr};
  GVariantBuilder connection;
  g_variant_builder_init(&connection, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&connection, "{sv}", "id", g_variant_new_string(name.c_str()));
  if (!uuid.empty()) g_variant_builder_add(&connection, "{sv}", "uuid", g_variant_new_string(uuid.c_str()));
  g_variant_builder_add(&connection, "{sv}", "type", g_variant_new_string(WIFI_TYPE));
  g_variant_builder_add(&connection, "{sv}", "autoconnect", g_variant_new_boolean(FALSE));
  g_variant_builder_add(&connection, "{sv}", "permissions", g_variant_new_strv(permissions, -1));
  // Passing the child builder by pointer ends and consumes it, so it needs no end or clear of its
  // own. The same holds for the three sections below.
  g_variant_builder_add(&settings, "{sa{sv}}", "connection", &connection);

  GVariantBuilder wireless;
  g_variant_builder_init(&wireless, G_VARIANT_TYPE("a{sv}"));
  // NetworkManager takes an SSID as raw bytes, not as a string: "cafe" is sent as four bytes with
  // no terminator.
  g_variant_builder_add(&wireless, "{sv}", "ssid",
                        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, ssid.data(), ssid.size(), 1));
  g_variant_builder_add(&wireless, "{sv}", "mode", g_variant_new_string("infrastructure"));
  g_variant_builder_add(&settings, "{sa{sv}}", WIFI_TYPE, &wireless);

  // psk-flags 0: NetworkManager keeps the pass phrase itself, readable by
  // the system only; no file of this program ever holds it.
  const std::string psk(pass_phrase);
  GVariantBuilder security;
  g_variant_builder_init(&security, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&security, "{sv}", "key-mgmt", g_variant_new_string("wpa-psk"));
  g_variant_builder_add(&security, "{sv}", "psk", g_variant_new_string(psk.c_str()));
  g_variant_builder_add(&security, "{sv}", "psk-flags", g_variant_new_uint32(0));
  g_variant_builder_add(&settings, "{sa{sv}}", "802-11-wireless-security", &security);

  GVariantBuilder ipv4;
  g_variant_builder_init(&ipv4, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&ipv4, "{sv}", "method", g_variant_new_string("auto"));
  g_variant_builder_add(&settings, "{sa{sv}}", "ipv4", &ipv4);
  return g_variant_builder_end(&settings);
}

// Each public call starts with present(), which hands it a bus reference of its own, asks
// NetworkManager afresh and drops that reference at the end. Nothing read is kept between calls;
// the one lasting state is the connection in `bus_`. Requests run outside the mutex, so a slow one
// does not hold up calls from other threads.
class NetworkManagerService final : public NetworkService {
 public:
  explicit NetworkManagerService(std::string address) : address_(std::move(address)) {}
  ~NetworkManagerService() override {
    if (bus_) g_object_unref(bus_);
  }

  NetworkFacts read_facts() override {
    NetworkFacts facts;
    GDBusConnection* bus = present();
    if (!bus) return facts;
    for (const std::string& device : devices(bus)) {
      // A device that disappears after it was listed yields nothing and is left out; the remaining
      // ones are still reported.
      if (auto interface = read_interface(bus, device)) facts.interfaces.push_back(std::move(*interface));
    }
    for (SavedConnection& saved : wifi_connections(bus)) facts.saved_wifi_profiles.push_back(std::move(saved.id));
    g_object_unref(bus);
    return facts;
  }

  // Gives the same names as read_facts, but without the requests for each device.
  std::vector<std::string> read_saved_wifi_profiles() override {
    std::vector<std::string> names;
    GDBusConnection* bus = present();
    if (!bus) return names;
    for (SavedConnection& saved : wifi_connections(bus)) names.push_back(std::move(saved.id));
    g_object_unref(bus);
    return names;
  }

  // Saving again replaces the connection already saved under that name
  // rather than adding another of the same name: a join by name would
  // otherwise find whichever came first, perhaps with an older pass phrase.
  bool save_wifi_profile(std::string_view ssid, std::string_view pass_phrase) override {
    GDBusConnection* bus = present();
    if (!bus) return false;
    std::optional<SavedConnection> saved;
    for (SavedConnection& connection : wifi_connections(bus)) {
      // Matches the connection's name, not the SSID in its wireless section; wifi_profile_settings
      // writes the same text to both. The first match in listed order wins, as in
      // activate_wifi_profile, so saving and joining pick the same connection.
      if (connection.id == ssid) {
        saved = std::move(connection);
        break;
      }
    }
    Reply reply;
    if (saved) {
      // The connection keeps its identity: the same uuid, updated in place.
      reply = call(bus, saved->path, NM_CONNECTION_IFACE, "Update",
                   g_variant_new("(@a{sa{sv}})", wifi_profile_settings(ssid, pass_phrase, saved->uuid)),
                   G_VARIANT_TYPE_UNIT);
    } else {
      reply = call(bus, NM_SETTINGS_PATH, NM_SETTINGS_IFACE, "AddConnection",
                   g_variant_new("(@a{sa{sv}})", wifi_profile_settings(ssid, pass_phrase, {})), G_VARIANT_TYPE("(o)"));
    }
    g_object_unref(bus);
    // Update returns no values, yet its reply is an empty tuple and not null, so a set value means
    // success for both methods.
    return static_cast<bool>(reply.value);
  }

  // The result has three cases. With `started` false NetworkManager could not be reached and
  // `error` says why; with only `started` true the request was refused or the name is not saved;
  // with `accepted` true as well it took the request, which does not yet mean that the network is
  // joined.
  WifiActivation activate_wifi_profile(std::string_view name) override {
    WifiActivation activation;
    GDBusConnection* bus = present(&activation.error);
    if (!bus) return activation;
    activation.started = true;

    std::string connection;
    for (const SavedConnection& saved : wifi_connections(bus)) {
      if (saved.id == name) {
        connection = saved.path;
        break;
      }
    }
    // "/" is how NetworkManager's API writes "no object": if no Wi-Fi device is found, the choice
    // of device is left to the service. The last argument of ActivateConnection uses it likewise,
    // naming no particular access point.
    std::string device = "/";
    for (const std::string& path : devices(bus)) {
      VariantRef type = property(bus, path, NM_DEVICE_IFACE, "DeviceType");
      // property() does not check the type of what it returns, and g_variant_get_uint32 may only
      // be used on a uint32.
      if (type && g_variant_is_of_type(type.value, G_VARIANT_TYPE_UINT32) &&
          g_variant_get_uint32(type.value) == DEVICE_TYPE_WIFI) {
        device = path;
        break;
      }
    }
    // No such saved connection: refused, as the service would refuse it.
    if (!connection.empty()) {
      Reply reply = call(bus, NM_PATH, NM_IFACE, "ActivateConnection",
                         g_variant_new("(ooo)", connection.c_str(), device.c_str(), "/"), G_VARIANT_TYPE("(o)"));
      // The service can quit or stop answering after present() saw it. That takes back the
      // `started` set above, so the caller sees an absent service and not a refusal.
      if (!reply.reached) {
        activation.started = false;
        activation.error = reply.error;
      }
      activation.accepted = static_cast<bool>(reply.value);
    }
    g_object_unref(bus);
    return activation;
  }

 private:
  // The bus when NetworkManager is on it (a new reference), else nullptr
  // with `why` filled. Asking the bus whether the name has an owner starts
  // nothing and answers at once when the service is not there.
  GDBusConnection* present(std::string* why = nullptr) {
    GDBusConnection* bus = connection(why);
    if (!bus) return nullptr;
    ErrorRef error;
    VariantRef owned(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", NM_NAME),
                                                 G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, call_limit(), nullptr,
                                                 &error.error));
    // Stays FALSE when the request itself fails, so both failures share the branch below. `owned`
    // then tells them apart: set, the bus answered that nobody owns the name; empty, the bus did
    // not answer properly and the error's text is passed on.
    gboolean has_owner = FALSE;
    if (owned) g_variant_get(owned.value, "(b)", &has_owner);
    if (!has_owner) {
      if (why) *why = owned ? "NetworkManager is not running" : error.message();
      g_object_unref(bus);
      return nullptr;
    }
    return bus;
  }

  // One connection per service, opened when first needed and again after
  // the bus went away.
  GDBusConnection* connection(std::string* why) {
    // Held while connecting too, so two threads making the first call end up sharing one
    // connection, the second waiting for the first to open it.
    std::lock_guard lock(mutex_);
    // GIO does not reopen a closed connection, so it has to be replaced. Calls still using the old
    // one hold their own references and fail by themselves.
    if (bus_ && g_dbus_connection_is_closed(bus_)) {
      g_object_unref(bus_);
      bus_ = nullptr;
    }
    if (!bus_) {
      ErrorRef error;
      // MESSAGE_BUS_CONNECTION makes GIO send the Hello message that a bus demands before any
      // other. Opening by address gives a connection private to this service, not the one GLib
      // shares within the process.
      bus_ = g_dbus_connection_new_for_address_sync(
          address_.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error.error);
      if (!bus_) {
        if (why) *why = error.message();
        return nullptr;
      }
      // With exit-on-close set, GIO would end the whole process when the bus goes away; here that
      // only means opening a new connection on the next call.
      g_dbus_connection_set_exit_on_close(bus_, FALSE);
    }
    // The caller's reference is taken under the lock, so another thread replacing `bus_` cannot
    // free the connection while it is in use.
    return G_DBUS_CONNECTION(g_object_ref(bus_));
  }

  static int call_limit() { return static_cast<int>(NETWORK_MANAGER_REQUEST_LIMIT.count()); }

  // Consumes `parameters` if they are floating. A reply that does not match `reply_type` becomes
  // an error, so callers may take its first child unchecked. NO_AUTO_START keeps a request from
  // launching NetworkManager if it quit after present().
  static Reply call(GDBusConnection* bus, const std::string& path, const char* interface, const char* method,
                    GVariant* parameters, const GVariantType* reply_type) {
    ErrorRef error;
    Reply reply;
    reply.value = VariantRef(g_dbus_connection_call_sync(bus, NM_NAME, path.c_str(), interface, method, parameters,
                                                         reply_type, G_DBUS_CALL_FLAGS_NO_AUTO_START, call_limit(),
                                                         nullptr, &error.error));
    if (!reply.value) {
      reply.reached = !unreachable(error.error);
      reply.error = error.message();
    }
    return reply;
  }

  // One property's value, or nothing.
  static VariantRef property(GDBusConnection* bus, const std::string& path, const char* interface, const char* name) {
    Reply reply = call(bus, path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, name),
                       G_VARIANT_TYPE("(v)"));
    if (!reply.value) return {};
    GVariant* value = nullptr;
    // Unpacking "v" yields a new reference to the inner value, which the returned VariantRef takes
    // over.
    g_variant_get(reply.value.value, "(v)", &value);
    return VariantRef(value);
  }

  // A missing value or one of another type gives an empty list. "&o" only borrows each path from
  // the variant, and emplace_back copies it, so the result outlives the reply.
  static std::vector<std::string> object_paths(const VariantRef& value) {
    std::vector<std::string> paths;
    if (!value || !g_variant_is_of_type(value.value, G_VARIANT_TYPE("ao"))) return paths;
    GVariantIter iter;
    g_variant_iter_init(&iter, value.value);
    const char* path = nullptr;
    while (g_variant_iter_next(&iter, "&o", &path)) paths.emplace_back(path);
    return paths;
  }

  static std::vector<std::string> devices(GDBusConnection* bus) {
    Reply reply = call(bus, NM_PATH, NM_IFACE, "GetDevices", nullptr, G_VARIANT_TYPE("(ao)"));
    if (!reply.value) return {};
    return object_paths(VariantRef(g_variant_get_child_value(reply.value.value, 0)));
  }

  // One GetAll serves the three device properties, and the follow-up requests are made only for a
  // connected device. A disconnected one thus costs one request, a connected Wi-Fi device up to
  // four: GetAll, ActiveAccessPoint, Ssid and AddressData.
  static std::optional<NetworkInterfaceFacts> read_interface(GDBusConnection* bus, const std::string& device) {
    Reply all = call(bus, device, "org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", NM_DEVICE_IFACE),
                     G_VARIANT_TYPE("(a{sv})"));
    if (!all.value) return std::nullopt;
    VariantRef props(g_variant_get_child_value(all.value.value, 0));
    guint32 type = 0;
    guint32 state = 0;
    const char* ip4_config = nullptr;
    // A lookup leaves its variable untouched if the key is missing or has another type, so the
    // zeros and null above then read as not Wi-Fi, not connected and without IPv4.
    g_variant_lookup(props.value, "DeviceType", "u", &type);
    g_variant_lookup(props.value, "State", "u", &state);
    // Borrowed from `props`, which must stay alive until the path is used for AddressData below.
    g_variant_lookup(props.value, "Ip4Config", "&o", &ip4_config);

    NetworkInterfaceFacts facts;
    facts.wifi = type == DEVICE_TYPE_WIFI;
    facts.connected = state >= DEVICE_STATE_IP_CONFIG && state <= DEVICE_STATE_ACTIVATED;
    if (facts.wifi && facts.connected) {
      VariantRef ap = property(bus, device, NM_WIRELESS_IFACE, "ActiveAccessPoint");
      if (ap && g_variant_is_of_type(ap.value, G_VARIANT_TYPE_OBJECT_PATH)) {
        const std::string ap_path = g_variant_get_string(ap.value, nullptr);
        VariantRef ssid = ap_path == "/" ? VariantRef() : property(bus, ap_path, NM_AP_IFACE, "Ssid");
        if (ssid && g_variant_is_of_type(ssid.value, G_VARIANT_TYPE_BYTESTRING)) {
          gsize size = 0;
          const auto* bytes = static_cast<const char*>(g_variant_get_fixed_array(ssid.value, &size, 1));
          // The bytes belong to `ssid`, so they are copied, by length since they have no
          // terminator. An empty SSID leaves the field as it was.
          if (size > 0) facts.ssid = std::string(bytes, size);
        }
      }
    }
    if (facts.connected && ip4_config && std::string_view(ip4_config) != "/") {
      VariantRef data = property(bus, ip4_config, NM_IP4_IFACE, "AddressData");
      if (data && g_variant_is_of_type(data.value, G_VARIANT_TYPE("aa{sv}"))) {
        GVariantIter iter;
        g_variant_iter_init(&iter, data.value);
        GVariant* entry = nullptr;
        // Each step returns a new reference, dropped at the end of the loop body; the address is
        // copied before that, as it points into the entry.
        while ((entry = g_variant_iter_next_value(&iter))) {
          const char* address = nullptr;
          if (g_variant_lookup(entry, "address", "&s", &address)) facts.ipv4_addresses.emplace_back(address);
          g_variant_unref(entry);
        }
      }
    }
    return facts;
  }

  // The saved Wi-Fi connections, in the listed order.
  static std::vector<SavedConnection> wifi_connections(GDBusConnection* bus) {
    std::vector<SavedConnection> found;
    // The type is known only from a connection's settings, so every saved one is asked: five
    // saved, two of them Wi-Fi, take six requests and give two entries.
    Reply list = call(bus, NM_SETTINGS_PATH, NM_SETTINGS_IFACE, "ListConnections", nullptr, G_VARIANT_TYPE("(ao)"));
    if (!list.value) return found;
    for (const std::string& path : object_paths(VariantRef(g_variant_get_child_value(list.value.value, 0)))) {
      Reply settings = call(bus, path, NM_CONNECTION_IFACE, "GetSettings", nullptr, G_VARIANT_TYPE("(a{sa{sv}})"));
      if (!settings.value) continue;
      VariantRef all(g_variant_get_child_value(settings.value.value, 0));
      VariantRef connection(g_variant_lookup_value(all.value, "connection", G_VARIANT_TYPE("a{sv}")));
      if (!connection) continue;
      const char* type = nullptr;
      const char* id = nullptr;
      const char* uuid = nullptr;
      // A connection without a name is skipped, as nothing could find it by name; one without a
      // uuid is kept with an empty one.
      if (g_variant_lookup(connection.value, "type", "&s", &type) && std::string_view(type) == WIFI_TYPE &&
          g_variant_lookup(connection.value, "id", "&s", &id)) {
        g_variant_lookup(connection.value, "uuid", "&s", &uuid);
        found.push_back({path, id, uuid ? uuid : ""});
      }
    }
    return found;
  }

  const std::string address_;
  // Guards `bus_` alone; `address_` is const and needs no lock.
  std::mutex mutex_;
  GDBusConnection* bus_ = nullptr;
};

}  // namespace

std::shared_ptr<NetworkService> make_network_manager_service(std::string bus_address) {
  return std::make_shared<NetworkManagerService>(std::move(bus_address));
}

}  // namespace kestrelvane::platform
