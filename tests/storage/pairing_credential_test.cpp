// The pairing token in the credential store, against the in-memory store and
// against a real gnome-keyring in a private D-Bus session.

#include "storage/pairing_credential.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <csignal>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/credentials/memory_credential_store.h"
#include "support/keyring/private_keyring.h"
#include "platform/linux/secret_credential_store.h"

namespace tidewell::storage {
namespace {

using platform::CredentialEntry;
using testing::MemoryCredentialStore;
using testing::PrivateKeyring;

// A fixed account and two distinct tokens. Both tokens are ASCII, which the byte-for-byte widening
// in the first typed test relies on. kTarget is the account followed by the service name, and it
// is the name the stored entry is expected to carry.
const std::string kAccount = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kTarget = kAccount + ".com.tidewell.receiver";
const std::string kFirstToken = "dGlkZXdlbGwtcGFpcmluZy10b2tlbi1vbmUtMDAwMDA";
const std::string kSecondToken = "c2Vjb25kLXBhaXJpbmctdG9rZW4tZm9yLXRoZS1zYW1";

// The exact sentences the pairing functions return. The tests compare errors to these strings, so
// a change of wording in the code under test must be made here too.
constexpr const char* kCannotOpen = "Cannot open the system credential store.";
constexpr const char* kUnavailable =
    "Pairing credential is unavailable. Unlock the system credential store or pair again.";
constexpr const char* kCannotSave =
    "Cannot save the pairing credential in the system credential store.";
constexpr const char* kCannotRemove =
    "Cannot remove the pairing credential from the system credential store.";

// Builds raw secret bytes from integers. It is used for malformed UTF-16 that utf16le cannot
// produce, such as an odd length or an unpaired surrogate.
std::vector<std::byte> bytes(std::initializer_list<unsigned> values) {
  std::vector<std::byte> out;
  for (unsigned v : values) out.push_back(static_cast<std::byte>(v));
  return out;
}

// Encodes each UTF-16 unit low byte first: u"ab" gives 0x61 0x00 0x62 0x00, and the unit 0xD83D
// gives 0x3D 0xD8.
std::vector<std::byte> utf16le(std::u16string_view text) {
  std::vector<std::byte> out;
  for (char16_t unit : text) {
    out.push_back(static_cast<std::byte>(unit & 0xFF));
    out.push_back(static_cast<std::byte>(unit >> 8));
  }
  return out;
}

// Joins copies of a piece: repeat("ab", 3) gives "ababab".
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// What a store holds, the same way for both stores.
struct Stored {
  // Attribute name to value. The memory harness builds it from the entry's target, service and
  // account; the keyring harness takes the item's attributes minus the schema. One expectation
  // then covers both stores.
  std::map<std::string, std::string> attributes;
  std::vector<std::byte> secret;
};

// Harness over the in-memory store. start always succeeds, so the Memory variants never skip.
class MemoryHarness {
 public:
  static constexpr const char* kName = "Memory";
  Result<void> start() { return {}; }
  platform::CredentialStore& store() { return store_; }
  // Turns each entry's three fields into an attribute map, so the tests compare it the same way as
  // the keyring harness's items.
  std::vector<Stored> stored() const {
    std::vector<Stored> out;
    for (const auto& s : store_.entries()) {
      out.push_back({{{"target", s.entry.target},
                      {"service", s.entry.service},
                      {"account", s.entry.account}},
                     s.secret});
    }
    return out;
  }

 private:
  MemoryCredentialStore store_;
};

class KeyringHarness {
 public:
  static constexpr const char* kName = "Keyring";
  // Starts a private keyring and returns its failure if it cannot; SetUp turns that into a skip.
  // The keyring is held in keyring_, so it keeps running for the life of the harness.
  Result<void> start() {
    auto started = PrivateKeyring::start();
    if (!started.ok()) return started.failure();
    keyring_ = std::move(started.value());
    return {};
  }
  platform::CredentialStore& store() { return store_; }
  std::vector<Stored> stored() const {
    std::vector<Stored> out;
    // Lists every item with an empty filter. A failed listing is recorded as a test failure and
    // yields an empty vector.
    auto items = keyring_->items({});
    EXPECT_TRUE(items.ok()) << items.error();
    if (items.ok()) {
      for (const auto& item : *items) {
        // Every item is typed as a generic secret; the rest of its
        // attributes are what the store wrote.
        auto attributes = item.attributes;
        EXPECT_EQ(attributes["xdg:schema"], "org.freedesktop.Secret.Generic");
        attributes.erase("xdg:schema");
        out.push_back({attributes, item.secret});
      }
    }
    return out;
  }

 private:
  std::unique_ptr<PrivateKeyring> keyring_;
  platform::SecretCredentialStore store_;
};

template <class Harness>
class PairingCredentialTest : public ::testing::Test {
 protected:
  // GTEST_SKIP inside SetUp skips the test body, so on a machine without a keyring the Keyring
  // variants report as skipped, not failed.
  void SetUp() override {
    auto started = harness_.start();
    if (!started.ok()) GTEST_SKIP() << "no private keyring on this machine: " << started.error();
  }
  platform::CredentialStore& store() { return harness_.store(); }

  Harness harness_;
};

struct StoreName {
  // Labels each instantiation by its harness's kName, so the variants show up as Memory and
  // Keyring in test names.
  template <class Harness>
  static std::string GetName(int) {
    return Harness::kName;
  }
};

using Stores = ::testing::Types<MemoryHarness, KeyringHarness>;
TYPED_TEST_SUITE(PairingCredentialTest, Stores, StoreName);

// Saving twice under one account must leave a single entry holding the second token. Removing is
// idempotent: a second remove of a missing entry still succeeds, while loading it afterward gives
// kUnavailable.
TYPED_TEST(PairingCredentialTest, SavingAgainReplacesAndRemovingTwiceSucceeds) {
  ASSERT_TRUE(save_pairing_credential(this->store(), kAccount, kFirstToken).ok());
  auto first = load_pairing_credential(this->store(), kAccount);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(*first, kFirstToken);

  ASSERT_TRUE(save_pairing_credential(this->store(), kAccount, kSecondToken).ok());
  auto second = load_pairing_credential(this->store(), kAccount);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(*second, kSecondToken);

  // One entry, named and encoded as other tools expect to find it.
  auto stored = this->harness_.stored();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].attributes, (std::map<std::string, std::string>{
                                      {"account", kAccount},
                                      {"service", "com.tidewell.receiver"},
                                      {"target", kTarget},
                                  }));
  // Widens each byte to one UTF-16 unit. This equals the real UTF-16 form only because
  // kSecondToken is ASCII.
  std::u16string wide(kSecondToken.begin(), kSecondToken.end());
  EXPECT_EQ(stored[0].secret, utf16le(wide));

  EXPECT_TRUE(remove_pairing_credential(this->store(), kAccount).ok());
  EXPECT_TRUE(this->harness_.stored().empty());
  EXPECT_TRUE(remove_pairing_credential(this->store(), kAccount).ok());
  auto gone = load_pairing_credential(this->store(), kAccount);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), kUnavailable);
}

// Writes secrets straight through the store under the target name, bypassing save, to check what
// load makes of bytes any writer could leave there. Valid UTF-16LE comes back as UTF-8; anything
// malformed gives kUnavailable.
TYPED_TEST(PairingCredentialTest, EntryUnderTheTargetNameIsDecodedAsUtf16) {
  struct Case {
    const char* what;
    std::vector<std::byte> secret;
    const char* token;  // nullptr: unavailable
  };
  // Bytes are little-endian units: {0x3D, 0xD8} is 0xD83D, a high surrogate, and {0x00, 0xDC} is
  // 0xDC00, a low surrogate. The expected token in the second case is the UTF-8 form of the same
  // three characters. Each case overwrites the entry left by the one before.
  const Case cases[] = {
      {"stored by an earlier run", utf16le(u"ab"), "ab"},
      {"accents, symbols, a surrogate pair", utf16le(u"\u00e9\u20ac\U0001F600"),
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"odd number of bytes", bytes({'a', 0, 'b'}), nullptr},
      {"high surrogate at the end", bytes({'a', 0, 0x3D, 0xD8}), nullptr},
      {"high surrogate before a plain unit", bytes({0x3D, 0xD8, 'a', 0}), nullptr},
      {"low surrogate alone", bytes({0x00, 0xDC, 'a', 0}), nullptr},
  };
  CredentialEntry entry{kTarget, "com.tidewell.receiver", kAccount, "written by the test"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(this->store().write(entry, c.secret).ok());
    auto loaded = load_pairing_credential(this->store(), kAccount);
    if (c.token != nullptr) {
      ASSERT_TRUE(loaded.ok()) << loaded.error();
      EXPECT_EQ(*loaded, c.token);
    } else {
      ASSERT_FALSE(loaded.ok());
      EXPECT_EQ(loaded.error(), kUnavailable);
    }
  }
}

// Each case runs save, load and remove whatever the earlier results were. A 513-byte account works
// throughout. A 514-byte account, invalid UTF-8 or an embedded NUL makes all three fail with
// kCannotOpen. The store is empty after every case.
TYPED_TEST(PairingCredentialTest, AccountLimits) {
  struct Case {
    const char* what;
    std::string account;
    bool usable;
  };
  const Case cases[] = {
      {"513 bytes", std::string(513, 'a'), true},
      {"514 bytes", std::string(514, 'a'), false},
      {"not UTF-8", "0f8fad5b-\xFF", false},
      {"holding a NUL", std::string("0f8fad5b\0-d9cb", 14), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto saved = save_pairing_credential(this->store(), c.account, kFirstToken);
    auto loaded = load_pairing_credential(this->store(), c.account);
    auto removed = remove_pairing_credential(this->store(), c.account);
    if (c.usable) {
      EXPECT_TRUE(saved.ok());
      ASSERT_TRUE(loaded.ok()) << loaded.error();
      EXPECT_EQ(*loaded, kFirstToken);
      EXPECT_TRUE(removed.ok());
    } else {
      ASSERT_FALSE(saved.ok());
      EXPECT_EQ(saved.error(), kCannotOpen);
      ASSERT_FALSE(loaded.ok());
      EXPECT_EQ(loaded.error(), kCannotOpen);
      ASSERT_FALSE(removed.ok());
      EXPECT_EQ(removed.error(), kCannotOpen);
    }
    EXPECT_TRUE(this->harness_.stored().empty());
  }
}

// The limit is on the UTF-16 encoding. 1280 ASCII characters take 2560 bytes and are saved; 1281
// take 2562 and are refused. 640 four-byte surrogate pairs also make 2560 and pass, while 641 make
// 2564 and fail. Refused tokens give kCannotSave and leave nothing stored.
TYPED_TEST(PairingCredentialTest, TokenLimits) {
  const std::string smile = "\xF0\x9F\x98\x80";  // two UTF-16 units
  struct Case {
    const char* what;
    std::string token;
    bool saved;
  };
  const Case cases[] = {
      {"1280 characters, 2560 bytes", std::string(1280, 'x'), true},
      {"1281 characters, 2562 bytes", std::string(1281, 'x'), false},
      {"640 surrogate pairs, 2560 bytes", repeat(smile, 640), true},
      {"641 surrogate pairs, 2564 bytes", repeat(smile, 641), false},
      {"not UTF-8", "token-\xC3", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto saved = save_pairing_credential(this->store(), kAccount, c.token);
    if (c.saved) {
      ASSERT_TRUE(saved.ok()) << saved.error();
      auto loaded = load_pairing_credential(this->store(), kAccount);
      ASSERT_TRUE(loaded.ok()) << loaded.error();
      EXPECT_EQ(*loaded, c.token);
      // Removing after each accepted case keeps the store empty, which the next refused case
      // checks for.
      ASSERT_TRUE(remove_pairing_credential(this->store(), kAccount).ok());
    } else {
      ASSERT_FALSE(saved.ok());
      EXPECT_EQ(saved.error(), kCannotSave);
      EXPECT_TRUE(this->harness_.stored().empty());
    }
  }
}

// calls() staying at zero shows the account and token limits are checked before any store call. An
// oversized input never reaches the store.
TEST(PairingCredentialMemoryTest, LimitsAreCheckedBeforeTheStoreIsCalled) {
  MemoryCredentialStore store;
  const std::string long_account(514, 'a');
  EXPECT_FALSE(save_pairing_credential(store, long_account, kFirstToken).ok());
  EXPECT_FALSE(load_pairing_credential(store, long_account).ok());
  EXPECT_FALSE(remove_pairing_credential(store, long_account).ok());
  EXPECT_FALSE(save_pairing_credential(store, kAccount, std::string(1281, 'x')).ok());
  EXPECT_EQ(store.calls(), 0);
}

// Saving and removing give their sentences; loading gives `load_sentence`.
void expect_every_call_fails(platform::CredentialStore& store, std::string_view load_sentence = kUnavailable) {
  auto saved = save_pairing_credential(store, kAccount, kFirstToken);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), kCannotSave);
  auto loaded = load_pairing_credential(store, kAccount);
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error(), load_sentence);
  auto removed = remove_pairing_credential(store, kAccount);
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error(), kCannotRemove);
}

// The entry is saved before the store starts failing, so load's kUnavailable comes from the
// failing read, not from a missing entry.
TEST(PairingCredentialMemoryTest, AStoreThatFailsGivesEachOperationsSentence) {
  MemoryCredentialStore store;
  ASSERT_TRUE(save_pairing_credential(store, kAccount, kFirstToken).ok());
  store.fail_every_call();
  expect_every_call_fails(store);
}

// A store that stops answering makes load give kCredentialNoAnswer, unlike the failing store
// above. Save and remove keep their usual sentences.
TEST(PairingCredentialMemoryTest, AStoreThatDoesNotAnswerAsksForARestartNotANewPairing) {
  MemoryCredentialStore store;
  ASSERT_TRUE(save_pairing_credential(store, kAccount, kFirstToken).ok());
  store.stop_answering();
  expect_every_call_fails(store, kCredentialNoAnswer);
}

// A keyring that takes requests and never answers them (a stopped daemon),
// while the store opens its session with it and while it looks the token
// up: D-Bus gives up waiting, and the pairing is not called unavailable.
TEST(PairingCredentialKeyringTest, AKeyringThatDoesNotAnswerAsksForARestartNotANewPairing) {
  auto started = PrivateKeyring::start();
  if (!started.ok()) GTEST_SKIP() << "no private keyring on this machine: " << started.error();
  std::unique_ptr<PrivateKeyring> keyring = std::move(*started);
  platform::SecretCredentialStore store;
  ASSERT_TRUE(save_pairing_credential(store, kAccount, kFirstToken).ok());

  // libsecret keeps one service object per process and waits for each answer
  // as long as that object's default allows (25 s); shorter here, so the test
  // does not sit out the real wait. Made afresh, without a session yet.
  secret_service_disconnect();
  GError* error = nullptr;
  // SECRET_SERVICE_NONE gets the shared service without opening a session or loading collections,
  // so the first pass below has to open the session. After the disconnect this is a new object,
  // and the 1000 ms default timeout is set on it.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_EQ(error, nullptr) << error->message;
  g_dbus_proxy_set_default_timeout(G_DBUS_PROXY(service), 1000);
  // The first pass stalls the keyring while the session is still to be opened. The second, with
  // the session now open, stalls it at the token lookup.
  for (const char* step : {"opening the session", "looking the token up"}) {
    SCOPED_TRACE(step);
    // SIGSTOP freezes the keyring process: requests still reach it, but nothing answers until
    // SIGCONT, so the calls end by timeout.
    keyring->signal(SIGSTOP);
    auto read = store.read(kTarget);
    ASSERT_FALSE(read.ok());
    // The raw read reports no_answer, and load maps that to kCredentialNoAnswer rather than
    // kUnavailable.
    EXPECT_EQ(read.error(), platform::CredentialError::no_answer);
    auto unanswered = load_pairing_credential(store, kAccount);
    ASSERT_FALSE(unanswered.ok());
    EXPECT_EQ(unanswered.error(), kCredentialNoAnswer);
    keyring->signal(SIGCONT);
    // After SIGCONT the same store loads the token again, showing the stalled calls left the entry
    // intact.
    auto loaded = load_pairing_credential(store, kAccount);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(*loaded, kFirstToken);
  }
  // Releases this reference and drops the shared service, so later code gets a new one with its
  // default timeout.
  g_object_unref(service);
  secret_service_disconnect();
}

TEST(PairingCredentialKeyringTest, WithoutASecretServiceEveryCallFails) {
  // Runs the store on a private session bus with no secret service. Every call fails, and load
  // gives kUnavailable, the helper's default.
  auto bus = testing::use_private_session_bus();
  if (!bus.ok()) GTEST_SKIP() << "no private session bus on this machine: " << bus.error();
  platform::SecretCredentialStore store;
  expect_every_call_fails(store);
}

}  // namespace
}  // namespace tidewell::storage
