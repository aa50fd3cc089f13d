// Stands in for the desktop notification service on the session bus.
//
//   fake_notification_daemon OUT_FILE [--silent]
//
// Owns org.freedesktop.Notifications; once the name is owned, appends "ready ADDRESS" (the
// session bus address) as the first line of OUT_FILE. Every Notify call appends one line
// {"title":...,"body":...}. With --silent, Notify calls are recorded but not answered until a
// file OUT_FILE.release appears; then every held and later call is answered.

#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

// Records desktop notifications and answers them over D-Bus, all through callbacks on one GLib
// main loop, so the globals need no lock. Once the bus connects, the object is registered before
// the name is requested, so a client that sees the name, or the ready line written after it, can
// already call Notify. A Notify call is written to the output file first, then either answered or
// parked in g_held. A timer later empties that list when the release file appears.
constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>)";

std::string g_out;
bool g_silent = false;
// Shared by immediate and held replies, so ids follow the order of answering. It starts at 1
// because the notification protocol does not allow 0 as an id.
guint32 g_next_id = 1;
// The method handler owns its invocation until a reply consumes it, so a parked pointer stays
// valid here.
std::vector<GDBusMethodInvocation*> g_held;

// Opening and closing the file per line flushes it at once, so a reader polling the file sees the
// line without waiting for exit.
void append_line(const std::string& line) {
    FILE* f = std::fopen(g_out.c_str(), "a");
    if (f != nullptr) {
        std::fputs((line + "\n").c_str(), f);
        std::fclose(f);
    }
}

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
             GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
    if (std::strcmp(method, "Notify") == 0) {
        const gchar* summary = nullptr;
        const gchar* body = nullptr;
        // Arguments 3 and 4 of Notify are the summary and body. "&s" borrows the text from params
        // without copying, so it must not be freed or kept after params is gone.
        g_variant_get_child(params, 3, "&s", &summary);
        g_variant_get_child(params, 4, "&s", &body);
        append_line(nlohmann::json{{"title", summary}, {"body", body}}.dump());
        if (g_silent) {
            g_held.push_back(invocation);
            return;
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", g_next_id++));
    } else if (std::strcmp(method, "GetCapabilities") == 0) {
        const gchar* caps[] = {"body", nullptr};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else if (std::strcmp(method, "GetServerInformation") == 0) {
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(ssss)", "fake", "vantor-tests", "1", "1.2"));
    } else {
        // CloseNotification lands here; a null value sends an empty reply, which matches its lack
        // of out arguments.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
}

gboolean check_release(gpointer) {
    if (!g_silent || !g_file_test((g_out + ".release").c_str(), G_FILE_TEST_EXISTS)) {
        return G_SOURCE_CONTINUE;
    }
    // Cleared so that later calls are answered directly. With two calls held from the start, they
    // get ids 1 and 2 in arrival order, and the next call gets 3.
    g_silent = false;
    for (GDBusMethodInvocation* invocation : g_held) {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", g_next_id++));
    }
    // The replies consumed these invocations, so the pointers must not be used again.
    g_held.clear();
    return G_SOURCE_REMOVE;
}

const GDBusInterfaceVTable kVTable = {on_call, nullptr, nullptr, {}};

void on_bus(GDBusConnection* connection, const gchar*, gpointer data) {
    auto* info = static_cast<GDBusNodeInfo*>(data);
    g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications",
                                      info->interfaces[0], &kVTable, nullptr, nullptr, nullptr);
}

void on_name(GDBusConnection*, const gchar*, gpointer) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    append_line(std::string("ready ") + (address ? address : ""));
}

// Also runs when no bus connection can be made or another process already owns the name, so
// startup failure ends with code 3.
void on_lost(GDBusConnection*, const gchar*, gpointer) {
    std::exit(3);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return 2;
    }
    g_out = argv[1];
    g_silent = argc > 2 && std::strcmp(argv[2], "--silent") == 0;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    if (info == nullptr) {
        return 2;
    }
    g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
                   on_bus, on_name, on_lost, info, nullptr);
    g_timeout_add(20, check_release, nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    return 0;
}
