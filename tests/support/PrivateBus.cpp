#include "support/PrivateBus.h"

#include <fcntl.h>
#include <fstream>
#include <future>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

PrivateBus::PrivateBus(const std::vector<std::string>& listen) {
    char tmpl[] = "/tmp/gaugelet-bus-XXXXXX";
    if (!::mkdtemp(tmpl))
        return;
    dir_ = tmpl;
    std::string listens;
    bool tcp = false;
    for (std::string address : listen.empty() ? std::vector<std::string>{"unix:dir=%DIR%"} : listen) {
        for (size_t at; (at = address.find("%DIR%")) != std::string::npos;)
            address.replace(at, 5, dir_.string());
        tcp = tcp || address.find("tcp:") != std::string::npos;
        listens += "<listen>" + address + "</listen>\n";
    }
    const auto config = dir_ / "bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type>\n"
                          << listens << "<auth>EXTERNAL</auth>\n"
                          << (tcp ? "<auth>ANONYMOUS</auth><allow_anonymous/>\n" : "")
                          << "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return;
    // The daemon writes its address to its descriptor 3.
    Subprocess::Options options;
    options.argv = {"dbus-daemon", "--nofork", "--config-file=" + config.string(), "--print-address=3"};
    options.searchPath = true;
    options.descriptors = {Subprocess::Descriptor::copy(3, fds[1])};
    daemon_ = Subprocess::start(options);
    ::close(fds[1]);
    std::string line;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
        line += c;
    ::close(fds[0]);
    address_ = line;
}

PrivateBus::~PrivateBus() {
    daemon_.stop();
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

GioLoopThread::GioLoopThread() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    thread_ = g_thread_new(
        "test-bus-service",
        [](gpointer self) -> gpointer {
            auto* t = static_cast<GioLoopThread*>(self);
            g_main_context_push_thread_default(t->context_);
            g_main_loop_run(t->loop_);
            g_main_context_pop_thread_default(t->context_);
            return nullptr;
        },
        this);
}

GioLoopThread::~GioLoopThread() {
    run([this] { g_main_loop_quit(loop_); });
    g_thread_join(thread_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

void GioLoopThread::run(const std::function<void()>& f) {
    struct Job {
        const std::function<void()>* f;
        std::promise<void> done;
    } job{&f, {}};
    auto finished = job.done.get_future();
    g_main_context_invoke(
        context_,
        [](gpointer data) -> gboolean {
            auto* j = static_cast<Job*>(data);
            (*j->f)();
            j->done.set_value();
            return G_SOURCE_REMOVE;
        },
        &job);
    finished.wait();
}

GDBusConnection* connectAndOwn(const std::string& address, const char* name) {
    GError* error = nullptr;
    GDBusConnection* c =
        g_dbus_connection_new_for_address_sync(address.c_str(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, &error);
    if (!c) {
        g_error_free(error);
        return nullptr;
    }
    g_dbus_connection_set_exit_on_close(c, FALSE);
    GVariant* reply = g_dbus_connection_call_sync(
        c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name, 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    guint32 result = 0;
    if (reply) {
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
    } else {
        g_error_free(error);
    }
    if (result != 1) { // DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
        g_object_unref(c);
        return nullptr;
    }
    return c;
}

SilentBus::SilentBus() {
    char tmpl[] = "/tmp/gaugelet-silent-XXXXXX";
    if (!::mkdtemp(tmpl))
        return;
    dir_ = tmpl;
    const std::string path = (dir_ / "bus").string();
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (listener_ < 0 || path.size() >= sizeof addr.sun_path || ::pipe2(wake_, O_CLOEXEC) != 0)
        return;
    std::copy(path.begin(), path.end(), addr.sun_path);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 16) != 0)
        return;
    address_ = "unix:path=" + path;
    thread_ = std::thread([this] { serve(); });
}

SilentBus::~SilentBus() {
    if (thread_.joinable()) {
        char c = 0;
        (void)!::write(wake_[1], &c, 1);
        thread_.join();
    }
    for (int fd : {listener_, wake_[0], wake_[1]})
        if (fd >= 0)
            ::close(fd);
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

void SilentBus::serve() {
    std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    for (;;) {
        if (::poll(fds.data(), fds.size(), -1) < 0)
            continue;
        if (fds[0].revents)
            break;
        if (fds[1].revents & POLLIN) {
            int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                fds.push_back({client, POLLIN, 0});
                std::lock_guard lock(mutex_);
                ++accepted_;
                changed_.notify_all();
            }
        }
        for (size_t i = 2; i < fds.size();) {
            char buffer[256];
            if (fds[i].revents && ::read(fds[i].fd, buffer, sizeof buffer) <= 0) {
                ::close(fds[i].fd);
                fds.erase(fds.begin() + long(i));
                std::lock_guard lock(mutex_);
                ++closed_;
                changed_.notify_all();
                continue;
            }
            ++i;
        }
    }
    for (size_t i = 2; i < fds.size(); ++i)
        ::close(fds[i].fd);
}

void SilentBus::waitForClient() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return accepted_ > 0; });
}

void SilentBus::waitUntilAllHungUp() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return accepted_ > 0 && closed_ == accepted_; });
}

CallWatch::CallWatch(const std::string& address, const std::string& rule) {
    GError* error = nullptr;
    connection_ =
        g_dbus_connection_new_for_address_sync(address.c_str(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, &error);
    if (!connection_) {
        g_error_free(error);
        return;
    }
    g_dbus_connection_set_exit_on_close(connection_, FALSE);
    // Runs on GDBus's own thread. The watched calls are dropped here: a monitor may not answer.
    filter_ = g_dbus_connection_add_filter(
        connection_,
        [](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) -> GDBusMessage* {
            auto* self = static_cast<CallWatch*>(data);
            if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
                return message;
            {
                std::lock_guard lock(self->mutex_);
                self->called_ = true;
            }
            self->seen_.notify_all();
            g_object_unref(message);
            return nullptr;
        },
        this, nullptr);
    const char* rules[] = {rule.c_str(), nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring",
        "BecomeMonitor", g_variant_new("(^asu)", rules, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (reply) {
        g_variant_unref(reply);
    } else {
        g_error_free(error);
        g_dbus_connection_remove_filter(connection_, filter_);
        g_object_unref(connection_);
        connection_ = nullptr;
    }
}

CallWatch::~CallWatch() {
    if (connection_) {
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_dbus_connection_remove_filter(connection_, filter_);
        g_object_unref(connection_);
    }
}

void CallWatch::wait() {
    std::unique_lock lock(mutex_);
    seen_.wait(lock, [&] { return called_; });
}
