#include "platform/linux/secret_service_credential_store.hpp"

#include <memory>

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

// Deletes every item filed under the entry's target name other than the one
// just stored (found by its other user name): another writer may have used
// the same target name, and the target name alone identifies an entry, so a
// write replaces those too. False when one could not be searched or deleted.
bool remove_other_items(SecretService* service, const CredentialEntry& entry) {
  GError* error = nullptr;
  GList* items = secret_service_search_sync(service, credential_schema(), attributes(entry.target_name).get(),
                                            SECRET_SEARCH_ALL, nullptr, &error);
  if (take_error(error)) return false;
  bool removed_all = true;
  for (GList* link = items; link != nullptr; link = link->next) {
    auto* item = static_cast<SecretItem*>(link->data);
    GHashTable* item_attributes = secret_item_get_attributes(item);
    const auto* user = static_cast<const char*>(g_hash_table_lookup(item_attributes, SECRET_SERVICE_USER_ATTRIBUTE));
    const bool ours = user != nullptr && entry.user_name == user;
    g_hash_table_unref(item_attributes);
    if (ours) continue;
    const gboolean deleted = secret_item_delete_sync(item, nullptr, &error);
    if (take_error(error) || !deleted) removed_all = false;
  }
  g_list_free_full(items, g_object_unref);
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

  GError* error = nullptr;
  SecretValue* value =
      secret_service_lookup_sync(connection, credential_schema(), attributes(target_name).get(), nullptr, &error);
  if (take_error(error)) {
    if (value) secret_value_unref(value);
    drop_service();
    return {ReadStatus::failed, {}};
  }
  if (!value) return {ReadStatus::not_found, {}};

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

  GError* error = nullptr;
  const gboolean removed =
      secret_service_clear_sync(connection, credential_schema(), attributes(target_name).get(), nullptr, &error);
  if (take_error(error)) {
    drop_service();
    return DeleteStatus::failed;
  }
  return removed ? DeleteStatus::deleted : DeleteStatus::not_found;
}

std::shared_ptr<CredentialStore> make_system_credential_store() {
  return std::make_shared<SecretServiceCredentialStore>();
}

}  // namespace kestrelvane::platform
