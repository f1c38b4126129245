/* The file manager extensions' side of the client's state socket (docs/SHELL-PROTOCOL.md).
 *
 * One OstrelShell per file manager process. Everything runs in the GLib main context that
 * was the thread's default when it was made (the file manager's own thread), with GIO's
 * asynchronous I/O: no call ever waits on the client. A state is either cached (the answer
 * is given at once), or asked for: the caller's `done` runs in that context once the answer
 * came or after 300 ms, whichever is first. While the client is absent nothing is shown and
 * a connection is tried again every second.
 *
 * Not thread-safe: call it from the thread of its main context only. */
#pragma once

#include <glib-object.h>

G_BEGIN_DECLS

typedef enum {
  OSTREL_STATE_NONE,
  OSTREL_STATE_SYNCED,
  OSTREL_STATE_SYNCING,
  OSTREL_STATE_ERROR,
  OSTREL_STATE_WAITING,
  OSTREL_STATE_IGNORED,
  OSTREL_STATE_PAUSED,
} OstrelState;

/* The emblem's icon name for a state, NULL for none. */
const char* ostrel_state_emblem(OstrelState state);

typedef enum {
  OSTREL_ASK_CACHED,  /* *state holds the answer */
  OSTREL_ASK_PENDING, /* `done` will run */
  OSTREL_ASK_ABSENT,  /* no client to ask: show nothing */
} OstrelAsk;

typedef struct OstrelShell OstrelShell;

/* Called when states the file manager may show are no longer right: those of the objects
 * handed to ostrel_shell_track for that path, or of every tracked object. */
typedef void (*OstrelInvalidate)(GObject* file);

/* `socket_folder`: where shell.sock and control.sock lie; NULL for the client's own
 * ($XDG_RUNTIME_DIR/ostrel, else the temporary folder's ostrel-UID/ostrel). */
OstrelShell* ostrel_shell_new(const char* socket_folder, OstrelInvalidate invalidate);
void ostrel_shell_free(OstrelShell* shell);

/* Remembers `file` (weakly) as showing `path`, to be invalidated when its state changes. */
void ostrel_shell_track(OstrelShell* shell, const char* path, GObject* file);

typedef void (*OstrelDone)(gpointer user_data);
/* Looks the state of `path` up. On OSTREL_ASK_PENDING, *request identifies the request
 * for ostrel_shell_cancel and `done` runs once; `free_data` (may be NULL) frees user_data
 * after `done` or on cancel. */
OstrelAsk ostrel_shell_ask(OstrelShell* shell, const char* path, OstrelState* state,
                           OstrelDone done, gpointer user_data, GDestroyNotify free_data,
                           guint* request);
/* The state cached for `path`, if any. */
gboolean ostrel_shell_cached(OstrelShell* shell, const char* path, OstrelState* state);
/* Drops a pending request: its `done` never runs. */
void ostrel_shell_cancel(OstrelShell* shell, guint request);

typedef enum {
  OSTREL_ACTION_OPEN_WINDOW = 1 << 0,
  OSTREL_ACTION_OPEN_WEB = 1 << 1,
  OSTREL_ACTION_SYNC_NOW = 1 << 2,
  OSTREL_ACTION_RESTORE = 1 << 3,
  OSTREL_ACTION_DELETE_REMOTE = 1 << 4,
} OstrelAction;

/* The menu's items in their order, with their labels. */
typedef struct {
  OstrelAction action;
  const char* name;
  const char* label;
} OstrelMenuItem;
extern const OstrelMenuItem ostrel_menu_items[5];

/* The actions the menu offers for these selected paths, from cached state only: none
 * unless the client answers and every path lies inside its sync folder. */
guint ostrel_shell_menu(OstrelShell* shell, const char* const* paths, gsize count);
/* Sends the action's control command for the paths; returns at once. */
void ostrel_shell_run(OstrelShell* shell, OstrelAction action, const char* const* paths,
                      gsize count);

G_END_DECLS
