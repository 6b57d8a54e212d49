#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/credential_store.hpp"

namespace kestrelvane::platform {

// A credential store held in process memory, for tests. Besides the normal
// operations it can play the parts a system store plays badly: a store that
// cannot be reached, or an entry that another program wrote with a blob of
// any shape.
class MemoryCredentialStore final : public CredentialStore {
 public:
  struct StoredEntry {
    std::string user_name;
    std::string comment;
    std::vector<std::uint8_t> blob;
  };

  MemoryCredentialStore() = default;
  ~MemoryCredentialStore() override;

  ReadResult read_blob(const std::string& target_name) override;
  bool write_entry(const CredentialEntry& entry, std::span<const std::uint8_t> blob) override;
  DeleteStatus delete_entry(const std::string& target_name) override;

  // While unavailable every operation fails, as a store that cannot be
  // reached does.
  void set_available(bool available);
  // Stores `blob` under `target_name` as another program might have.
  void plant(const std::string& target_name, std::vector<std::uint8_t> blob);
  // A copy of the entry as stored, or nothing. The copy is not wiped: for
  // inspecting test entries only.
  std::optional<StoredEntry> find(const std::string& target_name) const;
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  bool available_ = true;
  std::map<std::string, StoredEntry> entries_;
};

}  // namespace kestrelvane::platform
