/* The extension module of one file manager, built once for each with OSTREL_FM_NAUTILUS,
 * OSTREL_FM_NEMO or OSTREL_FM_CAJA: the three extension interfaces are the same but for
 * their names and the window the menu provider is handed. Emblems come from the state
 * socket (core/shell_client.h); the menu from the states already cached. */
#if defined(OSTREL_FM_NAUTILUS)
#include <nautilus-extension.h>
/* Each macro pastes the chosen file manager's prefix onto a name, so one source serves all three
   builds; under the first branch FM(file_info_add_emblem) becomes nautilus_file_info_add_emblem. */
#define FM(name) nautilus_##name
#define FM_TYPE(Name) Nautilus##Name
#define FM_CONST(NAME) NAUTILUS_##NAME
#define FM_IFACE(Name) Nautilus##Name##Interface
#define FM_WINDOW_PARAM
/* The GType name registered by FM(module_initialize); each build registers its own. */
#define FM_TYPE_NAME "OstrelNautilusExtension"
#elif defined(OSTREL_FM_NEMO)
#include <libnemo-extension/nemo-extension-types.h>
#include <libnemo-extension/nemo-file-info.h>
#include <libnemo-extension/nemo-info-provider.h>
#include <libnemo-extension/nemo-menu-provider.h>
#define FM(name) nemo_##name
#define FM_TYPE(Name) Nemo##Name
#define FM_CONST(NAME) NEMO_##NAME
#define FM_IFACE(Name) Nemo##Name##Interface
/* Nemo and Caja hand get_file_items a window before the file list. This macro expands to that
   parameter with its trailing comma, while the Nautilus branch leaves it empty, so get_file_items
   needs only one definition. */
#define FM_WINDOW_PARAM GtkWidget *window G_GNUC_UNUSED,
#define FM_TYPE_NAME "OstrelNemoExtension"
#elif defined(OSTREL_FM_CAJA)
#include <libcaja-extension/caja-extension-types.h>
#include <libcaja-extension/caja-file-info.h>
#include <libcaja-extension/caja-info-provider.h>
#include <libcaja-extension/caja-menu-provider.h>
#define FM(name) caja_##name
#define FM_TYPE(Name) Caja##Name
#define FM_CONST(NAME) CAJA_##NAME
/* Caja's interface structs end in Iface where the other two end in Interface. */
#define FM_IFACE(Name) Caja##Name##Iface
#define FM_WINDOW_PARAM GtkWidget *window G_GNUC_UNUSED,
#define FM_TYPE_NAME "OstrelCajaExtension"
#else
#error "build with OSTREL_FM_NAUTILUS, OSTREL_FM_NEMO or OSTREL_FM_CAJA"
#endif

#include "core/shell_client.h"

typedef FM_TYPE(FileInfo) FileInfo;
typedef FM_TYPE(OperationHandle) OperationHandle;
typedef FM_TYPE(OperationResult) OperationResult;

/* The provider instance. The GObject parent must come first so the provider pointers handed to the
   callbacks can be cast to Extension; shell is created in extension_init and freed in
   extension_finalize. */
typedef struct {
  GObject parent;
  OstrelShell* shell;
} Extension;

typedef struct {
  GObjectClass parent;
} ExtensionClass;

/* Set once when the file manager loads the module. */
static GType extension_type;

/* The invalidate callback given to the shell: it makes the file manager drop the extension's info
   for a tracked object, so that object's info can be requested again. */
static void invalidate(GObject* file) { FM(file_info_invalidate_extension_info)((FileInfo*)file); }

/* The local path of a file, NULL for other locations. */
static char* local_path(FileInfo* file) {
  /* The location is an owned reference and is released here; g_file_get_path gives NULL for
     locations with no local path. */
  GFile* location = FM(file_info_get_location)(file);
  char* path = location != NULL ? g_file_get_path(location) : NULL;
  g_clear_object(&location);
  return path;
}

static void add_emblem(FileInfo* file, OstrelState state) {
  const char* emblem = ostrel_state_emblem(state);
  /* States without an emblem, such as OSTREL_STATE_NONE, add nothing. */
  if (emblem != NULL) FM(file_info_add_emblem)(file, emblem);
}

/* An update in progress. The file manager's handle is the request's number, not this
 * address: it may cancel with a handle whose update has already ended. */
typedef struct {
  Extension* extension;
  FileInfo* file;
  GClosure* complete;
  char* path;
  guint request;
} Update;

/* Passed to ostrel_shell_ask as free_data. The shell calls it straight away when the ask ends at
   once, or later when the waiter is freed after its callback or on cancel. It releases every
   reference update_file_info took. */
static void update_free(gpointer data) {
  Update* update = data;
  g_object_unref(update->extension);
  g_object_unref(update->file);
  g_closure_unref(update->complete);
  g_free(update->path);
  g_free(update);
}

/* Run by the shell exactly once per pending update: when the state arrives, when the reply wait
   runs out, or when the link drops. In the last two cases nothing is cached, so no emblem is
   added, but the file manager is still told the operation completed. */
static void update_done(gpointer data) {
  Update* update = data;
  OstrelState state;
  if (ostrel_shell_cached(update->extension->shell, update->path, &state)) {
    add_emblem(update->file, state);
  }
  FM(info_provider_update_complete_invoke)
  (update->complete, (FM_TYPE(InfoProvider)*)update->extension,
   (OperationHandle*)GUINT_TO_POINTER(update->request), FM_CONST(OPERATION_COMPLETE));
}

/* Non-local files complete at once with no emblem. */
static OperationResult update_file_info(FM_TYPE(InfoProvider) * provider, FileInfo* file,
                                        GClosure* complete, OperationHandle** handle) {
  Extension* extension = (Extension*)provider;
  char* path = local_path(file);
  if (path == NULL) return FM_CONST(OPERATION_COMPLETE);
  /* Tracking comes before the ask, so a state that arrives after the wait has timed out still
     reaches this object through invalidate. */
  ostrel_shell_track(extension->shell, path, G_OBJECT(file));
  Update* update = g_new0(Update, 1);
  update->extension = g_object_ref(extension);
  update->file = g_object_ref(file);
  update->complete = g_closure_ref(complete);
  update->path = path;
  OstrelState state;
  guint request = 0;
  /* The ask takes ownership of update and frees it itself in the CACHED and ABSENT cases, so
     update must not be touched on those paths. */
  switch (ostrel_shell_ask(extension->shell, path, &state, update_done, update, update_free,
                           &request)) {
    case OSTREL_ASK_CACHED:
      add_emblem(file, state);
      return FM_CONST(OPERATION_COMPLETE);
    case OSTREL_ASK_ABSENT:
      return FM_CONST(OPERATION_COMPLETE);
    case OSTREL_ASK_PENDING:
      break;
  }
  /* Only a pending ask gets a request number. The handle is that number cast to a pointer, so a
     cancel after completion looks up a missing id and does nothing. */
  update->request = request;
  *handle = (OperationHandle*)GUINT_TO_POINTER(request);
  return FM_CONST(OPERATION_IN_PROGRESS);
}

static void cancel_update(FM_TYPE(InfoProvider) * provider, OperationHandle* handle) {
  ostrel_shell_cancel(((Extension*)provider)->shell, GPOINTER_TO_UINT(handle));
}

static void info_provider_init(FM_IFACE(InfoProvider) * iface, gpointer data G_GNUC_UNUSED) {
  iface->update_file_info = update_file_info;
  iface->cancel_update = cancel_update;
}

/* The action and the NULL-terminated path vector were attached to the item by get_file_items. */
static void on_activate(FM_TYPE(MenuItem) * item, gpointer data) {
  Extension* extension = data;
  const OstrelAction action =
      (OstrelAction)GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(item), "ostrel-action"));
  const char* const* paths = g_object_get_data(G_OBJECT(item), "ostrel-paths");
  ostrel_shell_run(extension->shell, action, paths, g_strv_length((char**)paths));
}

/* If any selected file has no local path, the menu gets no items at all. */
static GList* get_file_items(FM_TYPE(MenuProvider) * provider, FM_WINDOW_PARAM GList* files) {
  Extension* extension = (Extension*)provider;
  GPtrArray* paths = g_ptr_array_new_with_free_func(g_free);
  for (GList* node = files; node != NULL; node = node->next) {
    char* path = local_path(node->data);
    if (path == NULL) {
      g_ptr_array_unref(paths);
      return NULL;
    }
    g_ptr_array_add(paths, path);
  }
  /* The shell sees only the real paths; the NULL terminator is added afterwards so that pdata
     becomes a string vector for g_strdupv. */
  const guint actions =
      ostrel_shell_menu(extension->shell, (const char* const*)paths->pdata, paths->len);
  g_ptr_array_add(paths, NULL);
  GList* items = NULL;
  for (gsize i = 0; i < G_N_ELEMENTS(ostrel_menu_items); ++i) {
    if ((actions & ostrel_menu_items[i].action) == 0) continue;
    FM_TYPE(MenuItem)* item =
        FM(menu_item_new)(ostrel_menu_items[i].name, ostrel_menu_items[i].label, "", NULL);
    g_object_set_data(G_OBJECT(item), "ostrel-action",
                      GUINT_TO_POINTER(ostrel_menu_items[i].action));
    /* Each item owns its own copy of the paths, freed together with the item. */
    g_object_set_data_full(G_OBJECT(item), "ostrel-paths", g_strdupv((char**)paths->pdata),
                           (GDestroyNotify)g_strfreev);
    /* Connecting with the extension as the object ties the handler to the extension's lifetime. */
    g_signal_connect_object(item, "activate", G_CALLBACK(on_activate), extension, 0);
    items = g_list_append(items, item);
  }
  g_ptr_array_unref(paths);
  return items;
}

static void menu_provider_init(FM_IFACE(MenuProvider) * iface, gpointer data G_GNUC_UNUSED) {
  iface->get_file_items = get_file_items;
}

/* A NULL socket folder makes the shell use its default folder. */
static void extension_init(GTypeInstance* instance, gpointer klass G_GNUC_UNUSED) {
  ((Extension*)instance)->shell = ostrel_shell_new(NULL, invalidate);
}

static GObjectClass* parent_class;

/* Frees the shell, which ends its connection and pending calls, before chaining up to the parent
   finalize. */
static void extension_finalize(GObject* object) {
  g_clear_pointer(&((Extension*)object)->shell, ostrel_shell_free);
  parent_class->finalize(object);
}

static void extension_class_init(gpointer klass, gpointer data G_GNUC_UNUSED) {
  parent_class = g_type_class_peek_parent(klass);
  G_OBJECT_CLASS(klass)->finalize = extension_finalize;
}

/* Registers the extension type with the loading module and adds both provider interfaces;
   extension_type is then reported by FM(module_list_types). */
G_MODULE_EXPORT void FM(module_initialize)(GTypeModule* module) {
  const GTypeInfo info = {
      .class_size = sizeof(ExtensionClass),
      .class_init = extension_class_init,
      .instance_size = sizeof(Extension),
      .instance_init = extension_init,
  };
  extension_type =
      g_type_module_register_type(module, G_TYPE_OBJECT, FM_TYPE_NAME, &info, (GTypeFlags)0);
  const GInterfaceInfo info_provider = {.interface_init = (GInterfaceInitFunc)info_provider_init};
  g_type_module_add_interface(module, extension_type, FM_CONST(TYPE_INFO_PROVIDER), &info_provider);
  const GInterfaceInfo menu_provider = {.interface_init = (GInterfaceInitFunc)menu_provider_init};
  g_type_module_add_interface(module, extension_type, FM_CONST(TYPE_MENU_PROVIDER), &menu_provider);
}

G_MODULE_EXPORT void FM(module_shutdown)(void) {}

/* Exactly one type is reported: the one registered in FM(module_initialize). */
G_MODULE_EXPORT void FM(module_list_types)(const GType** types, int* count) {
  *types = &extension_type;
  *count = 1;
}
