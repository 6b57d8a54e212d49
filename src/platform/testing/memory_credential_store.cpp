/*
 * Keeps entries in a map keyed by target name, behind one mutex that every method takes. Reads,
 * writes and deletes check the availability flag first and fail while it is off; planting, finding
 * and counting ignore it, so a test can prepare or inspect entries while the store plays
 * unreachable. Blob bytes are wiped before their entry is replaced, erased or destroyed with the
 * store.
 */
#include "platform/testing/memory_credential_store.hpp"

namespace kestrelvane::platform {

namespace {
void wipe_entry(MemoryCredentialStore::StoredEntry& entry) { secure_wipe(entry.blob.data(), entry.blob.size()); }
}  // namespace

MemoryCredentialStore::~MemoryCredentialStore() {
  // Takes no lock, so no other thread may still be using the store when it is destroyed.
  for (auto& [target, entry] : entries_) wipe_entry(entry);
}

ReadResult MemoryCredentialStore::read_blob(const std::string& target_name) {
  std::lock_guard lock(mutex_);
  if (!available_) return {ReadStatus::failed, {}};
  auto found = entries_.find(target_name);
  if (found == entries_.end()) return {ReadStatus::not_found, {}};
  return {ReadStatus::found, SecretBytes(found->second.blob.data(), found->second.blob.size())};
}

bool MemoryCredentialStore::write_entry(const CredentialEntry& entry, std::span<const std::uint8_t> blob) {
  std::lock_guard lock(mutex_);
  if (!available_) return false;
  // A new name gets an empty entry here, so the wipe below covers zero bytes; a known name gives
  // the old entry, which is then replaced.
  StoredEntry& stored = entries_[entry.target_name];
  // Must come before the assignment, which may release the old buffer and put its bytes out of
  // reach.
  wipe_entry(stored);
  stored = StoredEntry{entry.user_name, entry.comment, {blob.begin(), blob.end()}};
  return true;
}

DeleteStatus MemoryCredentialStore::delete_entry(const std::string& target_name) {
  std::lock_guard lock(mutex_);
  if (!available_) return DeleteStatus::failed;
  auto found = entries_.find(target_name);
  if (found == entries_.end()) return DeleteStatus::not_found;
  wipe_entry(found->second);
  entries_.erase(found);
  return DeleteStatus::deleted;
}

void MemoryCredentialStore::set_available(bool available) {
  std::lock_guard lock(mutex_);
  available_ = available;
}

void MemoryCredentialStore::plant(const std::string& target_name, std::vector<std::uint8_t> blob) {
  std::lock_guard lock(mutex_);
  StoredEntry& stored = entries_[target_name];
  wipe_entry(stored);
  stored = StoredEntry{{}, {}, std::move(blob)};
}

std::optional<MemoryCredentialStore::StoredEntry> MemoryCredentialStore::find(const std::string& target_name) const {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(target_name);
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

std::size_t MemoryCredentialStore::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace kestrelvane::platform
