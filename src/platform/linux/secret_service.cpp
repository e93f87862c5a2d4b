#include "platform/linux/secret_service.h"

#include <libsecret/secret.h>

#include <memory>
#include <string>

namespace vandrel {

namespace {

const SecretSchema* credential_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "io.vandrel.desktop.Credential";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// The service cannot be reached, or will not open the collection for us.
bool is_unavailable(const GError& error) {
  if (error.domain == G_IO_ERROR) return true;
  if (error.domain == SECRET_ERROR) return error.code == SECRET_ERROR_IS_LOCKED;
  if (error.domain != G_DBUS_ERROR) return false;
  switch (error.code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_TIMEOUT:
    case G_DBUS_ERROR_TIMED_OUT:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      return true;
    default:
      return false;
  }
}

Error store_error(const ErrorPtr& error) {
  return make_error(std::string(is_unavailable(*error) ? kNoAccessPrefix : kStoreFailurePrefix) +
                    error->message);
}

std::string item_label(const CredentialId& id) { return id.user + "." + id.service; }

}  // namespace

Result<SecretBytes> SecretServiceCredentials::read(const CredentialId& id) {
  GError* raw_error = nullptr;
  ValuePtr value(secret_password_lookup_binary_sync(
      credential_schema(), nullptr, &raw_error, "service", id.service.c_str(), "user",
      id.user.c_str(), static_cast<const char*>(nullptr)));
  ErrorPtr error(raw_error);
  if (error) return store_error(error);
  if (!value) return make_error(kNoEntryText);
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  return SecretBytes(reinterpret_cast<const uint8_t*>(bytes), length);
}

Status SecretServiceCredentials::write(const CredentialId& id, const SecretBytes& secret) {
  // libsecret copies the bytes into memory of its own that it wipes when the value goes.
  static const char kEmpty[] = "";
  const char* bytes = secret.empty() ? kEmpty : reinterpret_cast<const char*>(secret.data());
  ValuePtr value(
      secret_value_new(bytes, static_cast<gssize>(secret.size()), "application/octet-stream"));
  GError* raw_error = nullptr;
  const gboolean stored = secret_password_store_binary_sync(
      credential_schema(), SECRET_COLLECTION_DEFAULT, item_label(id).c_str(), value.get(), nullptr,
      &raw_error, "service", id.service.c_str(), "user", id.user.c_str(),
      static_cast<const char*>(nullptr));
  ErrorPtr error(raw_error);
  if (error) return store_error(error);
  if (!stored) return make_error(std::string(kStoreFailurePrefix) + "the item was not stored");
  return {};
}

Status SecretServiceCredentials::remove(const CredentialId& id) {
  GError* raw_error = nullptr;
  const gboolean removed = secret_password_clear_sync(
      credential_schema(), nullptr, &raw_error, "service", id.service.c_str(), "user",
      id.user.c_str(), static_cast<const char*>(nullptr));
  ErrorPtr error(raw_error);
  if (error) return store_error(error);
  if (!removed) return make_error(kNoEntryText);
  return {};
}

}  // namespace vandrel
