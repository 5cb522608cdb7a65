// The API key in the desktop keyring, through the Secret Service (libsecret).
//
// Every call is asynchronous, run on a private main context of the calling
// thread and cancelled after a time limit: a locked or missing keyring can
// otherwise open a password prompt and hold the caller for ever.
#include "platform/linux/services/secret_store_libsecret.h"

#include <libsecret/secret.h>

#include <mutex>
#include <optional>
#include <utility>

namespace orvanta::platform {

namespace {

// How long a cancelled call may take to come back before it is abandoned.
constexpr guint CANCEL_GRACE_MS = 1000;

const SecretSchema* orvanta_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "org.orvanta.Orvanta";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"entry", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// libsecret keeps one connection per process; one call at a time keeps the
// private main contexts of different threads out of each other's way.
std::mutex call_mutex;

// Filled by the completion callback, on the thread that waits for it.
struct Pending {
  GAsyncResult* result = nullptr;
  bool done = false;
  bool gave_up = false;
};

void on_done(GObject*, GAsyncResult* result, gpointer data) {
  auto* p = static_cast<Pending*>(data);
  p->result = G_ASYNC_RESULT(g_object_ref(result));
  p->done = true;
}

struct GErrorText {
  GError* error = nullptr;
  ~GErrorText() {
    if (error) g_error_free(error);
  }
};

class LibsecretStore final : public SecretStore {
 public:
  LibsecretStore(std::string entry, std::chrono::milliseconds limit) : entry_(std::move(entry)), limit_(limit) {}

  std::optional<std::string> read() override {
    GErrorText err;
    gchar* secret = nullptr;
    run("read", [&](GHashTable* attrs, GCancellable* c, Pending* p) {
      secret_password_lookupv(orvanta_schema(), attrs, c, on_done, p);
    }, [&](GAsyncResult* r) { secret = secret_password_lookup_finish(r, &err.error); }, err);
    if (!secret) return std::nullopt;
    std::string value(secret);
    secret_password_free(secret);
    return value;
  }

  void write(const std::string& secret) override {
    GErrorText err;
    const std::string label = "Orvanta: " + entry_;
    run("store", [&](GHashTable* attrs, GCancellable* c, Pending* p) {
      secret_password_storev(orvanta_schema(), attrs, nullptr, label.c_str(), secret.c_str(), c, on_done, p);
    }, [&](GAsyncResult* r) { secret_password_store_finish(r, &err.error); }, err);
  }

  void clear() override {
    GErrorText err;
    // FALSE without an error means there was nothing to remove.
    run("clear", [&](GHashTable* attrs, GCancellable* c, Pending* p) {
      secret_password_clearv(orvanta_schema(), attrs, c, on_done, p);
    }, [&](GAsyncResult* r) { secret_password_clear_finish(r, &err.error); }, err);
  }

  bool exists() override {
    GErrorText err;
    GList* found = nullptr;
    // Without SECRET_SEARCH_UNLOCK a locked item is listed as it is, so a
    // locked keyring never prompts here.
    run("search", [&](GHashTable* attrs, GCancellable* c, Pending* p) {
      secret_password_searchv(orvanta_schema(), attrs, SECRET_SEARCH_ALL, c, on_done, p);
    }, [&](GAsyncResult* r) { found = secret_password_search_finish(r, &err.error); }, err);
    const bool any = found != nullptr;
    g_list_free_full(found, g_object_unref);
    return any;
  }

 private:
  // Starts one call on a private main context and iterates that context
  // until the call completes, the time limit cancels it, or (should a
  // cancelled call not come back) the grace period ends. Throws
  // SecretStoreError for a failure or a time-out.
  template <typename Start, typename Finish>
  void run(const char* what, Start start, Finish finish, GErrorText& err) {
    std::lock_guard lock(call_mutex);
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    GCancellable* cancellable = g_cancellable_new();
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attrs, const_cast<char*>("entry"), const_cast<char*>(entry_.c_str()));

    // Abandoned calls keep their Pending: their callback may still run if
    // the context is ever iterated again, which it is not.
    auto* pending = new Pending;
    start(attrs, cancellable, pending);

    const auto limit_ms = static_cast<guint>(limit_.count());
    GSource* cancel_timer = g_timeout_source_new(limit_ms);
    g_source_set_callback(cancel_timer, [](gpointer c) -> gboolean {
      g_cancellable_cancel(static_cast<GCancellable*>(c));
      return G_SOURCE_REMOVE;
    }, cancellable, nullptr);
    g_source_attach(cancel_timer, ctx);
    GSource* give_up_timer = g_timeout_source_new(limit_ms + CANCEL_GRACE_MS);
    g_source_set_callback(give_up_timer, [](gpointer d) -> gboolean {
      static_cast<Pending*>(d)->gave_up = true;
      return G_SOURCE_REMOVE;
    }, pending, nullptr);
    g_source_attach(give_up_timer, ctx);

    while (!pending->done && !pending->gave_up) g_main_context_iteration(ctx, TRUE);
    g_source_destroy(cancel_timer);
    g_source_unref(cancel_timer);
    g_source_destroy(give_up_timer);
    g_source_unref(give_up_timer);

    const bool timed_out = g_cancellable_is_cancelled(cancellable);
    const bool done = pending->done;
    if (done) {
      finish(pending->result);
      g_object_unref(pending->result);
      delete pending;
    }
    g_hash_table_unref(attrs);
    g_object_unref(cancellable);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);

    if (timed_out)
      throw SecretStoreError(std::string("the keyring did not answer the ") + what + " request within " +
                             std::to_string(limit_.count()) + " ms (is it locked?)");
    if (err.error)
      throw SecretStoreError(std::string("the keyring (Secret Service) ") + what + " request failed: " +
                             err.error->message);
  }

  std::string entry_;
  std::chrono::milliseconds limit_;
};

}  // namespace

std::unique_ptr<SecretStore> make_libsecret_store(std::string entry_name, std::chrono::milliseconds time_limit) {
  return std::make_unique<LibsecretStore>(std::move(entry_name), time_limit);
}

std::unique_ptr<SecretStore> make_secret_store() { return make_libsecret_store("openrouter_api_key"); }

}  // namespace orvanta::platform
