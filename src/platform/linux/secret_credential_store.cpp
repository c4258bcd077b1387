#include "platform/linux/secret_credential_store.h"

#include <libsecret/secret.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace tidewell::platform {
namespace {

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct TableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;
using TablePtr = std::unique_ptr<GHashTable, TableUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// Names of the item attributes.
constexpr const char* kTarget = "target";
constexpr const char* kService = "service";
constexpr const char* kAccount = "account";

// Items are typed as the Secret Service's generic secrets (the keyring would
// otherwise type them so on its own, at a time of its choosing). Lookups
// match the target name alone, whatever type an item carries.
const SecretSchema kSchema = {
    "org.freedesktop.Secret.Generic",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {kTarget, SECRET_SCHEMA_ATTRIBUTE_STRING},
        {kService, SECRET_SCHEMA_ATTRIBUTE_STRING},
        {kAccount, SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// libsecret passes attribute values and labels on as NUL-terminated UTF-8:
// text holding a NUL would name a different item, and invalid UTF-8 is refused
// deep inside the library. Both are turned away here.
bool usable(std::string_view text) {
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

// A table of attributes holding its own copies of the values.
TablePtr attributes(std::initializer_list<std::pair<const char*, std::string_view>> pairs) {
  TablePtr table(g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free));
  for (const auto& [name, value] : pairs) {
    g_hash_table_insert(table.get(), const_cast<char*>(name), g_strndup(value.data(), value.size()));
  }
  return table;
}

// True for the errors of a request that got no answer: D-Bus gave up
// waiting for the store (a stopped or hung keyring), or the bus did.
bool unanswered(const GError* error) {
  return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT);
}

// Frees a reported error and answers what it was: nothing when there was
// none, no_answer for a request that got no answer, else failed.
std::optional<CredentialError> take_error(GError* error) {
  if (error == nullptr) return std::nullopt;
  CredentialError kind = unanswered(error) ? CredentialError::no_answer : CredentialError::failed;
  g_error_free(error);
  return kind;
}

// The session's Secret Service with a transfer session open, or why not:
// no session bus or no Secret Service on it, or one that does not answer.
Result<ServicePtr, CredentialError> open_service() {
  GError* error = nullptr;
  ServicePtr service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
  if (auto failure = take_error(error)) return fail(*failure);
  if (!service) return fail(CredentialError::failed);
  return service;
}

// The service and the attributes that find the item with one target name.
struct TargetMatch {
  ServicePtr service;
  TablePtr attributes;
};

Result<TargetMatch, CredentialError> match_target(std::string_view target) {
  if (!usable(target)) return fail(CredentialError::failed);
  auto service = open_service();
  if (!service) return service.failure();
  return TargetMatch{std::move(*service), attributes({{kTarget, target}})};
}

// The secret handed to the store stays in the caller's buffer, which the
// caller wipes; libsecret must neither copy it into memory of its own nor
// free it.
void keep_buffer(gpointer) {}

}  // namespace

Result<SecretBytes, CredentialError> SecretCredentialStore::read(std::string_view target) {
  auto match = match_target(target);
  if (!match) return match.failure();
  GError* error = nullptr;
  ValuePtr value(secret_service_lookup_sync(match->service.get(), &kSchema,
                                            match->attributes.get(), nullptr, &error));
  if (auto failure = take_error(error)) return fail(*failure);
  if (!value) return fail(CredentialError::not_found);

  gsize length = 0;
  const gchar* data = secret_value_get(value.get(), &length);
  SecretBytes secret(std::as_bytes(std::span<const gchar>(data, length)));
  return secret;
}

Result<void, CredentialError> SecretCredentialStore::write(const CredentialEntry& entry,
                                                           std::span<const std::byte> secret) {
  if (!usable(entry.target) || !usable(entry.service) || !usable(entry.account) ||
      !usable(entry.comment)) {
    return fail(CredentialError::failed);
  }
  auto service = open_service();
  if (!service) return service.failure();

  TablePtr item_attributes = attributes(
      {{kTarget, entry.target}, {kService, entry.service}, {kAccount, entry.account}});
  static char empty = '\0';
  gchar* data = secret.empty() ? &empty
                               : const_cast<gchar*>(reinterpret_cast<const gchar*>(secret.data()));
  ValuePtr value(secret_value_new_full(data, static_cast<gssize>(secret.size()),
                                       "application/octet-stream", keep_buffer));
  GError* error = nullptr;
  // Storing replaces the item whose attributes are the same.
  gboolean stored = secret_service_store_sync(service->get(), &kSchema, item_attributes.get(),
                                              SECRET_COLLECTION_DEFAULT, entry.comment.c_str(),
                                              value.get(), nullptr, &error);
  if (auto failure = take_error(error)) return fail(*failure);
  if (!stored) return fail(CredentialError::failed);
  return {};
}

Result<void, CredentialError> SecretCredentialStore::remove(std::string_view target) {
  auto match = match_target(target);
  if (!match) return match.failure();
  GError* error = nullptr;
  gboolean removed = secret_service_clear_sync(match->service.get(), &kSchema,
                                               match->attributes.get(), nullptr, &error);
  if (auto failure = take_error(error)) return fail(*failure);
  if (!removed) return fail(CredentialError::not_found);
  return {};
}

CredentialStore& system_credential_store() {
  static SecretCredentialStore store;
  return store;
}

}  // namespace tidewell::platform
