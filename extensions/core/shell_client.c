/*
 * Keeps per-path sync states for a file manager extension by talking to a local client over
 * shell.sock, and sends menu commands to it over control.sock. A Link is one shell.sock
 * connection: it must first read "VERSION 1", then takes ROOT and STATE lines into a cache, while
 * paths asked through ostrel_shell_ask are gathered per main-loop turn into GET lines. Each ask
 * that misses the cache becomes a Waiter with a reply deadline; a STATE line, the timer, a cancel
 * or a dropped link ends it, running its callback at most once. Tracked file objects are
 * invalidated when a state changes, the root changes or a shown link drops, and drop_link clears
 * all link state and schedules a reconnect. All sources run on the main context that was
 * thread-default at creation.
 */
#include "shell_client.h"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <glib/gstdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell_protocol.h"

/* Times are in milliseconds, sizes in bytes. */
enum {
  kReplyWaitMs = 300,
  kRetryMs = 1000,
  /* After a version mismatch, reconnecting waits 30 s instead of the usual 1 s. */
  kIncompatibleRetryMs = 30000,
  kLineLimit = 64 * 1024,         /* the longest line from the client: a path, escaped */
  kRequestLimit = 512 * 1024,     /* under the client's limit of 1 MiB a line */
  kOutputLimit = 4 * 1024 * 1024, /* a client that takes nothing for this long is gone */
  kCommandReplyLimit = 64 * 1024,
  kCommandTimeoutMs = 5000,
};

/* Entries in menu order; get_file_items keeps those whose action bit is set in the mask that
   ostrel_shell_menu returns. */
const OstrelMenuItem ostrel_menu_items[5] = {
    {OSTREL_ACTION_OPEN_WINDOW, "Ostrel::open_window", "Открыть Ostrel"},
    {OSTREL_ACTION_OPEN_WEB, "Ostrel::open_web", "Открыть на диске в браузере"},
    {OSTREL_ACTION_SYNC_NOW, "Ostrel::sync_now", "Синхронизировать сейчас"},
    {OSTREL_ACTION_RESTORE, "Ostrel::restore", "Восстановить"},
    {OSTREL_ACTION_DELETE_REMOTE, "Ostrel::delete_remote", "Удалить и на диске"},
};

/* Maps a state to its emblem icon name; OSTREL_STATE_NONE, and any value not listed, gives NULL. */
const char* ostrel_state_emblem(OstrelState state) {
  switch (state) {
    case OSTREL_STATE_SYNCED:
      return "emblem-ostrel-synced";
    case OSTREL_STATE_SYNCING:
      return "emblem-ostrel-syncing";
    case OSTREL_STATE_ERROR:
      return "emblem-ostrel-error";
    case OSTREL_STATE_WAITING:
      return "emblem-ostrel-waiting";
    case OSTREL_STATE_IGNORED:
      return "emblem-ostrel-ignored";
    case OSTREL_STATE_PAUSED:
      return "emblem-ostrel-paused";
    case OSTREL_STATE_NONE:
      break;
  }
  return NULL;
}

/* One connection to shell.sock, from the attempt on. Its callbacks hold a reference and
 * do nothing once `shell` is cleared: a late completion never reaches a newer link. */
typedef struct {
  /* One reference is held through shell->link, and one more by each pending connect, read or
     write; the Link is freed when the last one is released. */
  gint refs;
  OstrelShell* shell;
  GSocketConnection* connection;
  GCancellable* cancel;
  gboolean ready; /* VERSION 1 read */
  /* The target of each read; what arrives is appended to input, which keeps any unfinished line
     between reads. */
  char buffer[16384];
  GString* input;
  GQueue output; /* GBytes, the head partly written */
  /* head_written counts bytes of the head GBytes already sent. queued counts all unsent bytes in
     output and is checked against kOutputLimit. */
  gsize head_written;
  gsize queued;
  /* Allows only one write in flight, so the queued pieces go out in order. */
  gboolean writing;
} Link;

typedef struct {
  guint id;
  char* path;
  /* Monotonic time in microseconds. */
  gint64 deadline;
  OstrelDone done;
  gpointer data;
  GDestroyNotify free_data;
  /* The waiter's node in the queue, so it can be unlinked without a search. */
  GList* link; /* in shell->waiters */
} Waiter;

struct OstrelShell {
  GMainContext* context;
  char* folder;
  OstrelInvalidate invalidate;
  Link* link;              /* NULL while absent */
  char* root;              /* NULL until a ROOT line; "" when the client has no folder */
  /* Storing state + 1 keeps a stored state of 0 apart from the NULL a failed lookup returns. */
  GHashTable* cache;       /* path -> GINT_TO_POINTER(state + 1) */
  /* Prevents the same path from being requested again before its STATE line arrives. */
  GHashTable* outstanding; /* paths asked and not answered on this link */
  GPtrArray* to_ask;       /* paths for the next GET line */
  GSource* flush;
  GQueue waiters; /* in deadline order */
  GHashTable* waiters_by_id;
  GHashTable* waiters_by_path; /* path -> GPtrArray of Waiter */
  /* Pre-incremented, so the first request number is 1. */
  guint next_id;
  GSource* timer;
  GSource* retry;
  GHashTable* tracked_paths;   /* path -> GPtrArray of GObject, not owned */
  GHashTable* tracked_objects; /* GObject -> its path */
  GCancellable* commands;
};

static void start_connecting(OstrelShell* shell);
static void drop_link(OstrelShell* shell, guint retry_ms);

static Link* link_ref(Link* link) {
  ++link->refs;
  return link;
}

/* Releasing the last reference frees the connection, the unread input and any unsent output. */
static void link_unref(Link* link) {
  if (--link->refs > 0) return;
  g_clear_object(&link->connection);
  g_clear_object(&link->cancel);
  g_string_free(link->input, TRUE);
  g_queue_clear_full(&link->output, (GDestroyNotify)g_bytes_unref);
  g_free(link);
}

/* The caller keeps the returned reference in a field; the callbacks unref it and clear the field
   themselves, because they return G_SOURCE_REMOVE. */
static GSource* attach_timeout(OstrelShell* shell, guint ms, GSourceFunc fn) {
  GSource* source = g_timeout_source_new(ms);
  g_source_set_callback(source, fn, shell, NULL);
  g_source_attach(source, shell->context);
  return source;
}

static void clear_source(GSource** source) {
  if (*source == NULL) return;
  g_source_destroy(*source);
  g_source_unref(*source);
  *source = NULL;
}

/* --- tracked file objects --- */

static void untrack(OstrelShell* shell, GObject* file) {
  /* Unknown objects are ignored. The weak reference stays in place, so a retrack in
     ostrel_shell_track does not add a second one. */
  const char* path = g_hash_table_lookup(shell->tracked_objects, file);
  if (path == NULL) return;
  GPtrArray* files = g_hash_table_lookup(shell->tracked_paths, path);
  if (files != NULL) {
    g_ptr_array_remove_fast(files, file);
    if (files->len == 0) g_hash_table_remove(shell->tracked_paths, path);
  }
  g_hash_table_remove(shell->tracked_objects, file);
}

/* The object is being finalized: only the pointer is used, as a key, to drop it from both tables. */
static void tracked_gone(gpointer data, GObject* where_it_was) { untrack(data, where_it_was); }

/* The same object with the same path is a no-op. A new path moves the object between path lists,
   and the weak reference is added only the first time an object is seen. */
void ostrel_shell_track(OstrelShell* shell, const char* path, GObject* file) {
  const char* known = g_hash_table_lookup(shell->tracked_objects, file);
  if (known != NULL && strcmp(known, path) == 0) return;
  if (known != NULL) {
    untrack(shell, file);
  } else {
    g_object_weak_ref(file, tracked_gone, shell);
  }
  g_hash_table_insert(shell->tracked_objects, file, g_strdup(path));
  GPtrArray* files = g_hash_table_lookup(shell->tracked_paths, path);
  if (files == NULL) {
    files = g_ptr_array_new();
    g_hash_table_insert(shell->tracked_paths, g_strdup(path), files);
  }
  g_ptr_array_add(files, file);
}

/* The file manager may ask again from inside `invalidate`: the objects are taken first. */
static void invalidate_objects(OstrelShell* shell, GPtrArray* files) {
  for (guint i = 0; i < files->len; ++i) shell->invalidate(files->pdata[i]);
}

/* A NULL list gives an empty array. The references keep every object alive through the invalidate
   calls, even if tracking changes during them. */
static GPtrArray* referenced(GPtrArray* files) {
  GPtrArray* copy = g_ptr_array_new_with_free_func(g_object_unref);
  for (guint i = 0; files != NULL && i < files->len; ++i) {
    g_ptr_array_add(copy, g_object_ref(files->pdata[i]));
  }
  return copy;
}

static void invalidate_path(OstrelShell* shell, const char* path) {
  GPtrArray* files = referenced(g_hash_table_lookup(shell->tracked_paths, path));
  invalidate_objects(shell, files);
  g_ptr_array_unref(files);
}

/* Takes a snapshot because invalidate may re-enter and change tracked_objects, which would break
   an iteration over the live table. */
static void invalidate_all(OstrelShell* shell) {
  GPtrArray* files = g_ptr_array_new_with_free_func(g_object_unref);
  GHashTableIter iter;
  gpointer file;
  g_hash_table_iter_init(&iter, shell->tracked_objects);
  while (g_hash_table_iter_next(&iter, &file, NULL)) g_ptr_array_add(files, g_object_ref(file));
  invalidate_objects(shell, files);
  g_ptr_array_unref(files);
}

/* --- waiters --- */

static void waiter_detach(OstrelShell* shell, Waiter* waiter) {
  /* Removes the waiter from the queue and both indexes without running or freeing it. */
  g_queue_delete_link(&shell->waiters, waiter->link);
  g_hash_table_remove(shell->waiters_by_id, GUINT_TO_POINTER(waiter->id));
  GPtrArray* same = g_hash_table_lookup(shell->waiters_by_path, waiter->path);
  if (same != NULL) {
    g_ptr_array_remove(same, waiter);
    /* Removing the last waiter of a path frees its array through free_waiters. */
    if (same->len == 0) g_hash_table_remove(shell->waiters_by_path, waiter->path);
  }
}

/* free_data runs here, so the user data is released once, whether the waiter finished or was
   cancelled. */
static void waiter_free(Waiter* waiter) {
  if (waiter->free_data != NULL) waiter->free_data(waiter->data);
  g_free(waiter->path);
  g_free(waiter);
}

/* Runs the callbacks of detached waiters, each once. */
static void finish_waiters(GPtrArray* done) {
  for (guint i = 0; i < done->len; ++i) {
    Waiter* waiter = done->pdata[i];
    waiter->done(waiter->data);
    waiter_free(waiter);
  }
  g_ptr_array_unref(done);
}

/* The lookup is repeated after each detach because the array is freed along with its last waiter. */
static GPtrArray* detach_path(OstrelShell* shell, const char* path) {
  GPtrArray* done = g_ptr_array_new();
  GPtrArray* same = g_hash_table_lookup(shell->waiters_by_path, path);
  while (same != NULL && same->len > 0) {
    Waiter* waiter = same->pdata[0];
    g_ptr_array_add(done, waiter);
    waiter_detach(shell, waiter); /* frees `same` with its last waiter */
    same = g_hash_table_lookup(shell->waiters_by_path, path);
  }
  return done;
}

static GPtrArray* detach_all(OstrelShell* shell) {
  GPtrArray* done = g_ptr_array_new();
  while (!g_queue_is_empty(&shell->waiters)) {
    Waiter* waiter = g_queue_peek_head(&shell->waiters);
    g_ptr_array_add(done, waiter);
    waiter_detach(shell, waiter);
  }
  return done;
}

static gboolean on_timer(gpointer data);

/* Rounds up to whole milliseconds so the timer never fires before the deadline: 1500 µs left gives
   2 ms. A deadline already past gives 0, which fires on the next loop iteration. */
static void arm_timer(OstrelShell* shell) {
  clear_source(&shell->timer);
  Waiter* first = g_queue_peek_head(&shell->waiters);
  if (first == NULL) return;
  const gint64 left_us = first->deadline - g_get_monotonic_time();
  shell->timer = attach_timeout(shell, left_us > 0 ? (guint)((left_us + 999) / 1000) : 0, on_timer);
}

/* Every waiter gets the same wait and is pushed at ask time, so the queue is in deadline order and
   the loop stops at the first waiter not yet due. */
static gboolean on_timer(gpointer data) {
  OstrelShell* shell = data;
  const gint64 now = g_get_monotonic_time();
  GPtrArray* done = g_ptr_array_new();
  Waiter* first;
  while ((first = g_queue_peek_head(&shell->waiters)) != NULL && first->deadline <= now) {
    g_ptr_array_add(done, first);
    waiter_detach(shell, first);
  }
  g_source_unref(shell->timer);
  shell->timer = NULL;
  /* Rearms before the callbacks run, because they may ask or cancel and so rely on the timer
     state. */
  arm_timer(shell);
  finish_waiters(done);
  return G_SOURCE_REMOVE;
}

/* --- writing --- */

static void write_next(Link* link);

/* A NULL shell means the link was dropped meanwhile, so only the reference is released. A short
   write advances head_written, and the head is popped only once it has been fully sent. */
static void on_written(GObject* stream, GAsyncResult* result, gpointer data) {
  Link* link = data;
  GError* error = NULL;
  const gssize written = g_output_stream_write_finish(G_OUTPUT_STREAM(stream), result, &error);
  OstrelShell* shell = link->shell;
  if (shell != NULL) {
    link->writing = FALSE;
    if (written < 0) {
      drop_link(shell, kRetryMs);
    } else {
      link->head_written += (gsize)written;
      link->queued -= (gsize)written;
      GBytes* head = g_queue_peek_head(&link->output);
      if (link->head_written == g_bytes_get_size(head)) {
        g_bytes_unref(g_queue_pop_head(&link->output));
        link->head_written = 0;
      }
      write_next(link);
    }
  }
  g_clear_error(&error);
  link_unref(link);
}

/* Does nothing while a write is in flight, before the connection exists, or when nothing is
   queued. */
static void write_next(Link* link) {
  if (link->writing || link->connection == NULL || g_queue_is_empty(&link->output)) return;
  GBytes* head = g_queue_peek_head(&link->output);
  gsize size;
  const char* bytes = g_bytes_get_data(head, &size);
  link->writing = TRUE;
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(link->connection));
  g_output_stream_write_async(out, bytes + link->head_written, size - link->head_written,
                              G_PRIORITY_DEFAULT, link->cancel, on_written, link_ref(link));
}

/* Takes ownership of line. More than 4 MiB unsent means the client is not reading, and the link is
   dropped. */
static void send_line(OstrelShell* shell, GString* line) {
  Link* link = shell->link;
  g_string_append_c(line, '\n');
  link->queued += line->len;
  g_queue_push_tail(&link->output, g_string_free_to_bytes(line));
  if (link->queued > kOutputLimit) {
    drop_link(shell, kRetryMs);
    return;
  }
  write_next(link);
}

/* Swaps in a fresh to_ask before sending, because send_line may drop the link and drop_link
   empties to_ask. A line is sent once it passes 512 KiB, so it may exceed that by the last escaped
   path added; what is left unsent after a drop is discarded. */
static gboolean on_flush(gpointer data) {
  OstrelShell* shell = data;
  g_source_unref(shell->flush);
  shell->flush = NULL;
  GPtrArray* paths = shell->to_ask;
  shell->to_ask = g_ptr_array_new_with_free_func(g_free);
  GString* line = NULL;
  for (guint i = 0; shell->link != NULL && i < paths->len; ++i) {
    if (line == NULL) line = g_string_new("GET");
    g_string_append_c(line, '\t');
    ostrel_protocol_append_path(line, paths->pdata[i]);
    if (line->len > kRequestLimit) {
      send_line(shell, line);
      line = NULL;
    }
  }
  if (line != NULL && shell->link != NULL) {
    send_line(shell, line);
  } else if (line != NULL) {
    g_string_free(line, TRUE);
  }
  g_ptr_array_unref(paths);
  return G_SOURCE_REMOVE;
}

/* Gathers the paths asked in one turn of the main loop into one GET line. */
static void schedule_flush(OstrelShell* shell) {
  /* At most one idle source is pending at a time, and none is created when nothing waits to be
     asked. */
  if (shell->flush != NULL || shell->to_ask->len == 0) return;
  shell->flush = g_idle_source_new();
  g_source_set_callback(shell->flush, on_flush, shell, NULL);
  g_source_attach(shell->flush, shell->context);
}

/* Requires shell->link. While the link is still connecting, the path is only recorded in
   outstanding; on_connected later copies every outstanding path into to_ask. */
static void ask_client(OstrelShell* shell, const char* path) {
  if (g_hash_table_contains(shell->outstanding, path)) return;
  g_hash_table_add(shell->outstanding, g_strdup(path));
  if (shell->link->connection == NULL) return; /* asked once the connection is made */
  g_ptr_array_add(shell->to_ask, g_strdup(path));
  schedule_flush(shell);
}

/* --- reading --- */

static void forget_states(OstrelShell* shell) {
  g_hash_table_remove_all(shell->cache);
  g_clear_pointer(&shell->root, g_free);
}

/* FALSE when the line ends the connection. */
static gboolean take_line(OstrelShell* shell, const char* text, gsize length) {
  Link* link = shell->link;
  OstrelLine line = ostrel_protocol_parse(text, length);
  gboolean keep = TRUE;
  if (!link->ready) {
    if (line.kind == OSTREL_LINE_VERSION && strcmp(line.version, "1") == 0) {
      link->ready = TRUE;
    } else {
      g_message("ostrel: the client speaks another version of the file manager's socket");
      drop_link(shell, kIncompatibleRetryMs);
      keep = FALSE;
    }
  } else if (line.kind == OSTREL_LINE_BAD || line.kind == OSTREL_LINE_VERSION) {
    drop_link(shell, kRetryMs);
    keep = FALSE;
  } else if (line.kind == OSTREL_LINE_ROOT) {
    /* A new root makes every cached state stale, so all of them are forgotten and every tracked
       object is invalidated. */
    forget_states(shell);
    shell->root = g_steal_pointer(&line.path);
    invalidate_all(shell);
  } else if (line.kind == OSTREL_LINE_STATE) {
    g_hash_table_remove(shell->outstanding, line.path);
    /* Compares encoded values; before is NULL for a path that was not cached, so a first answer
       always counts as a change. */
    gpointer before = g_hash_table_lookup(shell->cache, line.path);
    gpointer now = GINT_TO_POINTER(line.state + 1);
    g_hash_table_insert(shell->cache, g_strdup(line.path), now);
    GPtrArray* done = detach_path(shell, line.path);
    const gboolean answered = done->len > 0;
    /* Detaching may have removed the head waiter, so the timer is rearmed before the callbacks
       run. */
    arm_timer(shell);
    finish_waiters(done);
    /* A change, or an answer that came too late for the call that asked. */
    if (!answered && before != now) invalidate_path(shell, line.path);
  }
  ostrel_line_clear(&line);
  return keep && shell->link == link;
}

static void read_next(Link* link);

/* A read of 0 bytes is end of stream. Complete lines are handed to take_line one by one, and start
   ends just past the last newline consumed. */
static void on_read(GObject* stream, GAsyncResult* result, gpointer data) {
  Link* link = data;
  GError* error = NULL;
  const gssize got = g_input_stream_read_finish(G_INPUT_STREAM(stream), result, &error);
  OstrelShell* shell = link->shell;
  if (shell != NULL) {
    if (got <= 0) {
      drop_link(shell, kRetryMs);
    } else {
      g_string_append_len(link->input, link->buffer, got);
      gsize start = 0;
      gboolean alive = TRUE;
      const char* end;
      while (alive && (end = memchr(link->input->str + start, '\n', link->input->len - start))) {
        const gsize length = (gsize)(end - (link->input->str + start));
        alive = take_line(shell, link->input->str + start, length);
        start += length + 1;
      }
      if (alive) {
        /* Drops the consumed lines and keeps a partial one; if that partial line grows beyond 64
           KiB with no newline, the link is dropped. */
        g_string_erase(link->input, 0, (gssize)start);
        if (link->input->len > kLineLimit) {
          drop_link(shell, kRetryMs);
        } else {
          read_next(link);
        }
      }
    }
  }
  g_clear_error(&error);
  link_unref(link);
}

static void read_next(Link* link) {
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(link->connection));
  g_input_stream_read_async(in, link->buffer, sizeof link->buffer, G_PRIORITY_DEFAULT, link->cancel,
                            on_read, link_ref(link));
}

/* --- connecting --- */

/* The client's folder: ours alone, as the client makes it. */
static gboolean folder_is_private(const char* folder) {
  /* lstat does not follow a symlink. The folder must be a directory owned by this user, with no
     group or other permission bits set. */
  GStatBuf st;
  return g_lstat(folder, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
         (st.st_mode & 077) == 0;
}

/* When the peer's credentials cannot be read, the peer is rejected. */
static gboolean peer_is_us(GSocketConnection* connection) {
  GCredentials* credentials =
      g_socket_get_credentials(g_socket_connection_get_socket(connection), NULL);
  if (credentials == NULL) return FALSE;
  const gboolean same = g_credentials_get_unix_user(credentials, NULL) == getuid();
  g_object_unref(credentials);
  return same;
}

/* On success, reading starts and every path asked while connecting is queued for one GET line. A
   failed or foreign connection drops the link with the normal retry. */
static void on_connected(GObject* client, GAsyncResult* result, gpointer data) {
  Link* link = data;
  GError* error = NULL;
  GSocketConnection* connection =
      g_socket_client_connect_finish(G_SOCKET_CLIENT(client), result, &error);
  OstrelShell* shell = link->shell;
  if (shell != NULL) {
    if (connection == NULL || !peer_is_us(connection)) {
      g_clear_object(&connection);
      drop_link(shell, kRetryMs);
    } else {
      link->connection = g_steal_pointer(&connection);
      read_next(link);
      /* Paths asked while connecting. */
      GHashTableIter iter;
      gpointer path;
      g_hash_table_iter_init(&iter, shell->outstanding);
      while (g_hash_table_iter_next(&iter, &path, NULL)) {
        g_ptr_array_add(shell->to_ask, g_strdup(path));
      }
      schedule_flush(shell);
    }
  }
  g_clear_object(&connection);
  g_clear_error(&error);
  link_unref(link);
}

/* The link is set before the connect completes, so asks made meanwhile become pending waiters.
   With no socket file, no link is made and the caller arms the retry. */
static void start_connecting(OstrelShell* shell) {
  if (shell->link != NULL || !folder_is_private(shell->folder)) return;
  char* path = g_build_filename(shell->folder, "shell.sock", NULL);
  if (!g_file_test(path, G_FILE_TEST_EXISTS)) { /* no client: nothing to wait for */
    g_free(path);
    return;
  }
  Link* link = g_new0(Link, 1);
  link->refs = 1;
  link->shell = shell;
  link->cancel = g_cancellable_new();
  link->input = g_string_new(NULL);
  g_queue_init(&link->output);
  shell->link = link;
  GSocketAddress* address = g_unix_socket_address_new(path);
  GSocketClient* client = g_socket_client_new();
  g_socket_client_connect_async(client, G_SOCKET_CONNECTABLE(address), link->cancel, on_connected,
                                link_ref(link));
  g_object_unref(client);
  g_object_unref(address);
  g_free(path);
}

/* Keeps retrying every second for as long as no link exists. */
static gboolean on_retry(gpointer data) {
  OstrelShell* shell = data;
  g_source_unref(shell->retry);
  shell->retry = NULL;
  if (shell->link == NULL) start_connecting(shell);
  if (shell->link == NULL) shell->retry = attach_timeout(shell, kRetryMs, on_retry);
  return G_SOURCE_REMOVE;
}

/* Ends the link: nothing cached stays shown, and every pending call ends now. */
static void drop_link(OstrelShell* shell, guint retry_ms) {
  Link* link = shell->link;
  if (link == NULL) return;
  const gboolean showed = link->ready;
  shell->link = NULL;
  link->shell = NULL;
  g_cancellable_cancel(link->cancel);
  link_unref(link);
  forget_states(shell);
  g_hash_table_remove_all(shell->outstanding);
  g_ptr_array_set_size(shell->to_ask, 0);
  clear_source(&shell->flush);
  clear_source(&shell->retry);
  shell->retry = attach_timeout(shell, retry_ms, on_retry);
  GPtrArray* done = detach_all(shell);
  arm_timer(shell);
  finish_waiters(done);
  if (showed) invalidate_all(shell);
}

/* --- the public calls --- */

static char* default_folder(void) {
  /* An absolute XDG_RUNTIME_DIR gives $XDG_RUNTIME_DIR/ostrel; otherwise a per-user folder under
     the temporary directory is used, such as ostrel-1000/ostrel for uid 1000. */
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  if (runtime != NULL && runtime[0] == '/') return g_build_filename(runtime, "ostrel", NULL);
  char* own = g_strdup_printf("ostrel-%u", (unsigned)getuid());
  char* folder = g_build_filename(g_get_tmp_dir(), own, "ostrel", NULL);
  g_free(own);
  return folder;
}

static void free_waiters(gpointer array) { g_ptr_array_unref(array); }

OstrelShell* ostrel_shell_new(const char* socket_folder, OstrelInvalidate invalidate) {
  OstrelShell* shell = g_new0(OstrelShell, 1);
  /* Every timeout, idle and retry source is attached to this context. */
  shell->context = g_main_context_ref_thread_default();
  shell->folder = socket_folder != NULL ? g_strdup(socket_folder) : default_folder();
  shell->invalidate = invalidate;
  shell->cache = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, NULL);
  shell->outstanding = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, NULL);
  shell->to_ask = g_ptr_array_new_with_free_func(g_free);
  g_queue_init(&shell->waiters);
  shell->waiters_by_id = g_hash_table_new(g_direct_hash, g_direct_equal);
  shell->waiters_by_path = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, free_waiters);
  shell->tracked_paths =
      g_hash_table_new_full(g_str_hash, g_str_equal, g_free, (GDestroyNotify)g_ptr_array_unref);
  /* Keys are objects the shell does not own; the weak references remove them when the objects are
     finalized. */
  shell->tracked_objects = g_hash_table_new_full(g_direct_hash, g_direct_equal, NULL, g_free);
  shell->commands = g_cancellable_new();
  start_connecting(shell);
  if (shell->link == NULL) shell->retry = attach_timeout(shell, kRetryMs, on_retry);
  return shell;
}

/* Pending waiters are freed without their callbacks running. The weak references are removed so
   that objects outliving the shell never call tracked_gone on freed memory. */
void ostrel_shell_free(OstrelShell* shell) {
  if (shell == NULL) return;
  g_cancellable_cancel(shell->commands);
  g_object_unref(shell->commands);
  if (shell->link != NULL) {
    shell->link->shell = NULL;
    g_cancellable_cancel(shell->link->cancel);
    link_unref(shell->link);
  }
  clear_source(&shell->flush);
  clear_source(&shell->retry);
  clear_source(&shell->timer);
  GPtrArray* waiters = detach_all(shell);
  g_ptr_array_set_free_func(waiters, (GDestroyNotify)waiter_free);
  g_ptr_array_unref(waiters);
  GHashTableIter iter;
  gpointer file;
  g_hash_table_iter_init(&iter, shell->tracked_objects);
  while (g_hash_table_iter_next(&iter, &file, NULL)) g_object_weak_unref(file, tracked_gone, shell);
  g_hash_table_unref(shell->tracked_objects);
  g_hash_table_unref(shell->tracked_paths);
  g_hash_table_unref(shell->waiters_by_path);
  g_hash_table_unref(shell->waiters_by_id);
  g_ptr_array_unref(shell->to_ask);
  g_hash_table_unref(shell->outstanding);
  g_hash_table_unref(shell->cache);
  g_free(shell->root);
  g_free(shell->folder);
  g_main_context_unref(shell->context);
  g_free(shell);
}

/* Returns FALSE for a path with no cached state, leaving *state untouched. */
gboolean ostrel_shell_cached(OstrelShell* shell, const char* path, OstrelState* state) {
  gpointer found = g_hash_table_lookup(shell->cache, path);
  if (found == NULL) return FALSE;
  *state = (OstrelState)(GPOINTER_TO_INT(found) - 1);
  return TRUE;
}

/* The user data is released at once unless the result is PENDING. Only a PENDING result sets
   *request, and done then runs once within about 300 ms, unless the request is cancelled first. */
OstrelAsk ostrel_shell_ask(OstrelShell* shell, const char* path, OstrelState* state,
                           OstrelDone done, gpointer user_data, GDestroyNotify free_data,
                           guint* request) {
  if (ostrel_shell_cached(shell, path, state)) {
    if (free_data != NULL) free_data(user_data);
    return OSTREL_ASK_CACHED;
  }
  if (shell->link == NULL) {
    if (free_data != NULL) free_data(user_data);
    return OSTREL_ASK_ABSENT;
  }
  Waiter* waiter = g_new0(Waiter, 1);
  waiter->id = ++shell->next_id;
  waiter->path = g_strdup(path);
  waiter->deadline = g_get_monotonic_time() + (gint64)kReplyWaitMs * 1000;
  waiter->done = done;
  waiter->data = user_data;
  waiter->free_data = free_data;
  g_queue_push_tail(&shell->waiters, waiter);
  waiter->link = g_queue_peek_tail_link(&shell->waiters);
  g_hash_table_insert(shell->waiters_by_id, GUINT_TO_POINTER(waiter->id), waiter);
  GPtrArray* same = g_hash_table_lookup(shell->waiters_by_path, path);
  if (same == NULL) {
    same = g_ptr_array_new();
    g_hash_table_insert(shell->waiters_by_path, g_strdup(path), same);
  }
  g_ptr_array_add(same, waiter);
  /* A new waiter has the latest deadline, so a timer that is already armed still fires first and
     needs no rearming. */
  if (shell->timer == NULL) arm_timer(shell);
  ask_client(shell, path);
  *request = waiter->id;
  return OSTREL_ASK_PENDING;
}

/* An unknown or already finished request is ignored; a cancelled waiter's callback never runs, but
   its data is freed. */
void ostrel_shell_cancel(OstrelShell* shell, guint request) {
  Waiter* waiter = g_hash_table_lookup(shell->waiters_by_id, GUINT_TO_POINTER(request));
  if (waiter == NULL) return;
  waiter_detach(shell, waiter);
  waiter_free(waiter);
  arm_timer(shell);
}

/* --- the menu --- */

static const char* below_root(const char* root, const char* path) {
  const gsize length = strlen(root);
  if (length == 0 || strncmp(path, root, length) != 0) return NULL;
  if (path[length] == '\0') return path + length;
  if (path[length] == '/' && path[length + 1] != '\0') return path + length + 1;
  return NULL;
}

/* Returns 0 unless a versioned link with a known root exists and every path lies under the root
   with a state other than NONE. Restore and delete are added only when every path is cached as
   WAITING, is not the root itself and is valid UTF-8. */
guint ostrel_shell_menu(OstrelShell* shell, const char* const* paths, gsize count) {
  if (shell->link == NULL || !shell->link->ready || shell->root == NULL || count == 0) return 0;
  gboolean all_waiting = TRUE;
  for (gsize i = 0; i < count; ++i) {
    const char* relative = below_root(shell->root, paths[i]);
    if (relative == NULL) return 0;
    OstrelState state;
    const gboolean known = ostrel_shell_cached(shell, paths[i], &state);
    if (known && state == OSTREL_STATE_NONE) return 0; /* the client's own area */
    if (!known || state != OSTREL_STATE_WAITING || relative[0] == '\0' ||
        !g_utf8_validate(relative, -1, NULL)) {
      all_waiting = FALSE;
    }
  }
  guint actions = OSTREL_ACTION_OPEN_WINDOW | OSTREL_ACTION_OPEN_WEB | OSTREL_ACTION_SYNC_NOW;
  if (all_waiting) actions |= OSTREL_ACTION_RESTORE | OSTREL_ACTION_DELETE_REMOTE;
  return actions;
}

/* One control connection for one command line; the last callback in its chain frees it. */
typedef struct {
  GSocketConnection* connection;
  GCancellable* cancel;
  GCancellable* all; /* the shell's, cancelled when the file manager closes */
  gulong all_handler;
  GSource* timeout;
  GBytes* request;
  char reply[kCommandReplyLimit];
  gsize replied;
} Command;

/* Each step that fails or finishes calls this exactly once, and it detaches the handler before
   releasing the shell's cancellable. */
static void command_free(Command* command) {
  g_cancellable_disconnect(command->all, command->all_handler);
  g_object_unref(command->all);
  if (command->timeout != NULL) {
    g_source_destroy(command->timeout);
    g_source_unref(command->timeout);
  }
  g_clear_object(&command->connection);
  g_object_unref(command->cancel);
  g_bytes_unref(command->request);
  g_free(command);
}

/* Keeps reading until a newline arrives, the buffer fills, or the stream ends or fails; any of
   these ends the command. */
static void on_command_read(GObject* stream, GAsyncResult* result, gpointer data) {
  Command* command = data;
  const gssize got = g_input_stream_read_finish(G_INPUT_STREAM(stream), result, NULL);
  if (got > 0) {
    command->replied += (gsize)got;
    if (memchr(command->reply, '\n', command->replied) == NULL &&
        command->replied < sizeof command->reply) {
      g_input_stream_read_async(G_INPUT_STREAM(stream), command->reply + command->replied,
                                sizeof command->reply - command->replied, G_PRIORITY_DEFAULT,
                                command->cancel, on_command_read, command);
      return;
    }
    if (g_str_has_prefix(command->reply, "{\"err\"")) {
      g_message("ostrel: the client refused the command: %.*s", (int)command->replied,
                command->reply);
    }
  }
  command_free(command);
}

static void on_command_written(GObject* stream, GAsyncResult* result, gpointer data) {
  Command* command = data;
  if (!g_output_stream_write_all_finish(G_OUTPUT_STREAM(stream), result, NULL, NULL)) {
    command_free(command);
    return;
  }
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(command->connection));
  g_input_stream_read_async(in, command->reply, sizeof command->reply, G_PRIORITY_DEFAULT,
                            command->cancel, on_command_read, command);
}

static void on_command_connected(GObject* client, GAsyncResult* result, gpointer data) {
  Command* command = data;
  command->connection = g_socket_client_connect_finish(G_SOCKET_CLIENT(client), result, NULL);
  if (command->connection == NULL || !peer_is_us(command->connection)) {
    command_free(command);
    return;
  }
  gsize size;
  const char* bytes = g_bytes_get_data(command->request, &size);
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(command->connection));
  g_output_stream_write_all_async(out, bytes, size, G_PRIORITY_DEFAULT, command->cancel,
                                  on_command_written, command);
}

/* Cancelling aborts whichever operation is pending, and that operation's callback then frees the
   command. */
static gboolean on_command_timeout(gpointer data) {
  g_cancellable_cancel(data);
  return G_SOURCE_REMOVE;
}

/* Chains the shell's cancellable to each command's own, so freeing the shell aborts every command
   in flight. */
static void cancel_too(GCancellable* cancelled, gpointer other) {
  (void)cancelled;
  g_cancellable_cancel(other);
}

/* Sends one control command line; its reply is read and only logged when refused. */
static void send_command(OstrelShell* shell, GString* json) {
  if (!folder_is_private(shell->folder)) {
    g_string_free(json, TRUE);
    return;
  }
  g_string_append_c(json, '\n');
  Command* command = g_new0(Command, 1);
  command->request = g_string_free_to_bytes(json);
  command->cancel = g_cancellable_new();
  command->all = g_object_ref(shell->commands);
  /* The handler holds its own reference to command->cancel, released when command_free disconnects
     it. */
  command->all_handler = g_cancellable_connect(shell->commands, G_CALLBACK(cancel_too),
                                               g_object_ref(command->cancel), g_object_unref);
  command->timeout = g_timeout_source_new(kCommandTimeoutMs);
  g_source_set_callback(command->timeout, on_command_timeout, command->cancel, NULL);
  g_source_attach(command->timeout, shell->context);
  char* path = g_build_filename(shell->folder, "control.sock", NULL);
  GSocketAddress* address = g_unix_socket_address_new(path);
  GSocketClient* client = g_socket_client_new();
  g_socket_client_connect_async(client, G_SOCKET_CONNECTABLE(address), command->cancel,
                                on_command_connected, command);
  g_object_unref(client);
  g_object_unref(address);
  g_free(path);
}

/* A JSON array of the paths relative to the sync folder; FALSE when one cannot be written. */
static gboolean append_relative(OstrelShell* shell, GString* json, const char* const* paths,
                                gsize count) {
  g_string_append_c(json, '[');
  for (gsize i = 0; i < count; ++i) {
    const char* relative = shell->root != NULL ? below_root(shell->root, paths[i]) : NULL;
    /* The sync root itself, a path outside it, or a missing root makes the whole array fail. */
    if (relative == NULL || relative[0] == '\0') return FALSE;
    if (i > 0) g_string_append(json, ", ");
    if (!ostrel_json_append_string(json, relative)) return FALSE;
  }
  g_string_append_c(json, ']');
  return TRUE;
}

/* The paths are used only by restore and delete. If any path cannot be written, the partial JSON
   is discarded and nothing is sent. */
void ostrel_shell_run(OstrelShell* shell, OstrelAction action, const char* const* paths,
                      gsize count) {
  GString* json = g_string_new(NULL);
  gboolean whole = TRUE;
  switch (action) {
    case OSTREL_ACTION_OPEN_WINDOW:
      g_string_append(json, "{\"cmd\": \"show_window\", \"args\": {\"tab\": \"sync\"}}");
      break;
    case OSTREL_ACTION_OPEN_WEB:
      g_string_append(json, "{\"cmd\": \"open_web\", \"args\": {\"page\": null}}");
      break;
    case OSTREL_ACTION_SYNC_NOW:
      g_string_append(json, "{\"cmd\": \"sync_now\", \"args\": {\"ask\": true}}");
      break;
    case OSTREL_ACTION_RESTORE:
      g_string_append(json, "{\"cmd\": \"restore\", \"args\": {\"paths\": ");
      whole = append_relative(shell, json, paths, count);
      g_string_append(json, "}}");
      break;
    case OSTREL_ACTION_DELETE_REMOTE:
      g_string_append(
          json, "{\"cmd\": \"show_window\", \"args\": {\"tab\": \"sync\", \"confirmDelete\": ");
      whole = append_relative(shell, json, paths, count);
      g_string_append(json, "}}");
      break;
  }
  if (!whole) {
    g_string_free(json, TRUE);
    return;
  }
  send_command(shell, json);
}
