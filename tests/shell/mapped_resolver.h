/*
 * Defines a GResolver subclass whose lookups by name first consult a map of names to address text,
 * and hand any unmapped name to the resolver that was the default before. MappedResolver installs
 * an instance as the process's default in its constructor and puts the saved resolver back in its
 * destructor. The map and the saved resolver live in MappedResolverState's static members, because
 * the GObject functions receive no pointer to the C++ object. That state is per process, so it
 * holds one map at a time. Synchronous, asynchronous and flagged lookups all try mapped_addresses
 * first and the fallback second, and both finish functions unwrap the same GTask.
 */
#pragma once

// A double of the system's resolver, at the platform boundary: while a MappedResolver lives, the
// process's default GResolver resolves each of its names to its address, as a hosts entry or a
// rebinding DNS server would, and every other name as the resolver before it did.

#include <gio/gio.h>

#include <map>
#include <string>

namespace vandrel::test {

struct MappedResolverState {
  static inline std::map<std::string, std::string> names;
  // Holds the reference taken by g_resolver_get_default; the destructor releases it.
  static inline GResolver* fallback = nullptr;
};

// The parent comes first, the layout GObject requires of instance and class structs.
struct VandrelMappedResolver {
  GResolver parent;
};
struct VandrelMappedResolverClass {
  GResolverClass parent_class;
};

// Generates vandrel_mapped_resolver_get_type and relies on the class_init and init functions
// defined below.
G_DEFINE_TYPE(VandrelMappedResolver, vandrel_mapped_resolver, G_TYPE_RESOLVER)

inline GList* mapped_addresses(const char* name) {
  // An exact, case-sensitive match on the whole name.
  const auto it = MappedResolverState::names.find(name);
  if (it == MappedResolverState::names.end()) return nullptr;
  // A one-element list owning a new GInetAddress built from the mapped text.
  return g_list_append(nullptr, g_inet_address_new_from_string(it->second.c_str()));
}

inline GList* mapped_lookup(GResolver*, const char* name, GCancellable* cancellable,
                            GError** error) {
  if (GList* mapped = mapped_addresses(name)) return mapped;
  // An unmapped name goes to the saved resolver with the caller's cancellable and error.
  return g_resolver_lookup_by_name(MappedResolverState::fallback, name, cancellable, error);
}

inline void mapped_lookup_async(GResolver* resolver, const char* name, GCancellable* cancellable,
                                GAsyncReadyCallback callback, gpointer data) {
  // The task carries the caller's callback and data; mapped_lookup_finish reads its pointer.
  GTask* task = g_task_new(resolver, cancellable, callback, data);
  if (GList* mapped = mapped_addresses(name)) {
    // The destroy notify frees the list if the result is never taken.
    g_task_return_pointer(task, mapped,
                          reinterpret_cast<GDestroyNotify>(g_resolver_free_addresses));
    // Return first, then drop the creator's reference: the usual GTask order.
    g_object_unref(task);
    return;
  }
  // The task is passed as user data to the fallback's asynchronous lookup. The lambda captures
  // nothing, so it converts to a plain C callback, and it passes the fallback's list or error on
  // to the task.
  g_resolver_lookup_by_name_async(
      MappedResolverState::fallback, name, cancellable,
      [](GObject* source, GAsyncResult* result, gpointer pending) {
        GTask* answer = G_TASK(pending);
        GError* failure = nullptr;
        GList* found = g_resolver_lookup_by_name_finish(G_RESOLVER(source), result, &failure);
        // On failure, ownership of failure passes to the task.
        if (found == nullptr)
          g_task_return_error(answer, failure);
        else
          g_task_return_pointer(answer, found,
                                reinterpret_cast<GDestroyNotify>(g_resolver_free_addresses));
        g_object_unref(answer);
      },
      task);
}

inline void mapped_lookup_with_flags_async(GResolver* resolver, const char* name,
                                           GResolverNameLookupFlags, GCancellable* cancellable,
                                           GAsyncReadyCallback callback, gpointer data) {
  // The flags are dropped, so an IPv4-only or IPv6-only request for a mapped name still gets the
  // mapped address, whichever family it is.
  mapped_lookup_async(resolver, name, cancellable, callback, data);
}

inline GList* mapped_lookup_finish(GResolver*, GAsyncResult* result, GError** error) {
  // Serves both finish functions: the list goes to the caller, or error is set.
  return static_cast<GList*>(g_task_propagate_pointer(G_TASK(result), error));
}

inline void vandrel_mapped_resolver_class_init(VandrelMappedResolverClass* type) {
  GResolverClass* resolver = G_RESOLVER_CLASS(type);
  resolver->lookup_by_name = mapped_lookup;
  resolver->lookup_by_name_async = mapped_lookup_async;
  resolver->lookup_by_name_finish = mapped_lookup_finish;
  resolver->lookup_by_name_with_flags_async = mapped_lookup_with_flags_async;
  resolver->lookup_by_name_with_flags_finish = mapped_lookup_finish;
}

inline void vandrel_mapped_resolver_init(VandrelMappedResolver*) {}

class MappedResolver {
 public:
  // name -> the text of its address
  explicit MappedResolver(std::map<std::string, std::string> names) {
    MappedResolverState::names = std::move(names);
    MappedResolverState::fallback = g_resolver_get_default();
    // The new instance has no per-object state; everything it needs is in MappedResolverState.
    GResolver* mapped = G_RESOLVER(g_object_new(vandrel_mapped_resolver_get_type(), nullptr));
    g_resolver_set_default(mapped);
    // g_resolver_set_default takes its own reference, so this one is dropped; the resolver then
    // lives as long as it stays the default.
    g_object_unref(mapped);
  }
  ~MappedResolver() {
    // The saved resolver is reinstated before its reference is released.
    g_resolver_set_default(MappedResolverState::fallback);
    g_object_unref(MappedResolverState::fallback);
    MappedResolverState::fallback = nullptr;
  }
  // A copy would restore the default and release the saved reference a second time.
  MappedResolver(const MappedResolver&) = delete;
  MappedResolver& operator=(const MappedResolver&) = delete;
};

}  // namespace vandrel::test
