#include "FakeTrayHost.h"

namespace {
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  </interface>
</node>)";
} // namespace

FakeTrayHost::FakeTrayHost(const std::string& busAddress) {
    loop_.run([&] {
        connection_ = connectAndOwn(busAddress, "org.kde.StatusNotifierWatcher");
        if (!connection_)
            return;
        node_ = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        static const GDBusInterfaceVTable vtable = {&FakeTrayHost::onCall, &FakeTrayHost::onGetProperty, nullptr, {}};
        registration_ = g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", node_->interfaces[0],
                                                          &vtable, this, nullptr, nullptr);
        // Every signal on the bus that is not our own: the items' and their menus'.
        subscription_ = g_dbus_connection_signal_subscribe(
            connection_, nullptr, nullptr, nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* member, GVariant*,
               gpointer data) {
                const std::string iface = interface;
                if (iface != "org.kde.StatusNotifierItem" && iface != "com.canonical.dbusmenu")
                    return;
                auto* self = static_cast<FakeTrayHost*>(data);
                std::lock_guard lock(self->mutex_);
                ++self->signals_[member];
            },
            this, nullptr);
    });
}

FakeTrayHost::~FakeTrayHost() {
    loop_.run([&] {
        if (subscription_)
            g_dbus_connection_signal_unsubscribe(connection_, subscription_);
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

std::vector<std::string> FakeTrayHost::registeredItems() const {
    std::lock_guard lock(mutex_);
    return items_;
}

int FakeTrayHost::signalCount(const std::string& member) const {
    std::lock_guard lock(mutex_);
    auto it = signals_.find(member);
    return it == signals_.end() ? 0 : it->second;
}

GVariant* FakeTrayHost::call(const std::string& service, const std::string& path, const char* interface,
                             const char* method, GVariant* parameters, const char* replyType,
                             std::string* error) const {
    GError* e = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection_, service.c_str(), path.c_str(), interface, method,
                                                  parameters, replyType ? G_VARIANT_TYPE(replyType) : nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &e);
    if (e) {
        if (error)
            *error = e->message;
        g_error_free(e);
    }
    return reply;
}

void FakeTrayHost::onCall(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*,
                          const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeTrayHost*>(data);
    if (std::string(method) == "RegisterStatusNotifierItem") {
        const gchar* service = nullptr;
        g_variant_get(parameters, "(&s)", &service);
        // A path alone names an object of the caller.
        const std::string name = service[0] == '/' ? std::string(sender) : std::string(service);
        {
            std::lock_guard lock(self->mutex_);
            self->items_.push_back(name);
        }
        g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                      "StatusNotifierItemRegistered", g_variant_new("(s)", name.c_str()), nullptr);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

void FakeTrayHost::dropItem(const std::string& item) {
    {
        std::lock_guard lock(mutex_);
        std::erase(items_, item);
    }
    loop_.run([&] {
        g_dbus_connection_emit_signal(connection_, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                      "StatusNotifierItemUnregistered", g_variant_new("(s)", item.c_str()), nullptr);
    });
}

GVariant* FakeTrayHost::onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                      GError**, gpointer data) {
    auto* self = static_cast<FakeTrayHost*>(data);
    const std::string n = name;
    if (n == "IsStatusNotifierHostRegistered")
        return g_variant_new_boolean(TRUE);
    if (n == "ProtocolVersion")
        return g_variant_new_int32(0);
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    std::lock_guard lock(self->mutex_);
    for (const auto& item : self->items_)
        g_variant_builder_add(&b, "s", item.c_str());
    return g_variant_builder_end(&b);
}
