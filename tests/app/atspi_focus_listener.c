/* atspi_focus_listener: prints one line for every object that takes the
 * focus in the application named argv[1], as a screen reader would learn of
 * it over AT-SPI:
 *   focus<TAB>ROLE<TAB>NAME<TAB>DESCRIPTION<TAB>TEXT
 * (tabs and line breaks inside the fields become spaces). Prints "ready"
 * once it listens. Runs until killed or until standard input closes. */
#include <atspi/atspi.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static const char* app_name;

static void put_field(const char* text) {
  putchar('\t');
  if (!text) return;
  for (const char* c = text; *c; ++c) putchar(*c == '\t' || *c == '\n' || *c == '\r' ? ' ' : *c);
}

static void on_focus(AtspiEvent* event, void* data) {
  (void)data;
  if (!event->source || event->detail1 != 1) return;
  AtspiAccessible* app = atspi_accessible_get_application(event->source, NULL);
  gchar* name_of_app = app ? atspi_accessible_get_name(app, NULL) : NULL;
  const int ours = name_of_app && strcmp(name_of_app, app_name) == 0;
  g_free(name_of_app);
  if (app) g_object_unref(app);
  if (!ours) return;
  gchar* role = atspi_accessible_get_role_name(event->source, NULL);
  gchar* name = atspi_accessible_get_name(event->source, NULL);
  gchar* description = atspi_accessible_get_description(event->source, NULL);
  gchar* text = NULL;
  AtspiText* text_iface = atspi_accessible_get_text_iface(event->source);
  if (text_iface) {
    const gint count = atspi_text_get_character_count(text_iface, NULL);
    text = atspi_text_get_text(text_iface, 0, count < 4000 ? count : 4000, NULL);
    g_object_unref(text_iface);
  }
  fputs("focus", stdout);
  put_field(role);
  put_field(name);
  put_field(description);
  put_field(text);
  putchar('\n');
  fflush(stdout);
  g_free(role);
  g_free(name);
  g_free(description);
  g_free(text);
}

static gboolean on_stdin(GIOChannel* channel, GIOCondition condition, void* data) {
  (void)data;
  char buffer[256];
  if (condition & (G_IO_HUP | G_IO_ERR) ||
      read(g_io_channel_unix_get_fd(channel), buffer, sizeof buffer) <= 0) {
    atspi_event_quit();
    return FALSE;
  }
  return TRUE;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: atspi_focus_listener APPLICATION\n");
    return 2;
  }
  app_name = argv[1];
  if (atspi_init() < 0) {
    fprintf(stderr, "atspi_focus_listener: no accessibility bus\n");
    return 1;
  }
  AtspiEventListener* listener = atspi_event_listener_new(on_focus, NULL, NULL);
  GError* error = NULL;
  if (!atspi_event_listener_register(listener, "object:state-changed:focused", &error)) {
    fprintf(stderr, "atspi_focus_listener: %s\n", error ? error->message : "cannot listen");
    return 1;
  }
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, G_IO_IN | G_IO_HUP | G_IO_ERR, on_stdin, NULL);
  puts("ready");
  fflush(stdout);
  atspi_event_main();
  return 0;
}
