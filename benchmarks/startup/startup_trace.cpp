// A start-up tracer for the start-up benchmark (scripts/bench-startup.sh --trace), preloaded into
// the application and into the bare view alike: it wraps the library calls that start-up is made
// of (display and toolkit set-up, D-Bus, settings, web view and page loads, asset answers, bridge
// answers, threads and child processes, PNG, Brotli and SQLite) and appends one line per call to
// the file named by STARTUP_TRACE_FILE:
//   <CLOCK_MONOTONIC start, ns> <duration, ns> <process>:<thread, "main" for the first> <call> <detail>
// Calls nested in another traced call are written too; the reader shows them indented. With
// STARTUP_TRACE_STALLS it also writes the stalls of each process's main loop (heartbeat benchmark).
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <X11/Xlib.h>
#include <brotli/decode.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <png.h>
#include <pthread.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// CLOCK_MONOTONIC is system-wide, so lines from the application, the bare view and their children
// sort on one timeline. For example, 3 s and 5 ns gives 3000000005.
std::int64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

// Opened once per process on first use. O_APPEND makes each write land at the end even when
// several processes share the file, and O_CLOEXEC keeps the descriptor out of exec'd programs,
// which open their own. Without STARTUP_TRACE_FILE the value is -1 and nothing is written.
int trace_fd() {
  static const int fd = [] {
    const char* path = getenv("STARTUP_TRACE_FILE");
    return path != nullptr ? open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600) : -1;
  }();
  return fd;
}

void write_line(std::int64_t start, std::int64_t duration, const char* call, const std::string& detail) {
  const int fd = trace_fd();
  if (fd < 0) return;
  // PR_GET_NAME writes up to 16 bytes including its terminator; the extra zeroed byte keeps the
  // name terminated.
  char name[17] = {};
  prctl(PR_GET_NAME, name);
  // The first thread is recognised by its thread id equalling the process id. Spaces become
  // underscores so the fields before the detail stay space-separated.
  std::string thread = std::string(program_invocation_short_name).substr(0, 15) + ":" +
                       (gettid() == getpid() ? std::string("main") : std::string(name));
  for (char& c : thread) {
    if (c == ' ') c = '_';
  }
  // The detail is the last field and may hold spaces. It is capped at 160 bytes and has newlines
  // replaced, so each call stays on one line.
  std::string shown = detail.substr(0, 160);
  for (char& c : shown) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  const std::string line =
      std::to_string(start) + " " + std::to_string(duration) + " " + thread + " " + call + " " + shown + "\n";
  (void)!write(fd, line.data(), line.size());
}

template <class F>
F next(const char* name) {
  // RTLD_NEXT finds the definition after this preloaded library, which is the real function being
  // wrapped.
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// A function of a library the traced program has loaded, or nullptr: the tracer links none of them,
// so that it loads into any program the traced one starts (its helpers too) at no cost.
template <class F>
F loaded(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

// Times one call of the wrapped function.
struct Span {
  const char* call;
  std::string detail;
  std::int64_t start = now_ns();
  Span(const char* c, std::string d = {}) : call(c), detail(std::move(d)) {}
  ~Span() { write_line(start, now_ns() - start, call, detail); }
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;
};

// Constructing a std::string from a null pointer is undefined, hence the placeholder.
std::string text(const char* value) { return value != nullptr ? value : "(null)"; }

// With STARTUP_TRACE_STALLS=<ms>, a timer on the default main context (the UI thread's loop) that
// writes every dispatch that comes that much later than due as "loop-stall".
// Its detail is the CPU time the thread spent meanwhile: near the stall's length when the thread
// itself was busy, near zero when it waited (for a lock, or for a CPU on a loaded machine).
struct StallWatch {
  std::int64_t period_ns;
  std::int64_t threshold_ns;
  // A due_ns of 0 means no tick has run yet; cpu_ns is the thread's CPU time at the previous tick.
  std::int64_t due_ns = 0;
  std::int64_t cpu_ns = 0;
};

std::int64_t thread_cpu_ns() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

// With a 5 ms period and a 20 ms threshold, a tick due at 100 ms that runs at 130 ms is 30 ms
// late. It writes a line starting at 100 ms with a duration of 30 ms, then schedules the next due
// time from now.
gboolean on_stall_tick(gpointer data) {
  auto* watch = static_cast<StallWatch*>(data);
  const std::int64_t now = now_ns();
  const std::int64_t cpu = thread_cpu_ns();
  // The first tick only sets the baseline.
  if (watch->due_ns != 0 && now - watch->due_ns > watch->threshold_ns) {
    write_line(watch->due_ns, now - watch->due_ns, "loop-stall",
               "cpu " + std::to_string((cpu - watch->cpu_ns) / 1000000) + " ms");
  }
  watch->due_ns = now + watch->period_ns;
  watch->cpu_ns = cpu;
  // Keeps the timer repeating for the life of the process.
  return G_SOURCE_CONTINUE;
}

// Runs when the library is loaded, before the program's main. readlink does not terminate its
// output, hence the zeroed buffer and the size minus one.
__attribute__((constructor)) void process_loaded() {
  char exe[256] = {};
  (void)!readlink("/proc/self/exe", exe, sizeof exe - 1);
  write_line(now_ns(), 0, "libraries-loaded", exe);
  if (const char* stalls = getenv("STARTUP_TRACE_STALLS")) {
    constexpr int kPeriodMs = 5;
    // Found only if GLib is already loaded. The timer is attached to the default main context and
    // fires once a loop such as gtk_main runs it.
    const auto timeout_add = loaded<guint (*)(guint, GSourceFunc, gpointer)>("g_timeout_add");
    if (timeout_add == nullptr) return;
    // The threshold is given in milliseconds, so "20" becomes 20,000,000 ns. The watch is never
    // freed and lives as long as the process.
    auto* watch = new StallWatch{std::int64_t{kPeriodMs} * 1000000, std::atoll(stalls) * 1000000};
    timeout_add(kPeriodMs, on_stall_tick, watch);
  }
}

}  // namespace

extern "C" {

gboolean gtk_init_check(int* argc, char*** argv) {
  // Each wrapper resolves the real function once through a static local, then times it with a Span
  // declared before the call.
  static auto real = next<gboolean (*)(int*, char***)>("gtk_init_check");
  Span span("gtk_init_check");
  return real(argc, argv);
}

void gtk_init(int* argc, char*** argv) {
  static auto real = next<void (*)(int*, char***)>("gtk_init");
  Span span("gtk_init");
  real(argc, argv);
}

void gtk_main() {
  static auto real = next<void (*)()>("gtk_main");
  // A zero-length mark at entry, because gtk_main returns only when the loop ends.
  write_line(now_ns(), 0, "gtk_main", "");
  real();
}

Display* XOpenDisplay(const char* name) {
  static auto real = next<Display* (*)(const char*)>("XOpenDisplay");
  Span span("XOpenDisplay", text(name));
  return real(name);
}

GDBusConnection* g_bus_get_sync(GBusType type, GCancellable* cancellable, GError** error) {
  static auto real = next<GDBusConnection* (*)(GBusType, GCancellable*, GError**)>("g_bus_get_sync");
  Span span("g_bus_get_sync");
  GDBusConnection* bus = real(type, cancellable, error);
  // Set after the call; the Span's destructor writes it.
  span.detail = bus != nullptr ? "connected" : "failed";
  return bus;
}

GVariant* g_dbus_connection_call_sync(GDBusConnection* connection, const gchar* bus_name, const gchar* object_path,
                                      const gchar* interface_name, const gchar* method_name, GVariant* parameters,
                                      const GVariantType* reply_type, GDBusCallFlags flags, gint timeout_msec,
                                      GCancellable* cancellable, GError** error) {
  static auto real = next<GVariant* (*)(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                        GVariant*, const GVariantType*, GDBusCallFlags, gint, GCancellable*, GError**)>(
      "g_dbus_connection_call_sync");
  Span span("g_dbus_connection_call_sync", text(bus_name) + " " + text(interface_name) + "." + text(method_name));
  return real(connection, bus_name, object_path, interface_name, method_name, parameters, reply_type, flags,
              timeout_msec, cancellable, error);
}

GDBusProxy* g_dbus_proxy_new_for_bus_sync(GBusType type, GDBusProxyFlags flags, GDBusInterfaceInfo* info,
                                          const gchar* name, const gchar* object_path, const gchar* interface_name,
                                          GCancellable* cancellable, GError** error) {
  static auto real = next<GDBusProxy* (*)(GBusType, GDBusProxyFlags, GDBusInterfaceInfo*, const gchar*, const gchar*,
                                          const gchar*, GCancellable*, GError**)>("g_dbus_proxy_new_for_bus_sync");
  Span span("g_dbus_proxy_new_for_bus_sync", text(name) + " " + text(interface_name));
  return real(type, flags, info, name, object_path, interface_name, cancellable, error);
}

GSettings* g_settings_new_full(GSettingsSchema* schema, GSettingsBackend* backend, const gchar* path) {
  static auto real = next<GSettings* (*)(GSettingsSchema*, GSettingsBackend*, const gchar*)>("g_settings_new_full");
  static auto schema_id = loaded<const gchar* (*)(GSettingsSchema*)>("g_settings_schema_get_id");
  // The schema id is read from the schema object itself when one is given.
  Span span("g_settings_new_full", text(schema != nullptr ? schema_id(schema) : nullptr));
  return real(schema, backend, path);
}

GSettingsSchemaSource* g_settings_schema_source_get_default() {
  static auto real = next<GSettingsSchemaSource* (*)()>("g_settings_schema_source_get_default");
  Span span("g_settings_schema_source_get_default");
  return real();
}

WebKitWebContext* webkit_web_context_new_ephemeral() {
  static auto real = next<WebKitWebContext* (*)()>("webkit_web_context_new_ephemeral");
  Span span("webkit_web_context_new_ephemeral");
  return real();
}

void webkit_web_view_load_uri(WebKitWebView* view, const gchar* uri) {
  static auto real = next<void (*)(WebKitWebView*, const gchar*)>("webkit_web_view_load_uri");
  Span span("webkit_web_view_load_uri", text(uri));
  real(view, uri);
}

void webkit_web_view_load_html(WebKitWebView* view, const gchar* content, const gchar* base_uri) {
  static auto real = next<void (*)(WebKitWebView*, const gchar*, const gchar*)>("webkit_web_view_load_html");
  Span span("webkit_web_view_load_html", text(base_uri));
  real(view, content, base_uri);
}

void webkit_uri_scheme_request_finish_with_response(WebKitURISchemeRequest* request,
                                                    WebKitURISchemeResponse* response) {
  static auto real = next<void (*)(WebKitURISchemeRequest*, WebKitURISchemeResponse*)>(
      "webkit_uri_scheme_request_finish_with_response");
  static auto path = loaded<const gchar* (*)(WebKitURISchemeRequest*)>("webkit_uri_scheme_request_get_path");
  // The detail is the path of the request being answered.
  Span span("asset-answered", text(path(request)));
  real(request, response);
}

void webkit_web_view_evaluate_javascript(WebKitWebView* view, const char* script, gssize length, const char* world_name,
                                         const char* source_uri, GCancellable* cancellable,
                                         GAsyncReadyCallback callback, gpointer user_data) {
  static auto real = next<void (*)(WebKitWebView*, const char*, gssize, const char*, const char*, GCancellable*,
                                   GAsyncReadyCallback, gpointer)>("webkit_web_view_evaluate_javascript");
  // A negative length means the script is NUL-terminated; only its first 60 bytes are kept.
  Span span("evaluate_javascript",
            std::string(script, length >= 0 ? static_cast<std::size_t>(length) : std::strlen(script)).substr(0, 60));
  real(view, script, length, world_name, source_uri, cancellable, callback, user_data);
}

char* jsc_value_to_string(JSCValue* value) {
  static auto real = next<char* (*)(JSCValue*)>("jsc_value_to_string");
  // The detail is the first 80 bytes of the resulting string, filled in after the conversion.
  Span span("bridge-message");
  char* result = real(value);
  span.detail = text(result).substr(0, 80);
  return result;
}

GtkStatusIcon* gtk_status_icon_new() {
  static auto real = next<GtkStatusIcon* (*)()>("gtk_status_icon_new");
  Span span("gtk_status_icon_new");
  return real();
}

AppIndicator* app_indicator_new_with_path(const gchar* id, const gchar* icon_name, AppIndicatorCategory category,
                                          const gchar* icon_theme_path) {
  static auto real = next<AppIndicator* (*)(const gchar*, const gchar*, AppIndicatorCategory, const gchar*)>(
      "app_indicator_new_with_path");
  Span span("app_indicator_new_with_path");
  return real(id, icon_name, category, icon_theme_path);
}

int png_image_finish_read(png_imagep image, png_const_colorp background, void* buffer, png_int_32 row_stride,
                          void* colormap) {
  static auto real = next<int (*)(png_imagep, png_const_colorp, void*, png_int_32, void*)>("png_image_finish_read");
  Span span("png_image_finish_read");
  return real(image, background, buffer, row_stride, colormap);
}

BrotliDecoderResult BrotliDecoderDecompressStream(BrotliDecoderState* state, size_t* available_in,
                                                  const uint8_t** next_in, size_t* available_out, uint8_t** next_out,
                                                  size_t* total_out) {
  static auto real =
      next<BrotliDecoderResult (*)(BrotliDecoderState*, size_t*, const uint8_t**, size_t*, uint8_t**, size_t*)>(
          "BrotliDecoderDecompressStream");
  Span span("BrotliDecoderDecompressStream");
  return real(state, available_in, next_in, available_out, next_out, total_out);
}

int sqlite3_open_v2(const char* filename, sqlite3** db, int flags, const char* vfs) {
  static auto real = next<int (*)(const char*, sqlite3**, int, const char*)>("sqlite3_open_v2");
  Span span("sqlite3_open_v2", text(filename));
  return real(filename, db, flags, vfs);
}

EGLDisplay eglGetPlatformDisplay(EGLenum platform, void* native_display, const EGLAttrib* attributes) {
  static auto real = next<EGLDisplay (*)(EGLenum, void*, const EGLAttrib*)>("eglGetPlatformDisplay");
  Span span("eglGetPlatformDisplay");
  return real(platform, native_display, attributes);
}

EGLDisplay eglGetPlatformDisplayEXT(EGLenum platform, void* native_display, const EGLint* attributes) {
  static auto real = next<EGLDisplay (*)(EGLenum, void*, const EGLint*)>("eglGetPlatformDisplayEXT");
  Span span("eglGetPlatformDisplayEXT");
  return real(platform, native_display, attributes);
}

EGLDisplay eglGetDisplay(EGLNativeDisplayType native_display) {
  static auto real = next<EGLDisplay (*)(EGLNativeDisplayType)>("eglGetDisplay");
  Span span("eglGetDisplay");
  return real(native_display);
}

EGLBoolean eglInitialize(EGLDisplay display, EGLint* major, EGLint* minor) {
  static auto real = next<EGLBoolean (*)(EGLDisplay, EGLint*, EGLint*)>("eglInitialize");
  Span span("eglInitialize");
  return real(display, major, minor);
}

// Returns the pattern's first family, or an empty string when it has none.
static std::string family_of(FcPattern* pattern) {
  static auto get_string = loaded<FcResult (*)(const FcPattern*, const char*, int, FcChar8**)>("FcPatternGetString");
  FcChar8* family = nullptr;
  if (get_string(pattern, FC_FAMILY, 0, &family) != FcResultMatch) return "";
  return text(reinterpret_cast<const char*>(family));
}

FcPattern* FcFontMatch(FcConfig* config, FcPattern* pattern, FcResult* result) {
  static auto real = next<FcPattern* (*)(FcConfig*, FcPattern*, FcResult*)>("FcFontMatch");
  Span span("FcFontMatch");
  // The family lookup runs inside the span, so its time counts toward the call.
  span.detail = family_of(pattern);
  return real(config, pattern, result);
}

FcFontSet* FcFontSort(FcConfig* config, FcPattern* pattern, FcBool trim, FcCharSet** csp, FcResult* result) {
  static auto real = next<FcFontSet* (*)(FcConfig*, FcPattern*, FcBool, FcCharSet**, FcResult*)>("FcFontSort");
  Span span("FcFontSort");
  span.detail = family_of(pattern);
  return real(config, pattern, trim, csp, result);
}

FcBool FcConfigSubstitute(FcConfig* config, FcPattern* pattern, FcMatchKind kind) {
  static auto real = next<FcBool (*)(FcConfig*, FcPattern*, FcMatchKind)>("FcConfigSubstitute");
  Span span("FcConfigSubstitute");
  return real(config, pattern, kind);
}

FcConfig* FcInitLoadConfigAndFonts() {
  static auto real = next<FcConfig* (*)()>("FcInitLoadConfigAndFonts");
  Span span("FcInitLoadConfigAndFonts");
  return real();
}

// No Span is used here because one would also write from the child. The child (pid 0) writes
// nothing; the parent writes the child's pid, or -1 on failure.
pid_t fork() {
  static auto real = next<pid_t (*)()>("fork");
  const std::int64_t start = now_ns();
  const pid_t pid = real();
  if (pid != 0) write_line(start, now_ns() - start, "fork", std::to_string(pid));
  return pid;
}

int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
  static auto real = next<int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                                  char* const[], char* const[])>("posix_spawn");
  // The detail is the program path plus its first argument, when there is one.
  Span span("posix_spawn",
            text(path) + (argv[0] != nullptr && argv[1] != nullptr ? std::string(" ") + argv[1] : std::string()));
  return real(pid, path, actions, attributes, argv, envp);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  static auto real = next<int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)>("pthread_create");
  // A zero-length mark written by the creating thread before the new thread exists.
  write_line(now_ns(), 0, "pthread_create", "");
  return real(thread, attr, start, arg);
}

}  // extern "C"
