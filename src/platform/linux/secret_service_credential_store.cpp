#include "platform/linux/secret_service_credential_store.hpp"

#include <memory>
#include <optional>

#include <libsecret/secret.h>

namespace kestrelvane::platform {

namespace {

const SecretSchema* credential_schema() {
  static SecretSchema* const schema =
      secret_schema_new(SECRET_SERVICE_SCHEMA_NAME, SECRET_SCHEMA_NONE, SECRET_SERVICE_TARGET_ATTRIBUTE,
                        SECRET_SCHEMA_ATTRIBUTE_STRING, SECRET_SERVICE_USER_ATTRIBUTE, SECRET_SCHEMA_ATTRIBUTE_STRING,
                        nullptr);
  return schema;
}

struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;

// The values are borrowed: the table must not outlive the strings.
Attributes attributes(const std::string& target_name, const std::string* user_name = nullptr) {
  Attributes table(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(table.get(), const_cast<char*>(SECRET_SERVICE_TARGET_ATTRIBUTE),
                      const_cast<char*>(target_name.c_str()));
  if (user_name) {
    g_hash_table_insert(table.get(), const_cast<char*>(SECRET_SERVICE_USER_ATTRIBUTE),
                        const_cast<char*>(user_name->c_str()));
  }
  return table;
}

// Takes ownership of the error a call may have set; true when there was one.
// The error's text is dropped: no caller is ever told why the system failed.
bool take_error(GError*& error) {
  if (!error) return false;
  g_clear_error(&error);
  return true;
}

struct ItemListFree {
  void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
using Items = std::unique_ptr<GList, ItemListFree>;

// A locked item is never deleted by the service; it counts as a failure, so
// that no caller is told an entry is gone while it stays.
bool delete_item(SecretItem* item) {
  if (secret_item_get_locked(item)) return false;
  GError* error = nullptr;
  const gboolean deleted = secret_item_delete_sync(item, nullptr, &error);
  return !take_error(error) && deleted;
}

// Every item filed under `target_name`, in any collection. Locked ones are
// unlocked first (the service may ask the user); an item the service would
// not unlock stays locked in the list. Nothing when the search failed.
std::optional<Items> search_unlocking(SecretService* service, const std::string& target_name, bool load_secrets) {
  auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK);
  if (load_secrets) flags = static_cast<SecretSearchFlags>(flags | SECRET_SEARCH_LOAD_SECRETS);
  GError* error = nullptr;
  Items items(secret_service_search_sync(service, credential_schema(), attributes(target_name).get(), flags, nullptr,
                                         &error));
  if (take_error(error)) return std::nullopt;
  return items;
}

// Deletes every item filed under the entry's target name other than the one
// just stored (found by its other user name): another writer may have used
// the same target name, and the target name alone identifies an entry, so a
// write replaces those too. False when one could not be searched, unlocked
// or deleted.
bool remove_other_items(SecretService* service, const CredentialEntry& entry) {
  auto items = search_unlocking(service, entry.target_name, /*load_secrets=*/false);
  if (!items) return false;
  bool removed_all = true;
  for (GList* link = items->get(); link != nullptr; link = link->next) {
    auto* item = static_cast<SecretItem*>(link->data);
    GHashTable* item_attributes = secret_item_get_attributes(item);
    const auto* user = static_cast<const char*>(g_hash_table_lookup(item_attributes, SECRET_SERVICE_USER_ATTRIBUTE));
    const bool ours = user != nullptr && entry.user_name == user;
    g_hash_table_unref(item_attributes);
    if (ours) continue;
    if (!delete_item(item)) removed_all = false;
  }
  return removed_all;
}

}  // namespace

SecretServiceCredentialStore::~SecretServiceCredentialStore() { drop_service(); }

SecretService* SecretServiceCredentialStore::service() {
  if (service_) return service_;
  GError* error = nullptr;
  // Negotiating the transfer session up front makes an unreachable service
  // fail here rather than halfway through an operation.
  service_ = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (take_error(error)) drop_service();
  return service_;
}

void SecretServiceCredentialStore::drop_service() {
  if (service_) g_object_unref(service_);
  service_ = nullptr;
}

ReadResult SecretServiceCredentialStore::read_blob(const std::string& target_name) {
  std::lock_guard lock(mutex_);
  SecretService* connection = service();
  if (!connection) return {ReadStatus::failed, {}};

  // A plain lookup answers "nothing" for an item it could not unlock, which
  // would read as a missing entry; the search shows locked items as such.
  auto items = search_unlocking(connection, target_name, /*load_secrets=*/true);
  if (!items) {
    drop_service();
    return {ReadStatus::failed, {}};
  }
  if (!*items) return {ReadStatus::not_found, {}};

  SecretValue* value = nullptr;
  for (GList* link = items->get(); link != nullptr; link = link->next) {
    auto* item = static_cast<SecretItem*>(link->data);
    SecretValue* secret = secret_item_get_secret(item);
    // An entry that stays locked cannot be read, whichever of its items
    // holds the current secret.
    if (secret_item_get_locked(item) || !secret) {
      if (secret) secret_value_unref(secret);
      if (value) secret_value_unref(value);
      return {ReadStatus::failed, {}};
    }
    if (value) {
      secret_value_unref(secret);
    } else {
      value = secret;
    }
  }

  gsize length = 0;
  const gchar* data = secret_value_get(value, &length);
  ReadResult result{ReadStatus::found, SecretBytes(data, length)};
  // The value's memory is libsecret's, which wipes it when released.
  secret_value_unref(value);
  return result;
}

bool SecretServiceCredentialStore::write_entry(const CredentialEntry& entry, std::span<const std::uint8_t> blob) {
  std::lock_guard lock(mutex_);
  SecretService* connection = service();
  if (!connection) return false;

  // libsecret copies the bytes into its own memory, which it wipes on release.
  SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(blob.data()),
                                        static_cast<gssize>(blob.size()), "application/octet-stream");
  GError* error = nullptr;
  // Storing replaces the item with the same attributes whole.
  const gboolean stored =
      secret_service_store_sync(connection, credential_schema(), attributes(entry.target_name, &entry.user_name).get(),
                                SECRET_COLLECTION_DEFAULT, entry.target_name.c_str(), value, nullptr, &error);
  secret_value_unref(value);
  if (take_error(error) || !stored || !remove_other_items(connection, entry)) {
    drop_service();
    return false;
  }
  return true;
}

DeleteStatus SecretServiceCredentialStore::delete_entry(const std::string& target_name) {
  std::lock_guard lock(mutex_);
  SecretService* connection = service();
  if (!connection) return DeleteStatus::failed;

  // Clearing by attributes passes over locked items and still reports
  // success; each item is unlocked and deleted here instead.
  auto items = search_unlocking(connection, target_name, /*load_secrets=*/false);
  if (!items) {
    drop_service();
    return DeleteStatus::failed;
  }
  if (!*items) return DeleteStatus::not_found;
  bool deleted_all = true;
  for (GList* link = items->get(); link != nullptr; link = link->next) {
    if (!delete_item(static_cast<SecretItem*>(link->data))) deleted_all = false;
  }
  return deleted_all ? DeleteStatus::deleted : DeleteStatus::failed;
}

std::shared_ptr<CredentialStore> make_system_credential_store() {
  return std::make_shared<SecretServiceCredentialStore>();
}

}  // namespace kestrelvane::platform
