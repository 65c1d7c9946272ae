#include "support/FakeNotificationServer.h"

namespace {
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
  </interface>
</node>)";
} // namespace

FakeNotificationServer::FakeNotificationServer(const std::string& busAddress, bool bodyMarkup)
    : bodyMarkup_(bodyMarkup) {
    // Registered from the loop thread, so method calls are answered there.
    loop_.run([&] {
        connection_ = connectAndOwn(busAddress, "org.freedesktop.Notifications");
        if (!connection_)
            return;
        node_ = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        static const GDBusInterfaceVTable vtable = {&FakeNotificationServer::onCall, nullptr, nullptr, {}};
        registration_ = g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications",
                                                          node_->interfaces[0], &vtable, this, nullptr, nullptr);
    });
}

FakeNotificationServer::~FakeNotificationServer() {
    loop_.run([&] {
        if (registration_)
            g_dbus_connection_unregister_object(connection_, registration_);
        if (connection_) {
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
        }
        if (node_)
            g_dbus_node_info_unref(node_);
    });
}

std::vector<FakeNotificationServer::Notification> FakeNotificationServer::notifications() const {
    std::lock_guard lock(mutex_);
    return received_;
}

int FakeNotificationServer::serverInformationRequests() const {
    std::lock_guard lock(mutex_);
    return infoRequests_;
}

void FakeNotificationServer::onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeNotificationServer*>(data);
    const std::string m = method;
    if (m == "GetServerInformation") {
        {
            std::lock_guard lock(self->mutex_);
            ++self->infoRequests_;
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "test", "1", "1.2"));
    } else if (m == "GetCapabilities") {
        GVariantBuilder caps;
        g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
        g_variant_builder_add(&caps, "s", "body");
        if (self->bodyMarkup_)
            g_variant_builder_add(&caps, "s", "body-markup");
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
    } else if (m == "Notify") {
        const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
        guint32 replaces = 0;
        gint32 timeout = 0;
        GVariantIter *actions = nullptr, *hints = nullptr;
        g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                      &timeout);
        g_variant_iter_free(actions);
        Notification n{app, replaces, summary, body, 0, icon, ""};
        const char* key = nullptr;
        GVariant* value = nullptr;
        while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
            if (std::string(key) == "desktop-entry" && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
                n.desktopEntry = g_variant_get_string(value, nullptr);
            g_variant_unref(value);
        }
        g_variant_iter_free(hints);
        {
            std::lock_guard lock(self->mutex_);
            // Like real servers: replacing keeps the id, anything else gets a new one.
            n.assignedID = replaces != 0 ? replaces : self->nextID_++;
            self->received_.push_back(n);
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", n.assignedID));
    }
}
