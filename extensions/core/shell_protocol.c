/*
 * Converts paths to and from the state socket's escaped line text, parses one client line into an
 * OstrelLine, and writes JSON strings for control commands. Parsing unescapes ROOT and STATE paths
 * with ostrel_protocol_unescape, and the caller owns the resulting strings until
 * ostrel_line_clear.
 */
#include "shell_protocol.h"

#include <string.h>

/* Only these four bytes are escaped, so a path containing a tab or newline cannot split a line's
   fields or end it early. */
void ostrel_protocol_append_path(GString* line, const char* path) {
  for (const char* c = path; *c != '\0'; ++c) {
    switch (*c) {
      case '\\':
        g_string_append(line, "\\\\");
        break;
      case '\n':
        g_string_append(line, "\\n");
        break;
      case '\t':
        g_string_append(line, "\\t");
        break;
      case '\r':
        g_string_append(line, "\\r");
        break;
      default:
        g_string_append_c(line, *c);
    }
  }
}

char* ostrel_protocol_unescape(const char* text, gsize length) {
  /* Escapes only shorten text, so `length` always suffices: "a\\nb", 4 bytes, becomes 3. */
  GString* out = g_string_sized_new(length);
  for (gsize i = 0; i < length; ++i) {
    if (text[i] != '\\') {
      g_string_append_c(out, text[i]);
      continue;
    }
    /* A backslash as the final byte is a cut-short escape, so the whole result is dropped. */
    if (++i == length) goto bad;
    switch (text[i]) {
      case '\\':
        g_string_append_c(out, '\\');
        break;
      case 'n':
        g_string_append_c(out, '\n');
        break;
      case 't':
        g_string_append_c(out, '\t');
        break;
      case 'r':
        g_string_append_c(out, '\r');
        break;
      default:
        goto bad;
    }
  }
  return g_string_free(out, FALSE);
bad:
  g_string_free(out, TRUE);
  return NULL;
}

static const struct {
  const char* text;
  OstrelState state;
} kStates[] = {
    {"none", OSTREL_STATE_NONE},       {"synced", OSTREL_STATE_SYNCED},
    {"syncing", OSTREL_STATE_SYNCING}, {"error", OSTREL_STATE_ERROR},
    {"waiting", OSTREL_STATE_WAITING}, {"ignored", OSTREL_STATE_IGNORED},
    {"paused", OSTREL_STATE_PAUSED},
};

/* Comparing lengths first keeps memcmp within `word` and stops "sync" from matching "syncing". */
static gboolean field_is(const char* text, gsize length, const char* word) {
  return length == strlen(word) && memcmp(text, word, length) == 0;
}

OstrelLine ostrel_protocol_parse(const char* text, gsize length) {
  OstrelLine line = {.kind = OSTREL_LINE_BAD};
  /* A NUL would silently truncate the C strings returned, so such a line counts as BAD. */
  if (memchr(text, '\0', length) != NULL) return line;
  const char* tab = memchr(text, '\t', length);
  /* A line without a tab is skipped as UNKNOWN, not treated as malformed. */
  if (tab == NULL) {
    line.kind = OSTREL_LINE_UNKNOWN;
    return line;
  }
  const gsize word = (gsize)(tab - text);
  const char* rest = tab + 1;
  /* For "STATE\tsynced\t/x" (15 bytes): word 5, rest_length 9; below, state_length 6 leaves a path
     of 2 bytes. */
  const gsize rest_length = length - word - 1;
  if (field_is(text, word, "VERSION")) {
    line.kind = OSTREL_LINE_VERSION;
    line.version = g_strndup(rest, rest_length);
  } else if (field_is(text, word, "ROOT")) {
    line.path = ostrel_protocol_unescape(rest, rest_length);
    if (line.path != NULL) line.kind = OSTREL_LINE_ROOT;
  } else if (field_is(text, word, "STATE")) {
    const char* second = memchr(rest, '\t', rest_length);
    /* A STATE line lacking its second tab stays BAD. */
    if (second == NULL) return line;
    const gsize state_length = (gsize)(second - rest);
    for (gsize i = 0; i < G_N_ELEMENTS(kStates); ++i) {
      if (field_is(rest, state_length, kStates[i].text)) {
        line.path = ostrel_protocol_unescape(second + 1, rest_length - state_length - 1);
        line.state = kStates[i].state;
        if (line.path != NULL) line.kind = OSTREL_LINE_STATE;
        return line;
      }
    }
    /* A state this extension does not know yet shows as nothing. */
    line.path = ostrel_protocol_unescape(second + 1, rest_length - state_length - 1);
    line.state = OSTREL_STATE_NONE;
    if (line.path != NULL) line.kind = OSTREL_LINE_STATE;
  } else {
    line.kind = OSTREL_LINE_UNKNOWN;
  }
  return line;
}

/* Clearing NULLs the fields, so clearing twice is harmless. */
void ostrel_line_clear(OstrelLine* line) {
  g_clear_pointer(&line->version, g_free);
  g_clear_pointer(&line->path, g_free);
}

gboolean ostrel_json_append_string(GString* json, const char* text) {
  /* Validation runs before anything is appended, so `json` is unchanged on FALSE. */
  if (!g_utf8_validate(text, -1, NULL)) return FALSE;
  g_string_append_c(json, '"');
  for (const unsigned char* c = (const unsigned char*)text; *c != '\0'; ++c) {
    switch (*c) {
      case '"':
        g_string_append(json, "\\\"");
        break;
      case '\\':
        g_string_append(json, "\\\\");
        break;
      case '\n':
        g_string_append(json, "\\n");
        break;
      case '\t':
        g_string_append(json, "\\t");
        break;
      case '\r':
        g_string_append(json, "\\r");
        break;
      default:
        if (*c < 0x20 || *c == 0x7f) {
          g_string_append_printf(json, "\\u%04x", *c);
        } else {
          g_string_append_c(json, (char)*c);
        }
    }
  }
  g_string_append_c(json, '"');
  return TRUE;
}
