/*
 * Each helper opens its own connection to the Secret Service, does one task through libsecret or a
 * plain D-Bus call, and releases what it took before returning. Failures are folded into the
 * return value: false, an empty list or an empty string, with the error text dropped. No
 * connection is shared between calls, so a change to SECRET_SERVICE_BUS_NAME takes effect at the
 * next call. Searching and planting use one schema, while the lock helpers work on the collection
 * behind the default alias. Unlocking also needs a password file named in the environment.
 */
#include "platform/linux/testing/secret_service_test_support.hpp"

// The test helpers hand a password to the keyring daemon in a secret of the
// transfer session, which only libsecret's lower-level calls encode.
#define SECRET_API_SUBJECT_TO_CHANGE 1

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include <libsecret/secret.h>

#include "platform/linux/secret_service_credential_store.hpp"

namespace kestrelvane::platform::testing {

namespace {

// An exact match: "true" or "01" does not count as "1", and an unset variable matches nothing.
bool env_is(const char* name, const char* value) {
  const char* set = std::getenv(name);
  return set != nullptr && std::strcmp(set, value) == 0;
}

// Our schema as a separate program would declare it.
const SecretSchema* schema() {
  // Built on the first call and kept for the life of the process. With SECRET_SCHEMA_NONE a search
  // also matches the schema name, so items of other schemas with the same attributes are left out.
  static SecretSchema* const schema =
      secret_schema_new(SECRET_SERVICE_SCHEMA_NAME, SECRET_SCHEMA_NONE, SECRET_SERVICE_TARGET_ATTRIBUTE,
                        SECRET_SCHEMA_ATTRIBUTE_STRING, SECRET_SERVICE_USER_ATTRIBUTE, SECRET_SCHEMA_ATTRIBUTE_STRING,
                        nullptr);
  return schema;
}

// Opens a new proxy rather than taking libsecret's shared one, which would keep the bus name it
// was first made with. The transfer session is opened too, as unlock_default_collection encodes
// its password with it. The caller owns the reference; null means the service could not be opened.
SecretService* open_service() {
  GError* error = nullptr;
  SecretService* service =
      secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  g_clear_error(&error);
  return service;
}

}  // namespace

ScopedUnreachableSecretService::ScopedUnreachableSecretService() {
  // Copied into a string because setenv may invalidate the pointer getenv gave. An unset variable
  // leaves previous_ empty, which differs from one set to an empty string.
  if (const char* set = std::getenv("SECRET_SERVICE_BUS_NAME")) previous_ = set;
  ::setenv("SECRET_SERVICE_BUS_NAME", "org.kestrelvane.test.NoSecretService", 1);
}

// Puts back the value found at construction, so nested objects must end in reverse order.
ScopedUnreachableSecretService::~ScopedUnreachableSecretService() {
  if (previous_) {
    ::setenv("SECRET_SERVICE_BUS_NAME", previous_->c_str(), 1);
  } else {
    ::unsetenv("SECRET_SERVICE_BUS_NAME");
  }
}

bool secret_service_tests_enabled() {
  // Requiring the service also enables the tests, even without the sandbox mark.
  return env_is("KV_SECRET_SERVICE_SANDBOX", "1") || secret_service_required();
}

bool secret_service_required() { return env_is("KV_REQUIRE_SECRET_SERVICE", "1"); }

bool secret_service_reachable() {
  SecretService* service = open_service();
  if (!service) return false;
  g_object_unref(service);
  return true;
}

// An unreachable service and a failed search both give an empty list, just as no match does. A
// test that expects no items should check secret_service_reachable first.
std::vector<RawItem> raw_items(const std::string& target_name) {
  std::vector<RawItem> items;
  SecretService* service = open_service();
  if (!service) return items;

  // The user attribute is left out of the query, so items of every user under this target match.
  GHashTable* attributes = secret_attributes_build(schema(), SECRET_SERVICE_TARGET_ATTRIBUTE, target_name.c_str(), nullptr);
  GError* error = nullptr;
  // Without SECRET_SEARCH_ALL the search would stop at one item. The other flags ask for locked
  // items to be unlocked and for the secrets to be loaded along with them.
  GList* found = secret_service_search_sync(
      service, schema(), attributes,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      &error);
  g_clear_error(&error);
  for (GList* entry = found; entry != nullptr; entry = entry->next) {
    auto* item = static_cast<SecretItem*>(entry->data);
    RawItem raw;
    gchar* label = secret_item_get_label(item);
    raw.label = label ? label : "";
    g_free(label);
    raw.collection = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
    // An item's path is its collection's path plus one segment:
    // "/org/freedesktop/secrets/collection/demo/7" is cut at the last slash to
    // "/org/freedesktop/secrets/collection/demo".
    raw.collection = raw.collection.substr(0, raw.collection.rfind('/'));
    GHashTable* item_attributes = secret_item_get_attributes(item);
    GHashTableIter iter;
    gpointer key = nullptr;
    gpointer value = nullptr;
    g_hash_table_iter_init(&iter, item_attributes);
    while (g_hash_table_iter_next(&iter, &key, &value)) {
      raw.attributes[static_cast<const char*>(key)] = static_cast<const char*>(value);
    }
    g_hash_table_unref(item_attributes);
    // An item whose secret was not loaded, for instance because it stayed locked, is still listed,
    // with empty bytes. The copy goes by length, so zero bytes inside a secret survive.
    if (SecretValue* secret = secret_item_get_secret(item)) {
      gsize length = 0;
      const gchar* data = secret_value_get(secret, &length);
      raw.secret.assign(data, data + length);
      secret_value_unref(secret);
    }
    items.push_back(std::move(raw));
  }
  g_list_free_full(found, g_object_unref);
  g_hash_table_unref(attributes);
  g_object_unref(service);
  return items;
}

// The fixed user attribute is part of what identifies the item, so planting twice under one target
// replaces the first secret instead of adding a second item.
bool plant_raw_item(const std::string& target_name, const std::vector<std::uint8_t>& secret) {
  SecretService* service = open_service();
  if (!service) return false;
  GHashTable* attributes = secret_attributes_build(schema(), SECRET_SERVICE_TARGET_ATTRIBUTE, target_name.c_str(),
                                                   SECRET_SERVICE_USER_ATTRIBUTE, "another program", nullptr);
  SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                        static_cast<gssize>(secret.size()), "application/octet-stream");
  GError* error = nullptr;
  const gboolean stored = secret_service_store_sync(service, schema(), attributes, SECRET_COLLECTION_DEFAULT,
                                                    target_name.c_str(), value, nullptr, &error);
  g_clear_error(&error);
  secret_value_unref(value);
  g_hash_table_unref(attributes);
  g_object_unref(service);
  return stored;
}

std::string default_collection_path() {
  SecretService* service = open_service();
  if (!service) return {};
  std::string path;
  GError* error = nullptr;
  // Asks the service itself which collection the alias names. An alias with no collection behind
  // it comes back as "/", while an empty result means the question failed.
  GVariant* reply = g_dbus_proxy_call_sync(G_DBUS_PROXY(service), "ReadAlias", g_variant_new("(s)", "default"),
                                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  g_clear_error(&error);
  if (reply) {
    const gchar* object_path = nullptr;
    // "&o" lends a pointer into the reply, so the path is copied before the reply is released.
    g_variant_get(reply, "(&o)", &object_path);
    path = object_path;
    g_variant_unref(reply);
  }
  g_object_unref(service);
  return path;
}

namespace {

// Null when the lookup fails or the alias names no collection; otherwise the caller owns the
// reference.
SecretCollection* default_collection(SecretService* service) {
  GError* error = nullptr;
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  g_clear_error(&error);
  return collection;
}

}  // namespace

bool lock_default_collection() {
  SecretService* service = open_service();
  if (!service) return false;
  bool locked = false;
  if (SecretCollection* collection = default_collection(service)) {
    // A list of one element on the stack, which needs no freeing. The lock call returns how many
    // objects it locked, hence the comparison with 1.
    GList objects = {collection, nullptr, nullptr};
    GError* error = nullptr;
    locked = secret_service_lock_sync(service, &objects, nullptr, nullptr, &error) == 1;
    g_clear_error(&error);
    g_object_unref(collection);
  }
  g_object_unref(service);
  return locked;
}

// False also covers a service, collection or property that could not be read, so it means "not
// known to be locked".
bool default_collection_locked() {
  SecretService* service = open_service();
  if (!service) return false;
  bool locked = false;
  if (SecretCollection* collection = default_collection(service)) {
    // Asked anew: a proxy's cached property may lag behind the service.
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        g_dbus_proxy_get_connection(G_DBUS_PROXY(service)), g_dbus_proxy_get_name(G_DBUS_PROXY(service)),
        g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection)), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    g_clear_error(&error);
    if (reply) {
      GVariant* value = nullptr;
      // Unpacking "v" gives a new reference to the inner value, so both it and the reply are
      // released.
      g_variant_get(reply, "(v)", &value);
      locked = g_variant_get_boolean(value);
      g_variant_unref(value);
      g_variant_unref(reply);
    }
    g_object_unref(collection);
  }
  g_object_unref(service);
  return locked;
}

bool unlock_default_collection() {
  const char* password_file = std::getenv("KV_SECRET_SERVICE_PASSWORD_FILE");
  if (!password_file) return false;
  std::ifstream in(password_file, std::ios::binary);
  // The whole file is the password, including a trailing newline if there is one. A file that
  // cannot be opened reads as empty and ends the call before the service is contacted.
  const std::string password{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (password.empty()) return false;

  SecretService* service = open_service();
  if (!service) return false;
  bool unlocked = false;
  if (SecretCollection* collection = default_collection(service)) {
    // The keyring daemon's own interface takes the password in a secret of
    // the connection's transfer session, which libsecret has opened.
    SecretValue* value = secret_value_new(password.data(), static_cast<gssize>(password.size()), "text/plain");
    GVariant* secret = secret_service_encode_dbus_secret(service, value);
    secret_value_unref(value);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        g_dbus_proxy_get_connection(G_DBUS_PROXY(service)), g_dbus_proxy_get_name(G_DBUS_PROXY(service)),
        "/org/freedesktop/secrets", "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
        "UnlockWithMasterPassword",
        g_variant_new("(o@(oayays))", g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection)), secret), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    unlocked = reply != nullptr && error == nullptr;
    g_clear_error(&error);
    if (reply) g_variant_unref(reply);
    g_object_unref(collection);
  }
  g_object_unref(service);
  // A reply without an error is not taken as proof: the state is read again over a new connection,
  // and only after the call succeeded.
  return unlocked && !default_collection_locked();
}

}  // namespace kestrelvane::platform::testing
