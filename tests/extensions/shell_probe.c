/* Loads one built file manager extension as its file manager would, with no display, and
 * drives it from stdin on behalf of the end-to-end script (tests/e2e/shell):
 *   shell-probe nautilus|nemo|caja MODULE.so
 * Commands, one a line, paths escaped as on the state socket (\\, \n, \t):
 *   ask PATH          -> "complete|in-progress<TAB>EMBLEMS<TAB>MENU"; waits for completion
 *   menu PATH...      -> "MENU" for these files selected together
 *   activate LABEL PATH...  -> "activated" once the item is run, "no item" when absent
 *   invalidated PATH SECONDS -> "invalidated" once the extension invalidates it, or "not"
 * EMBLEMS and MENU are joined by "|", "-" when empty. The file objects are plain: they
 * implement the file manager's file-info interface over a path and record the emblems. */
#include <gio/gio.h>
#include <gmodule.h>
#include <libcaja-extension/caja-extension-types.h>
#include <libcaja-extension/caja-file-info.h>
#include <libcaja-extension/caja-info-provider.h>
#include <libcaja-extension/caja-menu-provider.h>
#include <libnemo-extension/nemo-extension-types.h>
#include <libnemo-extension/nemo-file-info.h>
#include <libnemo-extension/nemo-info-provider.h>
#include <libnemo-extension/nemo-menu-provider.h>
#include <nautilus-extension.h>
#include <stdio.h>
#include <string.h>

#include "core/shell_protocol.h"

/* Milliseconds to wait for an update that the provider reported as in progress. */
enum { kCompletionLimitMs = 10000 };

typedef enum { FM_NAUTILUS, FM_NEMO, FM_CAJA } FileManager;

/* --- the plain file object --- */

typedef struct {
  GObject parent;
  /* Owned copy of the unescaped path; every file-info answer is derived from it. */
  char* path;
  /* Owned strings, in the order the extension added them; cleared before each ask. */
  GPtrArray* emblems;
  /* Counts calls to invalidate_extension_info; the invalidated command reads it and resets it. */
  guint invalidated;
} ProbeFile;

typedef struct {
  GObjectClass parent;
} ProbeFileClass;

static GFile* file_location(gpointer file) { return g_file_new_for_path(((ProbeFile*)file)->path); }
static char* file_uri(gpointer file) {
  return g_filename_to_uri(((ProbeFile*)file)->path, NULL, NULL);
}
static char* file_name(gpointer file) { return g_path_get_basename(((ProbeFile*)file)->path); }
static char* file_scheme(gpointer file G_GNUC_UNUSED) { return g_strdup("file"); }
static gboolean file_gone(gpointer file G_GNUC_UNUSED) { return FALSE; }
/* Anything that is not an existing directory, a missing path included, reports as a regular file. */
static GFileType file_type(gpointer file) {
  return g_file_test(((ProbeFile*)file)->path, G_FILE_TEST_IS_DIR) ? G_FILE_TYPE_DIRECTORY
                                                                   : G_FILE_TYPE_REGULAR;
}
static gboolean file_is_directory(gpointer file) {
  return file_type(file) == G_FILE_TYPE_DIRECTORY;
}
static void file_add_emblem(gpointer file, const char* emblem) {
  g_ptr_array_add(((ProbeFile*)file)->emblems, g_strdup(emblem));
}
static void file_invalidate(gpointer file) { ((ProbeFile*)file)->invalidated++; }

/* The three interfaces have the same members under different type names. */
#define PROBE_FILE_INFO_INIT(Iface, prefix)                                        \
  static void prefix##_file_info_init(Iface* iface, gpointer data G_GNUC_UNUSED) { \
    iface->is_gone = (void*)file_gone;                                             \
    iface->get_name = (void*)file_name;                                            \
    iface->get_uri = (void*)file_uri;                                              \
    iface->get_uri_scheme = (void*)file_scheme;                                    \
    iface->is_directory = (void*)file_is_directory;                                \
    iface->add_emblem = (void*)file_add_emblem;                                    \
    iface->invalidate_extension_info = (void*)file_invalidate;                     \
    iface->get_file_type = (void*)file_type;                                       \
    iface->get_location = (void*)file_location;                                    \
  }
/* Each expansion defines <prefix>_file_info_init for one manager's interface. The casts are needed
   because the helpers take gpointer where the interfaces expect their own file types. */
PROBE_FILE_INFO_INIT(NautilusFileInfoInterface, nautilus)
PROBE_FILE_INFO_INIT(NemoFileInfoInterface, nemo)
PROBE_FILE_INFO_INIT(CajaFileInfoIface, caja)

static void probe_file_finalize(GObject* object) {
  /* Frees the path and the emblem array, then chains to GObject's finalize through the peeked
     class. */
  ProbeFile* file = (ProbeFile*)object;
  g_free(file->path);
  g_ptr_array_unref(file->emblems);
  G_OBJECT_CLASS(g_type_class_peek(G_TYPE_OBJECT))->finalize(object);
}

static void probe_file_class_init(gpointer klass, gpointer data G_GNUC_UNUSED) {
  G_OBJECT_CLASS(klass)->finalize = probe_file_finalize;
}

/* Registers "ProbeFile" with only the chosen manager's file-info interface. main calls it once;
   GLib refuses to register the same type name twice. */
static GType probe_file_type(FileManager fm) {
  const GTypeInfo info = {.class_size = sizeof(ProbeFileClass),
                          .class_init = probe_file_class_init,
                          .instance_size = sizeof(ProbeFile)};
  GType type = g_type_register_static(G_TYPE_OBJECT, "ProbeFile", &info, 0);
  GInterfaceInfo iface = {0};
  switch (fm) {
    case FM_NAUTILUS:
      iface.interface_init = (GInterfaceInitFunc)nautilus_file_info_init;
      g_type_add_interface_static(type, NAUTILUS_TYPE_FILE_INFO, &iface);
      break;
    case FM_NEMO:
      iface.interface_init = (GInterfaceInitFunc)nemo_file_info_init;
      g_type_add_interface_static(type, NEMO_TYPE_FILE_INFO, &iface);
      break;
    case FM_CAJA:
      iface.interface_init = (GInterfaceInitFunc)caja_file_info_init;
      g_type_add_interface_static(type, CAJA_TYPE_FILE_INFO, &iface);
      break;
  }
  return type;
}

/* --- the module, loaded the way the file managers load theirs --- */

typedef struct {
  FileManager fm;
  /* Prefix of the module's entry-point symbols; also the manager name from the command line. */
  const char* fm_name;
  const char* library;
  GModule* module;
  /* Filled in by probe_module_load with the single type the module lists. */
  GType provider;
} Loading;

typedef struct {
  GTypeModule parent;
  Loading* loading;
} ProbeModule;

typedef struct {
  GTypeModuleClass parent;
} ProbeModuleClass;

/* Runs from g_type_module_use. It opens the library, finds "<fm_name>_module_initialize" and
   "<fm_name>_module_list_types" (for "nemo", "nemo_module_initialize"), and lets initialize
   register its types through this type module. Only a module listing exactly one type is accepted. */
static gboolean probe_module_load(GTypeModule* type_module) {
  Loading* loading = ((ProbeModule*)type_module)->loading;
  loading->module = g_module_open(loading->library, G_MODULE_BIND_LAZY | G_MODULE_BIND_LOCAL);
  if (loading->module == NULL) {
    fprintf(stderr, "shell-probe: %s\n", g_module_error());
    return FALSE;
  }
  void (*initialize)(GTypeModule*) = NULL;
  void (*list_types)(const GType**, int*) = NULL;
  char* init_name = g_strconcat(loading->fm_name, "_module_initialize", NULL);
  char* list_name = g_strconcat(loading->fm_name, "_module_list_types", NULL);
  const gboolean found = g_module_symbol(loading->module, init_name, (gpointer*)&initialize) &&
                         g_module_symbol(loading->module, list_name, (gpointer*)&list_types);
  g_free(init_name);
  g_free(list_name);
  if (!found) {
    fprintf(stderr, "shell-probe: the module lacks its entry points\n");
    return FALSE;
  }
  initialize(type_module);
  const GType* types = NULL;
  int count = 0;
  list_types(&types, &count);
  if (count != 1) {
    fprintf(stderr, "shell-probe: the module lists %d types\n", count);
    return FALSE;
  }
  loading->provider = types[0];
  return TRUE;
}

/* Does nothing: the module is never closed while the probe runs. */
static void probe_module_unload(GTypeModule* module G_GNUC_UNUSED) {}

static void probe_module_class_init(gpointer klass, gpointer data G_GNUC_UNUSED) {
  G_TYPE_MODULE_CLASS(klass)->load = probe_module_load;
  G_TYPE_MODULE_CLASS(klass)->unload = probe_module_unload;
}

static GType probe_module_type(void) {
  const GTypeInfo info = {.class_size = sizeof(ProbeModuleClass),
                          .class_init = probe_module_class_init,
                          .instance_size = sizeof(ProbeModule)};
  return g_type_register_static(G_TYPE_TYPE_MODULE, "ProbeModule", &info, 0);
}

/* --- the calls --- */

typedef struct {
  gboolean completed;
  int result;
} Completion;

/* Matches the arguments the provider's completion closure is called with: provider, handle and
   result. */
static void on_complete(GObject* provider G_GNUC_UNUSED, gpointer handle G_GNUC_UNUSED, int result,
                        gpointer data) {
  Completion* completion = data;
  completion->completed = TRUE;
  completion->result = result;
}

/* Returning G_SOURCE_REMOVE means the timeout fires once and is destroyed by GLib itself. */
static gboolean on_limit(gpointer data) {
  *(gboolean*)data = TRUE;
  return G_SOURCE_REMOVE;
}

/* Runs the main loop until `done` is set or the limit passes. */
static gboolean iterate_until(gboolean* done, guint limit_ms) {
  /* Each iteration blocks until some source is ready, and the timeout is one of them, so the wait
     cannot outlast limit_ms. The timeout is removed only if it has not fired, because a fired one
     has already removed itself. */
  gboolean expired = FALSE;
  const guint limit = g_timeout_add(limit_ms, on_limit, &expired);
  while (!*done && !expired) g_main_context_iteration(NULL, TRUE);
  if (!expired) g_source_remove(limit);
  return *done;
}

static ProbeFile* new_file(GType type, const char* path) {
  ProbeFile* file = g_object_new(type, NULL);
  file->path = g_strdup(path);
  file->emblems = g_ptr_array_new_with_free_func(g_free);
  return file;
}

/* Completes in the provider's own time; "in-progress" names what the call returned. */
static const char* update_file_info(FileManager fm, GObject* provider, ProbeFile* file,
                                    gboolean* finished) {
  Completion completion = {0};
  /* Ref and then sink leave this function holding one plain reference, dropped at the end. The
     closure points at completion on this stack frame. */
  GClosure* closure = g_cclosure_new(G_CALLBACK(on_complete), &completion, NULL);
  /* The generic marshaller lets the closure call on_complete with the pointer and int arguments it
     receives. */
  g_closure_set_marshal(closure, g_cclosure_marshal_generic);
  g_closure_ref(closure);
  g_closure_sink(closure);
  gpointer handle = NULL;
  int result = 0;
  switch (fm) {
    case FM_NAUTILUS:
      result = nautilus_info_provider_update_file_info(NAUTILUS_INFO_PROVIDER(provider),
                                                       NAUTILUS_FILE_INFO(file), closure,
                                                       (NautilusOperationHandle**)&handle);
      break;
    case FM_NEMO:
      result =
          nemo_info_provider_update_file_info(NEMO_INFO_PROVIDER(provider), NEMO_FILE_INFO(file),
                                              closure, (NemoOperationHandle**)&handle);
      break;
    case FM_CAJA:
      result =
          caja_info_provider_update_file_info(CAJA_INFO_PROVIDER(provider), CAJA_FILE_INFO(file),
                                              closure, (CajaOperationHandle**)&handle);
      break;
  }
  /* The three enums agree: complete 0, failed 1, in progress 2. */
  const char* call = result == 0 ? "complete" : result == 2 ? "in-progress" : "failed";
  *finished = TRUE;
  /* Only an in-progress result waits, up to the limit; complete and failed count as finished at
     once. */
  if (result == 2) *finished = iterate_until(&completion.completed, kCompletionLimitMs);
  g_closure_unref(closure);
  return call;
}

/* Nemo and Caja take an extra window argument, which is passed as NULL. */
static GList* file_items(FileManager fm, GObject* provider, GList* files) {
  switch (fm) {
    case FM_NAUTILUS:
      return nautilus_menu_provider_get_file_items(NAUTILUS_MENU_PROVIDER(provider), files);
    case FM_NEMO:
      return nemo_menu_provider_get_file_items(NEMO_MENU_PROVIDER(provider), NULL, files);
    case FM_CAJA:
      return caja_menu_provider_get_file_items(CAJA_MENU_PROVIDER(provider), NULL, files);
  }
  return NULL;
}

static void activate_item(FileManager fm, GObject* item) {
  switch (fm) {
    case FM_NAUTILUS:
      nautilus_menu_item_activate(NAUTILUS_MENU_ITEM(item));
      break;
    case FM_NEMO:
      nemo_menu_item_activate(NEMO_MENU_ITEM(item));
      break;
    case FM_CAJA:
      caja_menu_item_activate(CAJA_MENU_ITEM(item));
      break;
  }
}

/* Reads the item's "label" property; the caller frees the returned copy. */
static char* item_label(GObject* item) {
  char* label = NULL;
  g_object_get(item, "label", &label, NULL);
  return label;
}

/* ["a", "b"] gives "a|b"; an empty array gives "-". */
static void append_joined(GString* out, GPtrArray* texts) {
  if (texts->len == 0) g_string_append_c(out, '-');
  for (guint i = 0; i < texts->len; ++i) {
    if (i > 0) g_string_append_c(out, '|');
    g_string_append(out, texts->pdata[i]);
  }
}

static GPtrArray* menu_labels(GList* items) {
  GPtrArray* labels = g_ptr_array_new_with_free_func(g_free);
  for (GList* node = items; node != NULL; node = node->next) {
    g_ptr_array_add(labels, item_label(node->data));
  }
  return labels;
}

/* The labels of the menu the module gives `files`, joined. */
static void append_menu(GString* out, FileManager fm, GObject* provider, GList* files) {
  /* The labels are read before the item list and its references are released. */
  GList* items = file_items(fm, provider, files);
  GPtrArray* labels = menu_labels(items);
  append_joined(out, labels);
  g_ptr_array_unref(labels);
  g_list_free_full(items, g_object_unref);
}

/* Files for escaped paths; NULL when one is malformed. */
static GList* files_for(GType type, char** escaped, GHashTable* known) {
  /* Files are looked up by unescaped path in known, so the same path gets the same object across
     commands and keeps its emblems and invalidation count. known holds one reference and the
     returned list another. On a malformed path the files gathered so far are released. */
  GList* files = NULL;
  for (char** path = escaped; *path != NULL; ++path) {
    char* plain = ostrel_protocol_unescape(*path, strlen(*path));
    if (plain == NULL) {
      g_list_free_full(files, g_object_unref);
      return NULL;
    }
    ProbeFile* file = g_hash_table_lookup(known, plain);
    if (file == NULL) {
      file = new_file(type, plain);
      g_hash_table_insert(known, g_strdup(plain), file);
    }
    files = g_list_append(files, g_object_ref(file));
    g_free(plain);
  }
  return files;
}

static void run_command(FileManager fm, GObject* provider, GType type, GHashTable* known,
                        char** words, GString* out) {
  const char* verb = words[0];
  const guint count = g_strv_length(words);
  /* ask needs exactly one path; its output is the call result, the emblems and the menu, separated
     by tabs. */
  if (strcmp(verb, "ask") == 0 && count == 2) {
    GList* files = files_for(type, words + 1, known);
    if (files == NULL) {
      g_string_append(out, "bad path");
      return;
    }
    ProbeFile* file = files->data;
    /* Emptied before the call, so the output shows only the emblems this ask added. */
    g_ptr_array_set_size(file->emblems, 0);
    gboolean finished = FALSE;
    const char* call = update_file_info(fm, provider, file, &finished);
    g_string_append(out, finished ? call : "never completed");
    g_string_append_c(out, '\t');
    append_joined(out, file->emblems);
    g_string_append_c(out, '\t');
    append_menu(out, fm, provider, files);
    g_list_free_full(files, g_object_unref);
  } else if (strcmp(verb, "menu") == 0 && count >= 2) {
    GList* files = files_for(type, words + 1, known);
    append_menu(out, fm, provider, files);
    g_list_free_full(files, g_object_unref);
  } else if (strcmp(verb, "activate") == 0 && count >= 3) {
    GList* files = files_for(type, words + 2, known);
    GList* items = file_items(fm, provider, files);
    gboolean found = FALSE;
    /* Only the first item whose label equals words[1] exactly is activated. */
    for (GList* node = items; node != NULL && !found; node = node->next) {
      char* label = item_label(node->data);
      if (g_strcmp0(label, words[1]) == 0) {
        activate_item(fm, node->data);
        found = TRUE;
      }
      g_free(label);
    }
    /* The command goes out asynchronously: a moment of the main loop lets it leave. */
    gboolean never = FALSE;
    /* A 500 ms turn of the loop in which the flag is never set, so it always runs for the full
       time. */
    iterate_until(&never, 500);
    g_string_append(out, found ? "activated" : "no item");
    g_list_free_full(items, g_object_unref);
    g_list_free_full(files, g_object_unref);
  } else if (strcmp(verb, "invalidated") == 0 && count == 3) {
    GList* files = files_for(type, words + 1, known);
    ProbeFile* file = files->data;
    /* For example, "invalidated\t/r/a\t3" waits up to 3 s. A count already above zero answers at
       once. The count is reset afterwards, so the next check needs a new invalidation. */
    const guint seconds = (guint)g_ascii_strtoull(words[2], NULL, 10);
    gboolean seen = file->invalidated > 0;
    gboolean expired = FALSE;
    const guint limit = g_timeout_add_seconds(seconds, on_limit, &expired);
    while (file->invalidated == 0 && !expired) g_main_context_iteration(NULL, TRUE);
    seen = file->invalidated > 0;
    if (!expired) g_source_remove(limit);
    file->invalidated = 0;
    g_string_append(out, seen ? "invalidated" : "not");
    g_list_free_full(files, g_object_unref);
  } else {
    g_string_append(out, "unknown command");
  }
}

/* The manager name must match exactly; usage errors exit with 2, and load or type failures exit
   with 1. "ready" is printed only once the provider exists and the file type is registered, so the
   driving script can start sending commands. */
int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: shell-probe nautilus|nemo|caja MODULE.so\n");
    return 2;
  }
  Loading loading = {0};
  const char* names[] = {"nautilus", "nemo", "caja"};
  gboolean known_fm = FALSE;
  for (int i = 0; i < 3; ++i) {
    if (strcmp(argv[1], names[i]) == 0) {
      loading.fm = (FileManager)i;
      known_fm = TRUE;
    }
  }
  if (!known_fm) return 2;
  loading.fm_name = argv[1];
  loading.library = argv[2];
  GTypeModule* module = g_object_new(probe_module_type(), NULL);
  ((ProbeModule*)module)->loading = &loading;
  if (!g_type_module_use(module)) return 1;
  GObject* provider = g_object_new(loading.provider, NULL);
  const GType info_type = loading.fm == FM_NAUTILUS ? NAUTILUS_TYPE_INFO_PROVIDER
                          : loading.fm == FM_NEMO   ? NEMO_TYPE_INFO_PROVIDER
                                                    : CAJA_TYPE_INFO_PROVIDER;
  const GType menu_type = loading.fm == FM_NAUTILUS ? NAUTILUS_TYPE_MENU_PROVIDER
                          : loading.fm == FM_NEMO   ? NEMO_TYPE_MENU_PROVIDER
                                                    : CAJA_TYPE_MENU_PROVIDER;
  /* The provided type must implement both the info and the menu interface of the chosen manager. */
  if (!g_type_is_a(loading.provider, info_type) || !g_type_is_a(loading.provider, menu_type)) {
    fprintf(stderr, "shell-probe: the type provides neither info nor menu\n");
    return 1;
  }
  const GType type = probe_file_type(loading.fm);
  /* known owns its keys and one reference to each file, and both are released when the table goes. */
  GHashTable* known = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_object_unref);
  printf("ready\n");
  fflush(stdout);
  /* Each command is one line of at most 65535 characters. The newline is stripped, empty lines are
     skipped, and words are split on tabs, which is safe because tabs inside paths arrive escaped. */
  char line[65536];
  while (fgets(line, sizeof line, stdin) != NULL) {
    line[strcspn(line, "\n")] = '\0';
    if (line[0] == '\0') continue;
    char** words = g_strsplit(line, "\t", -1);
    GString* out = g_string_new(NULL);
    run_command(loading.fm, provider, type, known, words, out);
    /* Exactly one output line per command, flushed so the script can read it right away. */
    printf("%s\n", out->str);
    fflush(stdout);
    g_string_free(out, TRUE);
    g_strfreev(words);
  }
  g_hash_table_unref(known);
  g_object_unref(provider);
  return 0;
}
