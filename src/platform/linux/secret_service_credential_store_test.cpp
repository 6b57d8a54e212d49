/*
 * Checks the credential store against a real Secret Service, reading back through a separate
 * libsecret view so that a fault shared by writing and reading cannot hide. The fixture first
 * decides whether such a service may be used and is there, then gives each test its own entry and
 * store. The tests cover how an entry is filed, how missing, empty and unreachable differ, and
 * that a second connection finds what a first one wrote.
 */
#include "platform/linux/secret_service_credential_store.hpp"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "platform/linux/testing/secret_service_test_support.hpp"

namespace kestrelvane::platform {
namespace {

// The store's own contract, seen from libsecret directly. Runs under the same
// rules as the command tests: only in a throwaway service, failing when one
// is required but cannot be reached.
class SecretServiceCredentialStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::secret_service_tests_enabled()) {
      GTEST_SKIP() << "runs only inside tests/support/with-secret-service or with KV_REQUIRE_SECRET_SERVICE=1";
    }
    if (!testing::secret_service_reachable()) {
      if (testing::secret_service_required()) FAIL() << "no Secret Service is reachable";
      GTEST_SKIP() << "no Secret Service is reachable";
    }
  }

  // The result is ignored, since a test may have deleted the entry itself, which answers
  // not_found.
  void TearDown() override { store.delete_entry(entry.target_name); }

  // The process id keeps runs at the same time apart: process 4242 files under
  // "kv-store-test-4242.KestrelVane Desktop".
  CredentialEntry entry{"kv-store-test-" + std::to_string(::getpid()) + ".KestrelVane Desktop",
                        "kv-store-test-" + std::to_string(::getpid()), "test comment"};
  SecretServiceCredentialStore store;
};

TEST_F(SecretServiceCredentialStoreTest, FilesOneLabelledBinaryItemInTheDefaultCollection) {
  const std::vector<std::uint8_t> blob = {0x6B, 0x00, 0x76, 0x00};
  ASSERT_TRUE(store.write_entry(entry, blob));
  // The second write has the same attributes, so it must replace the first item; the count of one
  // below rests on it.
  ASSERT_TRUE(store.write_entry(entry, blob));

  auto items = testing::raw_items(entry.target_name);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].collection, testing::default_collection_path());
  EXPECT_EQ(items[0].label, entry.target_name);
  EXPECT_EQ(items[0].attributes.at(SECRET_SERVICE_TARGET_ATTRIBUTE), entry.target_name);
  EXPECT_EQ(items[0].attributes.at(SECRET_SERVICE_USER_ATTRIBUTE), entry.user_name);
  EXPECT_EQ(items[0].secret, blob);
}

TEST_F(SecretServiceCredentialStoreTest, TellsNotFoundFromFailure) {
  EXPECT_EQ(store.read_blob(entry.target_name).status, ReadStatus::not_found);
  EXPECT_EQ(store.delete_entry(entry.target_name), DeleteStatus::not_found);

  ASSERT_TRUE(store.write_entry(entry, {}));
  ReadResult empty = store.read_blob(entry.target_name);
  EXPECT_EQ(empty.status, ReadStatus::found) << "an empty blob is an entry, not a missing one";
  EXPECT_TRUE(empty.blob.empty());
  EXPECT_EQ(store.delete_entry(entry.target_name), DeleteStatus::deleted);

  testing::ScopedUnreachableSecretService unreachable;
  // A new store is needed here: `store` already holds the connection it opened above and would not
  // open another.
  SecretServiceCredentialStore nobody;
  EXPECT_EQ(nobody.read_blob(entry.target_name).status, ReadStatus::failed);
  EXPECT_FALSE(nobody.write_entry(entry, std::vector<std::uint8_t>{0x61, 0x00}));
  EXPECT_EQ(nobody.delete_entry(entry.target_name), DeleteStatus::failed);
}

TEST_F(SecretServiceCredentialStoreTest, EntriesOutliveTheConnectionThatWroteThem) {
  const std::vector<std::uint8_t> blob = {0x3D, 0xD8, 0x1F, 0xDC};
  {
    // The writer's destructor drops its connection at the end of this block, and `store` opens its
    // own on the read.
    SecretServiceCredentialStore writer;
    ASSERT_TRUE(writer.write_entry(entry, blob));
  }
  ReadResult found = store.read_blob(entry.target_name);
  ASSERT_EQ(found.status, ReadStatus::found);
  EXPECT_EQ(std::vector<std::uint8_t>(found.blob.data(), found.blob.data() + found.blob.size()), blob);
}

}  // namespace
}  // namespace kestrelvane::platform
