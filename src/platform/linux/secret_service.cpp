/*
 * Implements the credential store as blocking libsecret calls against the Secret Service, each
 * credential matched by the schema's service and user attributes. read() and find() get
 * libsecret's service object and look the item up with search_item(). Only read() may unlock a
 * locked item, under unlock_mutex_, and after one failed unlock it stops prompting for the life of
 * the object. write() and remove() go through libsecret's password calls by attributes.
 * store_error() turns every GError into an Error, using kNoAccessPrefix for an unreachable or
 * locked service and kStoreFailurePrefix for anything else.
 */
#include "platform/linux/secret_service.h"

#include <libsecret/secret.h>

#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "platform/linux/secret_text.h"

namespace vandrel {

namespace {

// Built once, on first use, as a function-local static. The two attributes are the lookup keys
// that every call here passes, and the zero-initialised attribute slots after them end the list.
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

// Owning wrappers, so that each GError, SecretValue, service object, attribute table and search
// result list is released on every return path, the early error returns included.
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;

struct TableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using AttributesPtr = std::unique_ptr<GHashTable, TableUnref>;

struct ItemsFree {
  void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
using ItemsPtr = std::unique_ptr<GList, ItemsFree>;

// The text a read returns when the item stays locked, with the same prefix that store_error gives
// an unreachable or locked service.
const std::string kLockedText = std::string(kNoAccessPrefix) + "the keyring is locked";

// The service cannot be reached, or will not open the collection for us.
bool is_unavailable(const GError& error) {
  // Any I/O error counts as no access. From libsecret only a locked collection counts, and from
  // D-Bus only the codes below, for a service that is missing, silent or cannot be started. Every
  // other error is a store failure.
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

// Precondition: `error` holds an error, since it is dereferenced without a check.
Error store_error(const ErrorPtr& error) {
  return make_error(std::string(is_unavailable(*error) ? kNoAccessPrefix : kStoreFailurePrefix) +
                    error->message);
}

// The label shown in the keyring, for example user "u" and service "s" give "u.s". Lookups never
// use it; they go by attributes.
std::string item_label(const CredentialId& id) { return id.user + "." + id.service; }

// Asks the service to unlock `item`, which prompts the user unless another read has just had it
// unlocked. A dismissed prompt unlocks nothing and is a failure.
Status unlock_item(SecretService* service, SecretItem* item) {
  // secret_service_unlock_sync takes a list, so a one-element list is built around the borrowed
  // item. Only the list cell is freed afterwards, not the item.
  GList* objects = g_list_prepend(nullptr, item);
  GError* raw_error = nullptr;
  const gint unlocked = secret_service_unlock_sync(service, objects, nullptr, nullptr, &raw_error);
  g_list_free(objects);
  ErrorPtr error(raw_error);
  if (error) return store_error(error);
  // The count of objects unlocked. A count of 0 with no error means the prompt was dismissed.
  if (unlocked < 1) return make_error(kLockedText);
  return {};
}

// The first item of the credential `id`, none when it is not stored. Without
// SECRET_SEARCH_UNLOCK: a locked item comes back locked instead of prompting.
Result<ItemsPtr> search_item(SecretService* service, const CredentialId& id,
                             SecretSearchFlags flags) {
  // Built from the same schema as the search. The null pointer ends the variadic name/value list.
  AttributesPtr attributes(secret_attributes_build(credential_schema(), "service",
                                                   id.service.c_str(), "user", id.user.c_str(),
                                                   static_cast<const char*>(nullptr)));
  GError* raw_error = nullptr;
  // The list belongs to the caller. No match and no error gives a null list, which callers read as
  // not stored.
  ItemsPtr items(secret_service_search_sync(service, credential_schema(), attributes.get(), flags,
                                            nullptr, &raw_error));
  ErrorPtr error(raw_error);
  if (error) return store_error(error);
  return items;
}

}  // namespace

// The thread captures nothing, so it may outlive this store. Its only lasting effect is the
// service object libsecret keeps; its error is dropped, and each later call reports its own from
// its own secret_service_get_sync.
void SecretServiceCredentials::connect_in_background() {
  std::thread([] {
    GError* raw_error = nullptr;
    // libsecret keeps the service it made, session included, for the reads that follow.
    ServicePtr service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw_error));
    ErrorPtr error(raw_error);
  }).detach();
}

Result<std::string> SecretServiceCredentials::read(const CredentialId& id) {
  GError* raw_error = nullptr;
  ServicePtr service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw_error));
  ErrorPtr error(raw_error);
  if (error) return store_error(error);

  // Loads secrets but does not unlock, so an unlocked item comes back with its secret and a locked
  // one comes back locked, without a prompt.
  auto items = search_item(service.get(), id, SECRET_SEARCH_LOAD_SECRETS);
  if (!items) return make_error(items.error());
  if (!*items) return make_error(kNoEntryText);
  // When several items share the attributes, only the first one found is read.
  auto* item = static_cast<SecretItem*>(items->get()->data);

  if (secret_item_get_locked(item)) {
    // Unlocking is serialised. A read waiting here while another prompts finds unlock_dismissed_
    // already set if that prompt failed, and returns without prompting again.
    std::lock_guard lock(unlock_mutex_);
    if (unlock_dismissed_) return make_error(kLockedText);
    if (auto unlocked = unlock_item(service.get(), item); !unlocked) {
      // Any unlock failure sets the flag, whether a dismissed prompt or a service error, so no
      // later read prompts in the life of this object.
      unlock_dismissed_ = true;
      return make_error(unlocked.error());
    }
    // The item was searched while locked, so its secret was not loaded then; it is loaded now that
    // the item is unlocked.
    raw_error = nullptr;
    secret_item_load_secret_sync(item, nullptr, &raw_error);
    error.reset(raw_error);
    if (error) return store_error(error);
  }
  // Even on these paths the value can be null, and that is reported as a store failure.
  ValuePtr value(secret_item_get_secret(item));
  if (!value) return make_error(std::string(kStoreFailurePrefix) + "the item has no secret");
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  const gchar* type = secret_value_get_content_type(value.get());
  // A null content type becomes empty, which text_of_secret treats as text unless the bytes show
  // the earlier form.
  auto text = text_of_secret(std::string_view(bytes, length), type != nullptr ? type : "");
  if (!text) return make_error(std::string(kStoreFailurePrefix) + "the secret is not text");
  return std::move(*text);
}

Status SecretServiceCredentials::write(const CredentialId& id, std::string_view text) {
  // Text holding a zero byte is refused before anything reaches the service, because it would read
  // back as the earlier UTF-16LE form.
  if (auto writable = check_secret_text(text); !writable)
    return make_error(std::string(kStoreFailurePrefix) + writable.error());
  // libsecret copies the text into memory of its own that it wipes when the value goes.
  static const char kEmpty[] = "";
  // An empty view's data() may be null, so empty text passes a real empty string instead.
  ValuePtr value(secret_value_new(text.empty() ? kEmpty : text.data(),
                                  static_cast<gssize>(text.size()), kTextContentType));
  GError* raw_error = nullptr;
  // Stores into the default collection and replaces an item with the same schema and attributes,
  // which is how an earlier-form item gets rewritten as text.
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
  // FALSE with no error means no item matched, and that is reported as not stored.
  if (!removed) return make_error(kNoEntryText);
  return {};
}

Status SecretServiceCredentials::find(const CredentialId& id) {
  // No session: no secret is to travel.
  GError* raw_error = nullptr;
  ServicePtr service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw_error));
  ErrorPtr error(raw_error);
  if (error) return store_error(error);
  // Neither loads secrets nor unlocks, so a locked item still counts as found.
  auto items = search_item(service.get(), id, SECRET_SEARCH_NONE);
  if (!items) return make_error(items.error());
  if (!*items) return make_error(kNoEntryText);
  return {};
}

}  // namespace vandrel
