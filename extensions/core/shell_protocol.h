/* The state socket's line format (docs/SHELL-PROTOCOL.md) and the JSON of a control command:
 * pure text functions, no I/O. */
#pragma once

#include <glib.h>

#include "shell_client.h"

G_BEGIN_DECLS

/* Appends `path` to `line` with `\`, newline, tab and carriage return escaped. */
void ostrel_protocol_append_path(GString* line, const char* path);
/* Undoes ostrel_protocol_append_path on `length` bytes; NULL when an escape is unknown or
 * cut short. */
char* ostrel_protocol_unescape(const char* text, gsize length);

/* One line from the client, without its newline. */
typedef enum {
  OSTREL_LINE_VERSION,
  OSTREL_LINE_ROOT,
  OSTREL_LINE_STATE,
  OSTREL_LINE_UNKNOWN, /* a kind of line a later client may send: skipped */
  OSTREL_LINE_BAD,     /* malformed: the connection cannot be trusted */
} OstrelLineKind;

typedef struct {
  OstrelLineKind kind;
  char* version; /* VERSION */
  char* path;    /* ROOT (empty when there is no folder), STATE */
  OstrelState state;
} OstrelLine;

OstrelLine ostrel_protocol_parse(const char* text, gsize length);
void ostrel_line_clear(OstrelLine* line);

/* Appends `text` as a JSON string (quotes included); FALSE when it is not valid UTF-8. */
gboolean ostrel_json_append_string(GString* json, const char* text);

G_END_DECLS
