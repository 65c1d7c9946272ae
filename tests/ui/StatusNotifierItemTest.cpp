// GLib first: its headers use "signals" as a name, which Qt defines as a keyword.
#include "FakeTrayHost.h"
#include "store/PrivateBus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>

#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QScreen>
#include <QTest>

#include "TestProviders.h"
#include "WidgetTestSupport.h"
#include "core/L10n.h"
#include "core/Prefs.h"
#include "store/UsageStore.h"
#include "support/TempHome.h"
#include "ui/PopoverViewController.h"
#include "ui/QtMainQueue.h"
#include "ui/StatusIcons.h"
#include "ui/StatusItemController.h"
#include "ui/StatusNotifierItem.h"

// The tray icon as StatusNotifierItem hosts see it: the real controller registers its item with a
// stand-in watcher on a private bus, and the test reads and drives it over D-Bus as a host does.
namespace {
constexpr const char* kItem = "org.kde.StatusNotifierItem";
constexpr const char* kMenu = "com.canonical.dbusmenu";
constexpr const char* kProps = "org.freedesktop.DBus.Properties";

struct Reply {
    GVariant* value = nullptr;
    std::string error;
    ~Reply() {
        if (value)
            g_variant_unref(value);
    }
};

class StatusNotifierItemTest : public ::testing::Test {
protected:
    TempHome home;
    PrivateBus bus;
    std::unique_ptr<FakeTrayHost> host;
    std::shared_ptr<PercentProvider> provider = std::make_shared<PercentProvider>();
    std::unique_ptr<UsageStore> store;
    std::unique_ptr<StatusItemController> controller;
    std::string service;

    void SetUp() override {
        ensureQtApp();
        ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
        host = std::make_unique<FakeTrayHost>(bus.address());
        ASSERT_TRUE(host->running());
        home.setEnv("LANG", "C.UTF-8");
        home.setEnv("DBUS_SESSION_BUS_ADDRESS", bus.address());
        Prefs::registerDefaults();
        L10n::setCurrent(Language::en);
        UsageStore::Services services;
        services.mainQueue = std::make_shared<QtMainQueue>();
        store = std::make_unique<UsageStore>(std::vector<std::shared_ptr<UsageProvider>>{provider}, services);
        controller = std::make_unique<StatusItemController>(*store);
        ASSERT_NE(controller->statusNotifierItem(), nullptr) << "no item although a host runs";
        ASSERT_TRUE(QTest::qWaitFor([&] { return !host->registeredItems().empty(); }, 10000));
        service = host->registeredItems().front();
        // The registered name really is the item's.
        ASSERT_EQ(service, controller->statusNotifierItem()->serviceName().toStdString());
    }
    void TearDown() override {
        finishRefresh();
        controller.reset();
        store.reset();
        L10n::setCurrent(Language::en);
    }
    void finishRefresh() {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !store->isRefreshing(); }, 10000));
    }
    void refreshWith(double percent) {
        provider->percent = percent;
        store->refresh(false);
        finishRefresh();
    }

    // A host's call; the Qt event loop serves the item meanwhile.
    std::unique_ptr<Reply> call(const char* path, const char* interface, const char* method, GVariant* params,
                                const char* replyType) {
        auto reply = std::make_unique<Reply>();
        if (params)
            g_variant_ref_sink(params);
        auto done = std::async(std::launch::async, [&] {
            reply->value = host->call(service, path, interface, method, params, replyType, &reply->error);
        });
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 15000))
            << method;
        done.get();
        if (params)
            g_variant_unref(params);
        EXPECT_NE(reply->value, nullptr) << method << ": " << reply->error;
        return reply;
    }
    // One property of the item, unpacked from its variant (owned by the reply).
    GVariant* property(Reply& holder, const char* name) {
        auto r = call("/StatusNotifierItem", kProps, "Get", g_variant_new("(ss)", kItem, name), "(v)");
        if (!r->value)
            return nullptr;
        GVariant* v = nullptr;
        g_variant_get(r->value, "(v)", &v);
        holder.value = v;
        return v;
    }
    std::string stringProperty(const char* name) {
        Reply holder;
        GVariant* v = property(holder, name);
        return v && g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ? g_variant_get_string(v, nullptr) : "<none>";
    }
    // The pixmap of the given width from IconPixmap, decoded from network-order ARGB.
    QImage iconPixmap(int width) {
        Reply holder;
        GVariant* v = property(holder, "IconPixmap");
        if (!v || !g_variant_is_of_type(v, G_VARIANT_TYPE("a(iiay)")))
            return {};
        GVariantIter it;
        g_variant_iter_init(&it, v);
        gint32 w = 0, h = 0;
        GVariant* bytes = nullptr;
        QImage found;
        while (g_variant_iter_next(&it, "(ii@ay)", &w, &h, &bytes)) {
            gsize n = 0;
            const auto* data = static_cast<const uchar*>(g_variant_get_fixed_array(bytes, &n, 1));
            if (w == width && n == gsize(w) * gsize(h) * 4) {
                found = QImage(w, h, QImage::Format_ARGB32);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        const uchar* p = data + (gsize(y) * w + x) * 4;
                        found.setPixel(x, y, qRgba(p[1], p[2], p[3], p[0]));
                    }
            }
            g_variant_unref(bytes);
        }
        return found;
    }
    // The labels of the exported menu, as a host reads them without opening the menu.
    std::vector<std::string> menuLabels() {
        auto r = call("/MenuBar", kMenu, "GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
                      "(u(ia{sv}av))");
        std::vector<std::string> labels;
        if (!r->value)
            return labels;
        GVariant* layout = g_variant_get_child_value(r->value, 1);
        GVariant* children = g_variant_get_child_value(layout, 2);
        for (gsize i = 0; i < g_variant_n_children(children); ++i) {
            GVariant* boxed = g_variant_get_child_value(children, i);
            GVariant* child = g_variant_get_variant(boxed);
            GVariant* props = g_variant_get_child_value(child, 1);
            const gchar* label = nullptr;
            const gchar* type = nullptr;
            if (g_variant_lookup(props, "type", "&s", &type) && std::string(type) == "separator")
                labels.push_back("-");
            else if (g_variant_lookup(props, "label", "&s", &label))
                labels.push_back(label);
            else
                labels.push_back("<no label>");
            g_variant_unref(props);
            g_variant_unref(child);
            g_variant_unref(boxed);
        }
        g_variant_unref(children);
        g_variant_unref(layout);
        return labels;
    }
    void activate(int x, int y) { call("/StatusNotifierItem", kItem, "Activate", g_variant_new("(ii)", x, y), "()"); }
    PopoverViewController* shownPopover() {
        PopoverViewController* p = controller->popover();
        EXPECT_TRUE(QTest::qWaitFor([&] { return (p = controller->popover()) && p->isVisible(); }, 5000));
        return p;
    }
};

TEST_F(StatusNotifierItemTest, HostsReadTheTitleIconAndTooltipAndHearOfChanges) {
    EXPECT_EQ(stringProperty("Title"), "Gaugelet");
    EXPECT_EQ(stringProperty("Id"), "gaugelet");
    EXPECT_EQ(stringProperty("Category"), "ApplicationStatus");
    EXPECT_EQ(stringProperty("Status"), "Active");
    {
        Reply holder;
        GVariant* v = property(holder, "ItemIsMenu");
        ASSERT_NE(v, nullptr);
        EXPECT_FALSE(g_variant_get_boolean(v));
        Reply menuHolder;
        GVariant* m = property(menuHolder, "Menu");
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(g_variant_get_string(m, nullptr), "/MenuBar");
    }
    // Qt's own D-Bus icon would have registered a second item.
    EXPECT_EQ(host->registeredItems().size(), 1u);

    // The bitmaps decode (network byte order) to the icon the status shows.
    const auto matches = [&](const QIcon& icon) {
        const QImage served = iconPixmap(22);
        const QImage drawn = icon.pixmap(QSize(22, 22), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
        return !served.isNull() && served == drawn;
    };
    EXPECT_TRUE(matches(StatusIcons::plain()));
    EXPECT_FALSE(matches(StatusIcons::critical()));

    const auto toolTipTitle = [&] {
        Reply holder;
        GVariant* v = property(holder, "ToolTip");
        if (!v || !g_variant_is_of_type(v, G_VARIANT_TYPE("(sa(iiay)ss)")))
            return std::string("<none>");
        const gchar* title = nullptr;
        g_variant_get_child(v, 2, "&s", &title);
        return std::string(title);
    };
    EXPECT_EQ(toolTipTitle(), "Gaugelet");

    const int icons = host->signalCount("NewIcon");
    const int tips = host->signalCount("NewToolTip");
    refreshWith(100);
    EXPECT_TRUE(QTest::qWaitFor([&] { return host->signalCount("NewIcon") > icons; }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return host->signalCount("NewToolTip") > tips; }, 5000));
    EXPECT_TRUE(matches(StatusIcons::critical()));
    EXPECT_EQ(toolTipTitle(), "Codex 100%");
}

TEST_F(StatusNotifierItemTest, TheExportedMenuSpeaksTheNewLanguageWithoutBeingOpened) {
    const std::vector<std::string> english{L10n::t("menu.refresh", Language::en),
                                           L10n::t("menu.settings", Language::en), "-",
                                           L10n::t("menu.quit", Language::en)};
    const std::vector<std::string> portuguese{L10n::t("menu.refresh", Language::pt),
                                              L10n::t("menu.settings", Language::pt), "-",
                                              L10n::t("menu.quit", Language::pt)};
    ASSERT_NE(english, portuguese);
    EXPECT_EQ(menuLabels(), english);

    const int layouts = host->signalCount("LayoutUpdated");
    L10n::setCurrent(Language::pt);
    // Read at once, no AboutToShow first.
    EXPECT_EQ(menuLabels(), portuguese);
    EXPECT_TRUE(QTest::qWaitFor([&] { return host->signalCount("LayoutUpdated") > layouts; }, 5000));
    L10n::setCurrent(Language::en);
    EXPECT_EQ(menuLabels(), english);

    // A click on the first entry refreshes, as the menu's Refresh does.
    const int before = provider->fetches.load();
    call("/MenuBar", kMenu, "Event", g_variant_new("(isvu)", 1, "clicked", g_variant_new_int32(0), 0u), "()");
    EXPECT_TRUE(QTest::qWaitFor([&] { return provider->fetches.load() > before; }, 5000));
    finishRefresh();

    // An id the menu does not have is an error, not a crash.
    auto bad = std::make_unique<Reply>();
    auto done = std::async(std::launch::async, [&] {
        bad->value =
            host->call(service, "/MenuBar", kMenu, "GetLayout",
                       g_variant_new("(ii@as)", 42, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))", &bad->error);
    });
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 15000));
    EXPECT_EQ(bad->value, nullptr);
    EXPECT_NE(bad->error.find("InvalidArgs"), std::string::npos) << bad->error;
}

TEST_F(StatusNotifierItemTest, ActivateOpensThePopoverNextToTheHostsPointNotThePointer) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect avail = screen->availableGeometry();
    // The pointer is far from where the host says its icon is.
    const QPoint pointer(avail.left() + 20, avail.center().y());
    QCursor::setPos(pointer);
    ASSERT_EQ(QCursor::pos(), pointer);

    struct Case {
        const char* what;
        QPoint at;
        bool downward;
    };
    // Far enough from the right edge that the popover is not pushed back onto the screen.
    const int x = avail.right() - PopoverViewController::kWidth / 2 - 20;
    const Case cases[] = {
        {"panel at the top", {x, avail.top() + 10}, true},
        {"panel at the bottom", {x - 30, avail.bottom() - 10}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        activate(c.at.x(), c.at.y());
        PopoverViewController* popover = shownPopover();
        ASSERT_NE(popover, nullptr);
        EXPECT_TRUE(controller->popoverVisible());
        const QRect g = popover->geometry();
        EXPECT_NEAR(g.center().x(), c.at.x(), 2);
        if (c.downward)
            EXPECT_TRUE(g.top() > c.at.y() && g.top() <= c.at.y() + 12) << g.top();
        else
            EXPECT_TRUE(g.bottom() < c.at.y() && g.bottom() >= c.at.y() - 12) << g.bottom();
        EXPECT_TRUE(avail.contains(g));
        EXPECT_FALSE(g.contains(pointer));

        // Activate again closes it.
        activate(c.at.x(), c.at.y());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !popover->isVisible(); }, 5000));
        EXPECT_FALSE(controller->popoverVisible());
        finishRefresh();
    }

    // A host that does not know the position passes 0, 0: the pointer stands in for it.
    activate(0, 0);
    PopoverViewController* popover = shownPopover();
    ASSERT_NE(popover, nullptr);
    EXPECT_NEAR(popover->geometry().center().x(),
                std::max(pointer.x(), avail.left() + PopoverViewController::kWidth / 2), 2);
    popover->close();
    finishRefresh();

    // A host that asks the item for its own menu gets it at the point it names.
    call("/StatusNotifierItem", kItem, "ContextMenu", g_variant_new("(ii)", 200, 100), "()");
    QMenu* menu = controller->trayIcon().contextMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 5000));
    EXPECT_TRUE(menu->geometry().contains(QPoint(201, 101)));
    menu->close();
}
} // namespace
