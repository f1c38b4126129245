// Runs under three buses (see CMakeLists.txt): a keyring with a default collection,
// a keyring without one, and no bus at all.
#include <gtest/gtest.h>

#include "platform/password_store.h"

namespace ostrel::platform {
namespace {

using Kind = PasswordStoreError::Kind;

// Reading an entry that was never written succeeds with an empty optional rather than failing.
TEST(Keyring, WriteReadReplaceRemove) {
  SecretServiceStore store;
  auto empty = store.read();
  ASSERT_TRUE(empty) << empty.error().text;
  EXPECT_FALSE(empty->has_value());

  ASSERT_TRUE(store.write("first-token"));
  // A second write replaces the first value instead of adding another entry.
  ASSERT_TRUE(store.write("second-token"));
  auto read = store.read();
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ(read->value_or(""), "second-token");

  // A second handle sees the same entry: the secret lives in the store, not in us.
  SecretServiceStore other;
  EXPECT_EQ(other.read()->value_or(""), "second-token");

  ASSERT_TRUE(store.remove());
  EXPECT_FALSE(store.read()->has_value());
  // remove is idempotent: a missing entry is no error.
  EXPECT_TRUE(store.remove()) << "removing a missing entry succeeds";
}

TEST(Keyring, EachAccountIsAnEntryOfItsOwn) {
  SecretServiceStore token;
  // A store named for another account reads and writes its own entry; removing the proxy password
  // leaves the token untouched.
  SecretServiceStore proxy(kProxyPasswordAccount);
  ASSERT_TRUE(token.write("the-token"));
  ASSERT_TRUE(proxy.write("the-proxy-password"));
  EXPECT_EQ(token.read()->value_or(""), "the-token");
  EXPECT_EQ(proxy.read()->value_or(""), "the-proxy-password");

  ASSERT_TRUE(proxy.remove());
  EXPECT_FALSE(proxy.read()->has_value());
  EXPECT_EQ(token.read()->value_or(""), "the-token");
  ASSERT_TRUE(token.remove());
}

// Without a default collection the keyring is reachable but refuses the write, and the error text
// never contains the secret.
TEST(NoCollection, WriteIsRefusedNotUnreachable) {
  SecretServiceStore store;
  auto written = store.write("token");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, Kind::Refused);
  EXPECT_FALSE(written.error().text.empty());
  EXPECT_EQ(written.error().text.find("token"), std::string::npos);
}

// With no bus, every call fails as Unreachable, including remove, which succeeds on a missing
// entry when a keyring is there.
TEST(NoBus, EveryCallIsUnreachable) {
  SecretServiceStore store(kDeviceTokenAccount, 2000);
  auto written = store.write("token");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, Kind::Unreachable) << written.error().text;
  auto read = store.read();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, Kind::Unreachable);
  auto removed = store.remove();
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().kind, Kind::Unreachable);
}

}  // namespace
}  // namespace ostrel::platform
